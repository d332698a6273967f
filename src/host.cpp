#include "host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace readme {
namespace {

constexpr std::string_view kSequentialInput = "I";
constexpr int kAllFiles = 0;
// Large blocks keep system calls rare; the output buffer takes a whole
// block's lines, so output is written once per block read.
constexpr std::size_t kBlockSize = 128 * 1024;
constexpr std::size_t kOutputSize = kBlockSize + 4096;
constexpr std::size_t kLongestMessage = 512;

using Status = LineSplitter::Status;

}  // namespace

Host::Host() {
  sys::prepare_process();
  output_ = static_cast<char*>(std::malloc(kOutputSize));
  if (output_ == nullptr) {
    fail("out of memory", sys::describe_error(ENOMEM));
  }
}

Host::InputFile& Host::open_file(int file_number) {
  if (file_number < 1 || file_number > kHighestFileNumber || files_[file_number].handle < 0) {
    fail("bad file number", "no file is open under that number");
  }
  return files_[file_number];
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
    file.block = static_cast<char*>(std::malloc(kBlockSize));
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
}

void Host::read_ahead(InputFile& file) {
  while (file.status == Status::kNeedInput) {
    // Everything printed so far reaches the screen before the file is read
    // again, so a failing read leaves all earlier lines shown.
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
  read_ahead(file);
  return file.status == Status::kEnd ? -1 : 0;
}

void Host::select_input(int file_number) {
  open_file(file_number);
  selected_input_ = file_number;
}

void Host::read_line(std::string_view /*prompt*/, std::string_view& line, int /*line_mode*/,
                     int /*source*/) {
  InputFile& file = open_file(selected_input_);
  read_ahead(file);
  if (file.status == Status::kEnd) {
    fail(file.name, "input past end of file");
  }
  line = file.next_line;
  file.status = file.lines.next(file.next_line);
}

void Host::print_line(std::string_view line) {
  const std::string_view line_end = sys::kScreenLineEnd;
  if (line.size() + line_end.size() > kOutputSize - output_size_) {
    flush_output();
    if (line.size() + line_end.size() > kOutputSize) {
      write_output(line);
      line = {};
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
  const std::size_t size = output_size_;
  output_size_ = 0;
  write_output({output_, size});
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
  sys::exit_process(EXIT_SUCCESS);
}

void Host::fail(std::string_view subject, std::string_view reason) {
  char message[kLongestMessage];
  std::size_t size = 0;
  for (const std::string_view part : {kProgramName, std::string_view(": "), subject,
                                      std::string_view(": "), reason, std::string_view("\n")}) {
    const std::size_t room = sizeof message - 1 - size;
    const std::size_t taken = part.size() < room ? part.size() : room;
    std::memcpy(message + size, part.data(), taken);
    size += taken;
  }
  if (message[size - 1] != '\n') {
    message[size++] = '\n';
  }
  sys::write_message({message, size});
  sys::exit_process(EXIT_FAILURE);
}

void Host::fail_file(const InputFile& file, int error) {
  // What was read before the failure is shown before the message.
  if (output_size_ > 0) {
    flush_output();
  }
  fail(file.name, sys::describe_error(error));
}

void Host::fail_output(int error) {
  output_size_ = 0;
  if (sys::output_gone(error)) {
    sys::exit_process(EXIT_FAILURE);
  }
  fail("write error", sys::describe_error(error));
}

}  // namespace readme
