#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace readme {
namespace {

constexpr std::size_t kLongestMessage = 512;

using Status = LineSplitter::Status;
using LineEnd = LineSplitter::LineEnd;

LineEnd line_end_named(std::string_view bytes) {
  if (bytes == "\r\n") {
    return LineEnd::kCrLf;
  }
  return bytes == "\r" ? LineEnd::kCarriageReturn : LineEnd::kLineFeed;
}

}  // namespace

Host::Host() : screen_line_end_(line_end_named(sys::kScreenLineEnd)) {
  sys::prepare_process();
}

Host::~Host() {
  for (InputFile& file : files_) {
    close_file(file);
  }
  sys::release_buffer(output_);
}

void Host::open(std::string_view mode, int file_number, std::string_view name,
                int /*record_length*/) {
  if (mode != kSequentialInput) {
    fail("bad file mode", "only sequential input (\"I\") is available");
  }
  if (file_number < 1 || file_number > kHighestFileNumber) {
    fail("bad file number", "file numbers run from 1 to 15");
  }
  InputFile& file = files_[file_number];
  if (file.handle >= 0) {
    fail("file already open", "close it before opening another under its number");
  }
  file.name = name;
  if (output_ == nullptr) {
    output_ = allocate_output();
  }
  // The splitter's lines may be read a little past their end: so may the
  // block's last.
  file.block = sys::allocate_buffer(sys::kReadBlockSize + LineSplitter::kReadableAfterLine);
  if (output_ == nullptr || file.block == nullptr) {
    fail_file(file, ENOMEM);
  }
  int error = 0;
  file.handle = sys::open_input(name, error);
  if (file.handle < 0) {
    fail_file(file, error);
  }
  if (sys::output_is_input(file.handle)) {
    fail(name, "input file is output file");
  }
  file.unread = sys::readable_size(file.handle);
  file.lines.reset();
  file.status = Status::kNeedInput;
}

void Host::read_blocks(InputFile& file) {
  // The lines of the block are about to be replaced: none of them is the
  // last line read any more.
  line_read_end_ = kNowhere;
  while (file.status == Status::kNeedInput) {
    // Everything printed so far reaches the screen before the file is read
    // again: a failing read leaves all earlier lines shown, and the block
    // holds no output still to be written when it is refilled.
    flush_output();
    stretch_start_ = stretch_end_ = file.block;
    int error = 0;
    const std::size_t wanted = file.unread < sys::kReadBlockSize
                                   ? static_cast<std::size_t>(file.unread)
                                   : sys::kReadBlockSize;
    const long count = wanted == 0 ? 0 : sys::read_input(file.handle, file.block, wanted, error);
    if (count < 0) {
      fail_file(file, error);
    }
    file.unread -= static_cast<std::uint64_t>(count);  // kWholeFile is more than any file
    if (count == 0) {
      file.lines.finish();
    } else {
      file.lines.feed({file.block, static_cast<std::size_t>(count)});
    }
    file.status = file.lines.next(file.next_line);
  }
  if (file.status == Status::kNoMemory) {
    fail_file(file, ENOMEM);
  }
}

void Host::print_copied(std::string_view line) {
  if (output_ == nullptr) {  // printed before any file was opened
    output_ = allocate_output();
    if (output_ == nullptr) {
      fail_output(ENOMEM);
    }
  }
  const std::string_view screen_line_end = sys::kScreenLineEnd;
  const char* const line_end = line.data() + line.size();
  if (stretch_start_ != stretch_end_ ||
      line.size() + screen_line_end.size() > sys::kOutputBufferSize - output_size_) {
    line = make_room(line);
  }
  append_output(line);
  append_output(screen_line_end);
  // The line after this one may start a stretch of its own.
  stretch_start_ = stretch_end_ = line_end + screen_line_end.size();
}

std::string_view Host::make_room(std::string_view line) {
  if (stretch().size() > sys::kOutputBufferSize - output_size_) {
    flush_output();
  } else {
    append_output(stretch());
    stretch_start_ = stretch_end_;
  }
  const std::size_t size = line.size() + sys::kScreenLineEnd.size();
  if (size > sys::kOutputBufferSize - output_size_) {
    flush_output();
    if (size > sys::kOutputBufferSize) {
      write_output(line);
      return line.substr(line.size());
    }
  }
  return line;
}

void Host::write_output(std::string_view bytes) {
  int error = 0;
  if (!sys::write_output(bytes.data(), bytes.size(), error)) {
    fail_output(error);
  }
}

void Host::flush_output() {
  const std::string_view copied{output_, output_size_};
  const std::string_view in_block = stretch();
  output_size_ = 0;
  stretch_start_ = stretch_end_;
  if (!copied.empty()) {
    write_output(copied);
  }
  if (!in_block.empty()) {
    write_output(in_block);
  }
}

void Host::close_file(InputFile& file) {
  if (file.handle >= 0) {
    sys::close_input(file.handle);
    file.handle = -1;
  }
  sys::release_buffer(file.block);
  file.block = nullptr;
}

void Host::close(int file_number) {
  if (file_number == kAllFiles) {
    for (InputFile& file : files_) {
      close_file(file);
    }
  } else {
    close_file(open_file(file_number));
  }
}

void Host::end_program() {
  flush_output();
  int error = 0;
  if (!sys::close_output(error)) {
    fail_output(error);
  }
  std::_Exit(EXIT_SUCCESS);
}

void Host::fail(std::string_view subject, std::string_view reason) {
  char message[kLongestMessage];
  std::size_t size = 0;
  const std::string_view line_end = sys::kScreenLineEnd;
  const auto append = [&message, &size, &line_end](std::string_view part) {
    const std::size_t taken = std::min(part.size(), sizeof message - line_end.size() - size);
    std::memcpy(message + size, part.data(), taken);
    size += taken;
  };
  append(kProgramName);
  append(": ");
  append(subject);
  append(": ");
  append(reason);
  std::memcpy(message + size, line_end.data(), line_end.size());
  size += line_end.size();
  sys::write_message({message, size});
  std::_Exit(EXIT_FAILURE);
}

void Host::fail_file_number() {
  fail("bad file number", "no file is open under that number");
}

void Host::fail_file(const InputFile& file, int error) {
  // What was read before the failure is shown before the message.
  flush_output();
  fail(file.name, std::strerror(error));
}

void Host::fail_output(int error) {
  output_size_ = 0;
  stretch_start_ = stretch_end_;
  if (sys::output_gone(error)) {
    std::_Exit(EXIT_FAILURE);
  }
  fail("write error", std::strerror(error));
}

}  // namespace readme
