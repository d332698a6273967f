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
  static constexpr int kHighestFileNumber = 15;
  static constexpr std::string_view kProgramName = "readme";

  Host();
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
    std::string_view next_line;  // read ahead by end_of_file()
  };

  InputFile& open_file(int file_number);
  void read_ahead(InputFile& file);
  void flush_output();
  void write_output(std::string_view bytes);
  void close_file(InputFile& file);

  [[noreturn]] void fail(std::string_view subject, std::string_view reason);
  [[noreturn]] void fail_file(const InputFile& file, int error);
  [[noreturn]] void fail_output(int error);

  InputFile files_[kHighestFileNumber + 1];
  int selected_input_ = 0;
  char* output_ = nullptr;
  std::size_t output_size_ = 0;
};

}  // namespace readme
