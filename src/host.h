// The host the display routine runs on: numbered sequential text files,
// console output and program end. A call that fails reports the failure on
// standard error and ends the program with status 1; it never returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "line_splitter.h"
#include "system.h"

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
    std::uint64_t unread = sys::kWholeFile;  // what may still be read
    LineSplitter lines;
    // The next line, looked for by end_of_file() and taken by read_line():
    // kLine with the line, kEnd, or kNeedInput before it is looked for.
    LineSplitter::Status status = LineSplitter::Status::kNeedInput;
    std::string_view next_line;
  };

  InputFile& open_file(int file_number);
  void look_ahead(InputFile& file);
  void read_blocks(InputFile& file);
  // Lines up to this long are copied without a call.
  static constexpr std::size_t kShortLine = 96;
  static_assert(kShortLine <= LineSplitter::kReadableAfterLine);
  static void copy_short_line(char* to, const char* from);
  void print_copied(std::string_view line);
  // The output buffer, with room past its end for a short line's pieces.
  static char* allocate_output() {
    return sys::allocate_buffer(sys::kOutputBufferSize + kShortLine);
  }
  [[nodiscard]] std::string_view stretch() const {
    return {stretch_start_, static_cast<std::size_t>(stretch_end_ - stretch_start_)};
  }
  // Moves the stretch into the buffer, and writes the buffer out where it
  // has no room for `line` and a line end. Returns what is left to append:
  // the line, or nothing where it was too long for the buffer and written.
  std::string_view make_room(std::string_view line);
  void append_output(std::string_view bytes) {
    std::memcpy(output_ + output_size_, bytes.data(), bytes.size());
    output_size_ += bytes.size();
  }
  void flush_output();
  void write_output(std::string_view bytes);
  static void close_file(InputFile& file);

  [[noreturn]] static void fail(std::string_view subject, std::string_view reason);
  [[noreturn]] static void fail_file_number();
  [[noreturn]] void fail_file(const InputFile& file, int error);
  [[noreturn]] void fail_output(int error);

  InputFile files_[kHighestFileNumber + 1];
  int selected_input_ = 0;
  // Output waiting to be written: lines copied into output_, then a stretch
  // of the last block read, where its lines and line ends are what the
  // screen is to get as they stand. An empty stretch keeps its place, so
  // the lines that follow it in the block can join it.
  char* output_ = nullptr;
  std::size_t output_size_ = 0;
  // Before any block is read the stretch is nowhere a line can be.
  static constexpr char kNowhere[1] = {};
  const char* stretch_start_ = kNowhere;
  const char* stretch_end_ = kNowhere;
  // The end of the last line read, whether the screen's line end follows it
  // in its block, and the splitter's name for that line end.
  const char* line_read_end_ = kNowhere;
  bool screen_line_end_follows_ = false;
  LineSplitter::LineEnd screen_line_end_;
};

// Called for every line: kept here, small, so that they are inlined.
inline Host::InputFile& Host::open_file(int file_number) {
  if (file_number < 1 || file_number > kHighestFileNumber || files_[file_number].handle < 0) {
    fail_file_number();
  }
  return files_[file_number];
}

inline void Host::look_ahead(InputFile& file) {
  if (file.status == LineSplitter::Status::kNeedInput) {
    file.status = file.lines.next(file.next_line);
    if (file.status != LineSplitter::Status::kLine) {
      read_blocks(file);
    }
  }
}

inline int Host::end_of_file(int file_number) {
  InputFile& file = open_file(file_number);
  look_ahead(file);
  return file.status == LineSplitter::Status::kEnd ? -1 : 0;
}

inline void Host::select_input(int file_number) {
  open_file(file_number);
  selected_input_ = file_number;
}

inline void Host::read_line(std::string_view /*prompt*/, std::string_view& line, int /*line_mode*/,
                            int /*source*/) {
  InputFile& file = open_file(selected_input_);
  look_ahead(file);
  if (file.status == LineSplitter::Status::kEnd) {
    fail(file.name, "input past end of file");
  }
  file.status = LineSplitter::Status::kNeedInput;
  line = file.next_line;
  line_read_end_ = line.data() + line.size();
  screen_line_end_follows_ = file.lines.line_end() == screen_line_end_;
}

// Copies kShortLine bytes: a line and what follows it.
inline void Host::copy_short_line(char* to, const char* from) {
  constexpr std::size_t kPiece = kShortLine / 3;
  std::memcpy(to, from, kPiece);
  std::memcpy(to + kPiece, from + kPiece, kPiece);
  std::memcpy(to + 2 * kPiece, from + 2 * kPiece, kPiece);
}

inline void Host::print_line(std::string_view line) {
  const std::string_view screen_line_end = sys::kScreenLineEnd;
  const char* const line_end = line.data() + line.size();
  if (line_end == line_read_end_) {
    // The line read with the screen's own line end after it, and right
    // after the stretch in the block, joins the stretch, line end and all.
    if (screen_line_end_follows_ && line.data() == stretch_end_) {
      stretch_end_ = line_end + screen_line_end.size();
      return;
    }
    // A short line read is copied in pieces of a fixed size, bytes after
    // it included: they are there to be read (kReadableAfterLine), and the
    // buffer has room for them past its end.
    if (stretch_start_ == stretch_end_ && line.size() <= kShortLine &&
        line.size() + screen_line_end.size() <= sys::kOutputBufferSize - output_size_) {
      char* const out = output_ + output_size_;
      copy_short_line(out, line.data());
      std::memcpy(out + line.size(), screen_line_end.data(), screen_line_end.size());
      output_size_ += line.size() + screen_line_end.size();
      stretch_start_ = stretch_end_ = line_end + screen_line_end.size();
      return;
    }
  }
  print_copied(line);
}

}  // namespace readme
