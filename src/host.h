// The host the display routine runs on: numbered sequential text files,
// console output and program end. A call that fails reports the failure on
// standard error and ends the program with status 1; it never returns.
#pragma once

#include <cstddef>
#include <string_view>

#include "line_splitter.h"

namespace readme {

class Host {
 public:
  static constexpr std::string_view kSequentialInput = "I";  // the one open mode
  static constexpr int kAllFiles = 0;                        // close() closes every file
  static constexpr int kHighestFileNumber = 15;
  static constexpr std::string_view kProgramName = "readme";

  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Opens `name` for sequential input ("I", the one mode there is) as
  // `file_number`. `record_length` (-1: not given) does not apply to
  // sequential files and is accepted as it is.
  void open(std::string_view mode, int file_number, std::string_view name, int record_length);

  // Non-zero when `file_number` holds no further line.
  int end_of_file(int file_number);

  // The file the next read_line() takes its line from.
  void select_input(int file_number);

  // Replaces `line` with the next line of the selected file, without its
  // line end. The prompt is shown only for keyboard input, so it is unused
  // here; `line_mode` (0: a whole line) and `source` (1: the selected file)
  // are the only ones there are. `line` stays valid until the next
  // end_of_file() or read_line().
  void read_line(std::string_view prompt, std::string_view& line, int line_mode, int source);

  // Shows `line` followed by the screen's line end.
  void print_line(std::string_view line);

  // Closes `file_number`, or every open file for 0.
  void close(int file_number);

  // Writes out all output, closes it and ends with status 0.
  [[noreturn]] void end_program();

 private:
  struct InputFile {
    int handle = -1;
    std::string_view name;
    char* block = nullptr;
    LineSplitter lines;
    LineSplitter::Status status = LineSplitter::Status::kNeedInput;
    std::string_view next_line;  // found by end_of_file()
    bool line_taken = false;     // next_line went to read_line()
  };

  InputFile& open_file(int file_number);
  void find_next_line(InputFile& file);
  void read_blocks(InputFile& file);
  void flush_output();
  void write_output(std::string_view bytes);
  static void close_file(InputFile& file);

  [[noreturn]] static void fail(std::string_view subject, std::string_view reason);
  [[noreturn]] static void fail_file_number();
  [[noreturn]] void fail_file(const InputFile& file, int error);
  [[noreturn]] void fail_output(int error);

  InputFile files_[kHighestFileNumber + 1];
  int selected_input_ = 0;
  // Output waiting to be written: lines copied into output_, then, where
  // the file's own bytes are what the screen is to get, a stretch of the
  // last block read.
  char* output_ = nullptr;
  std::size_t output_size_ = 0;
  std::string_view output_in_block_;
  // The last line read together with its line end in the block, when that
  // line end is the screen's own: it can be written as it stands.
  std::string_view line_as_read_;
};

// Called for every line: kept here, small, so that they are inlined.
inline Host::InputFile& Host::open_file(int file_number) {
  if (file_number < 1 || file_number > kHighestFileNumber || files_[file_number].handle < 0) {
    fail_file_number();
  }
  return files_[file_number];
}

inline void Host::find_next_line(InputFile& file) {
  if (file.line_taken) {
    file.line_taken = false;
    file.status = file.lines.next(file.next_line);
  }
  if (file.status != LineSplitter::Status::kLine && file.status != LineSplitter::Status::kEnd) {
    read_blocks(file);
  }
}

}  // namespace readme
