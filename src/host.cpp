#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace readme {
namespace {

// Large blocks keep system calls rare; the output buffer takes a whole
// block's lines, so output is written once or twice per block read.
constexpr std::size_t kBlockSize = std::size_t{128} * 1024;
constexpr std::size_t kOutputSize = kBlockSize + 4096;
constexpr std::size_t kLongestMessage = 512;

using Status = LineSplitter::Status;

}  // namespace

// cppcheck-suppress uninitMemberVar ; the splitters' scratch space is left uninitialised on purpose
Host::Host() {
  sys::prepare_process();
  output_ = sys::allocate_buffer(kOutputSize);
  if (output_ == nullptr) {
    fail("out of memory", std::strerror(ENOMEM));
  }
}

Host::~Host() {
  for (InputFile& file : files_) {
    close_file(file);
    sys::release_buffer(file.block);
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
  if (file.block == nullptr) {
    file.block = sys::allocate_buffer(kBlockSize);
    if (file.block == nullptr) {
      fail_file(file, ENOMEM);
    }
  }
  int error = 0;
  file.handle = sys::open_input(name, error);
  if (file.handle < 0) {
    fail_file(file, error);
  }
  if (sys::output_is_file(file.handle)) {
    fail(name, "input file is output file");
  }
  file.lines.reset();
  file.status = Status::kNeedInput;
  file.line_taken = false;
}

void Host::read_blocks(InputFile& file) {
  while (file.status == Status::kNeedInput) {
    // Everything printed so far reaches the screen before the file is read
    // again: a failing read leaves all earlier lines shown, and the block
    // holds no output still to be written when it is refilled.
    flush_output();
    int error = 0;
    const long count = sys::read_input(file.handle, file.block, kBlockSize, error);
    if (count < 0) {
      fail_file(file, error);
    }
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

int Host::end_of_file(int file_number) {
  InputFile& file = open_file(file_number);
  find_next_line(file);
  return file.status == Status::kEnd ? -1 : 0;
}

void Host::select_input(int file_number) {
  open_file(file_number);
  selected_input_ = file_number;
}

void Host::read_line(std::string_view /*prompt*/, std::string_view& line, int /*line_mode*/,
                     int /*source*/) {
  InputFile& file = open_file(selected_input_);
  find_next_line(file);
  if (file.status == Status::kEnd) {
    fail(file.name, "input past end of file");
  }
  line = file.next_line;
  file.line_taken = true;
  const std::string_view line_end = file.lines.line_end();
  line_as_read_ = line_end == sys::kScreenLineEnd
                      ? std::string_view(line.data(), line.size() + line_end.size())
                      : std::string_view();
}

void Host::print_line(std::string_view line) {
  const std::string_view line_end = sys::kScreenLineEnd;
  if (line.data() == line_as_read_.data() &&
      line.size() + line_end.size() == line_as_read_.size()) {
    // The bytes are in the block already, line end and all: no copy.
    if (output_in_block_.empty()) {
      output_in_block_ = line_as_read_;
      return;
    }
    if (output_in_block_.data() + output_in_block_.size() == line.data()) {
      output_in_block_ = {output_in_block_.data(), output_in_block_.size() + line_as_read_.size()};
      return;
    }
  }
  if (!output_in_block_.empty()) {
    // Copied lines come after the stretch of the block, so it joins them.
    if (output_in_block_.size() > kOutputSize - output_size_) {
      flush_output();
    } else {
      std::memcpy(output_ + output_size_, output_in_block_.data(), output_in_block_.size());
      output_size_ += output_in_block_.size();
      output_in_block_ = {};
    }
  }
  if (line.size() + line_end.size() > kOutputSize - output_size_) {
    flush_output();
    if (line.size() + line_end.size() > kOutputSize) {
      write_output(line);  // too long to be buffered
      line.remove_prefix(line.size());
    }
  }
  std::memcpy(output_ + output_size_, line.data(), line.size());
  output_size_ += line.size();
  std::memcpy(output_ + output_size_, line_end.data(), line_end.size());
  output_size_ += line_end.size();
}

void Host::write_output(std::string_view bytes) {
  int error = 0;
  if (!sys::write_output(bytes.data(), bytes.size(), error)) {
    fail_output(error);
  }
}

void Host::flush_output() {
  const std::string_view copied{output_, output_size_};
  const std::string_view in_block = output_in_block_;
  output_size_ = 0;
  output_in_block_ = {};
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
  const auto append = [&message, &size](std::string_view part) {
    const std::size_t taken = std::min(part.size(), sizeof message - 1 - size);  // room for '\n'
    std::memcpy(message + size, part.data(), taken);
    size += taken;
  };
  append(kProgramName);
  append(": ");
  append(subject);
  append(": ");
  append(reason);
  message[size++] = '\n';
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
  output_in_block_ = {};
  if (sys::output_gone(error)) {
    std::_Exit(EXIT_FAILURE);
  }
  fail("write error", std::strerror(error));
}

}  // namespace readme
