// The host the display routine runs on: numbered sequential text files,
// console output and program end. A call that fails reports the failure on
// standard error and ends the program with status 1; it never returns.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "line_splitter.h"
#include "screen.h"
#include "system.h"

namespace readme {

// "file numbers run from 1 to N": N written from `highest` as it is compiled.
struct FileNumberRange {
  explicit constexpr FileNumberRange(int highest) {
    for (const char c : std::string_view("file numbers run from 1 to ")) {
      text[size++] = c;
    }
    for (int rest = highest; rest > 0; rest /= 10) {
      ++size;
    }
    for (std::size_t at = size; highest > 0; highest /= 10) {
      text[--at] = static_cast<char>('0' + highest % 10);
    }
  }
  char text[40] = {};
  std::size_t size = 0;
};

// The state the per-line loop changes (the active file's cursor and the
// line looked ahead, the last line read, the screen's queue) lives in the
// Host, which the routine keeps as a local. GCC keeps a local struct's
// fields in registers only while no call out of line receives its address,
// and a member function called out of line receives `this`: the Host's, or
// its Screen's. Hence:
// - show_readme() and every member of Host and Screen that the routine's
//   calls reach are [[gnu::always_inline]]; one left out of line costs some 50 instructions
//   a line. In the static build GCC would outline show_readme(),
//   Screen::fail() and fail_not_open() (cold, called from many places); in
//   the package's build (shared, hardened) it would also outline
//   look_ahead(), which the other attributes keep inline.
// - The slow paths are static: they take the state by value and hand it
//   back, [[nodiscard]], as dropping the result loses state; or they work on
//   the file table and the splitters, which live apart on the heap.
// - The splitter's cursor is passed by reference only to its inline next(),
//   and out of line only as a slow path's own copy.
// tests/register_check.sh fails where main hands the state by address to
// a function it calls (one taking it by reference or pointer, or a member of
// Host or Screen that is not static), and tests/instruction_count.sh where
// a line takes more instructions than the build took when last measured.
// (clang keeps the state in memory all the same: see bench/README.md.)
class Host {
 public:
  static constexpr std::string_view kSequentialInput = "I";  // the one open mode
  static constexpr int kAllFiles = 0;                        // close() closes every file
  static constexpr int kHighestFileNumber = 15;
  static constexpr FileNumberRange kFileNumberRange{kHighestFileNumber};

  Host() { sys::prepare_process(); }
  ~Host() { delete_table(files_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Opens `name` for sequential input ("I", the one mode there is) as
  // `file_number`. `record_length` (-1: not given) does not apply to
  // sequential files and is accepted as it is.
  [[gnu::always_inline]] void open(std::string_view mode, int file_number, std::string_view name,
                                   int record_length);

  // Non-zero when `file_number` holds no further line.
  [[gnu::always_inline]] int end_of_file(int file_number);

  // The file the next read_line() takes its line from.
  [[gnu::always_inline]] void select_input(int file_number);

  // Replaces `line` with the next line of the selected file, without its
  // line end. The prompt is shown only for keyboard input, so it is unused
  // here; `line_mode` (0: a whole line) and `source` (1: the selected file)
  // are the only ones there are. `line` stays valid until the next
  // end_of_file(), read_line() or close().
  [[gnu::always_inline]] void read_line(std::string_view prompt, std::string_view& line,
                                        int line_mode, int source);

  // Shows `line` followed by the screen's line end.
  [[gnu::always_inline]] void print_line(std::string_view line);

  // Closes `file_number`, or every open file for 0.
  [[gnu::always_inline]] void close(int file_number);

  // Writes out all output, closes it and ends with status 0.
  [[noreturn, gnu::always_inline]] void end_program();

 private:
  using Status = LineSplitter::Status;
  using LineEnd = LineSplitter::LineEnd;

  // Where a Reading's line is before any line is read and once a line read
  // is gone: not nullptr, where a caller's empty string_view{} is, which
  // print_line() must not take for the line read.
  static constexpr char kNoLine[1] = {};

  // A file's place in its text and the line looked ahead there: held here
  // for the active file, and in the file table for the others. Once taken
  // by read_line(), the line stays here, with the cursor just after it,
  // until the next is looked for: print_line() knows it by its start and
  // size.
  struct Reading {
    LineSplitter::Cursor cursor;
    // kLine: `line` is the line looked ahead; kEnd: there is none;
    // kNeedInput: `line` is the line read_line() took (or kNoLine), and
    // look_ahead() asks the splitter for the next, as for a splitter that
    // needs input.
    Status status = Status::kNeedInput;
    std::string_view line{kNoLine};
    // The line's start where its own line end, right after it in the
    // block, is the screen's; nullptr where it is not.
    const char* line_joins_at = nullptr;
  };

  // Where the screen ends lines with LF, a block's line ends are made LFs
  // where the scan can, so that every line joins the screen's stretch.
  static constexpr bool kLineEndsRewritten = sys::kScreenLineEnd == "\n";

  struct InputFile {
    int handle = -1;
    std::string_view name;                   // as opened, once it is: the messages name that file
    char* spelling = nullptr;                // its bytes, where the system gave them
    char* block = nullptr;                   // lent to the screen while the file is active
    std::uint64_t unread = sys::kWholeFile;  // what may still be read
    LineSplitter lines;
    Reading saved;  // while another file is active
  };
  // A block is read whole into the splitter, whose offsets are of 32 bits.
  static_assert(sys::kReadBlockSize > 0 && sys::kReadBlockSize <= UINT32_MAX);

  // Where `line` may join the screen's stretch: its start, where the bytes
  // that ended it are the screen's own line end (LF, or CR LF); else nullptr.
  static const char* joins_at(std::string_view line, LineEnd end) {
    constexpr LineEnd kScreens =
        sys::kScreenLineEnd == "\r\n" ? LineEnd::kCrLf : LineEnd::kLineFeed;
    return end == kScreens ? line.data() : nullptr;
  }

  // The file table: kHighestFileNumber + 1 pointers, null until a file is
  // opened under the number; nullptr where memory is short.
  static InputFile** new_table();
  static void delete_table(InputFile** files);
  // Opens `name` in `entry`, made where there is none yet, with its block;
  // returns why it failed, or nothing.
  static std::string_view open_entry(InputFile*& entry, std::string_view name);
  // Reads blocks until `reading` has a line or the end; sets `error` where
  // a read fails.
  [[nodiscard]] static Reading read_until_line(InputFile& file, Reading reading, int& error);
  static void close_file(InputFile& file);

  [[nodiscard, gnu::always_inline]] bool is_open(int file_number) const {
    return file_number >= 1 && file_number <= kHighestFileNumber && files_ != nullptr &&
           files_[file_number] != nullptr && files_[file_number]->handle >= 0;
  }
  [[gnu::always_inline]] void activate(int file_number);
  [[gnu::always_inline]] void look_ahead();
  [[gnu::always_inline]] void read_more();
  [[gnu::always_inline]] void close_number(int file_number);
  [[noreturn, gnu::always_inline]] void fail_not_open() {
    screen_.fail("bad file number", "no file is open under that number");
  }

  InputFile** files_ = nullptr;  // by number; an entry is made when a file is first opened
  int selected_input_ = 0;
  int active_ = 0;                    // the file whose reading_ this is; 0 for none
  InputFile* active_file_ = nullptr;  // its entry
  Reading reading_;
  Screen screen_;
};

inline void Host::open(std::string_view mode, int file_number, std::string_view name,
                       int /*record_length*/) {
  std::string_view subject = name;
  std::string_view reason;
  if (mode != kSequentialInput) {
    subject = "bad file mode";
    reason = "only sequential input (\"I\") is available";
  } else if (file_number < 1 || file_number > kHighestFileNumber) {
    subject = "bad file number";
    reason = {kFileNumberRange.text, kFileNumberRange.size};
  } else {
    if (files_ == nullptr) {
      files_ = new_table();
    }
    if (files_ == nullptr || !screen_.get_buffer()) {
      reason = std::strerror(ENOMEM);
    } else if (is_open(file_number)) {
      subject = "file already open";
      reason = "close it before opening another under its number";
    } else {
      reason = open_entry(files_[file_number], name);
      if (files_[file_number] != nullptr) {
        subject = files_[file_number]->name;
      }
    }
  }
  if (!reason.empty()) {
    screen_.fail(subject, reason);
  }
}

// Called for every line: the checks of the file number are made only when
// it changes.
inline void Host::activate(int file_number) {
  if (file_number == active_ && active_ != 0) {
    return;
  }
  if (!is_open(file_number)) {
    fail_not_open();
  }
  if (active_ != 0) {
    active_file_->saved = reading_;
  }
  InputFile& file = *files_[file_number];
  active_ = file_number;
  active_file_ = &file;
  reading_ = file.saved;
  screen_.lend(file.block);
}

// Leaves a line or the end, as the compiler can see: a read_line() right
// after end_of_file() needs no look-ahead of its own.
inline void Host::look_ahead() {
  if (reading_.status != Status::kLine && reading_.status != Status::kEnd) {
    LineEnd end;
    reading_.status = active_file_->lines.next(reading_.cursor, reading_.line, end);
    reading_.line_joins_at = joins_at(reading_.line, end);
    if (reading_.status != Status::kLine) {
      read_more();
    }
  }
}

inline void Host::read_more() {
  InputFile& file = *active_file_;
  int error = 0;
  if (reading_.status == Status::kNeedInput) {  // next() was just asked
    // The block's lines are about to be replaced: the screen gives it back
    // first.
    screen_.take_back_blocks();
    reading_ = read_until_line(file, reading_, error);
    screen_.lend(file.block);
  }
  if (reading_.status != Status::kLine && reading_.status != Status::kEnd) {
    screen_.fail(file.name, sys::reason(error != 0 ? error : ENOMEM));
  }
}

inline int Host::end_of_file(int file_number) {
  activate(file_number);
  look_ahead();
  return reading_.status == Status::kEnd ? -1 : 0;
}

inline void Host::select_input(int file_number) {
  // The active file is open; another becomes active when it is read.
  if ((file_number != active_ || active_ == 0) && !is_open(file_number)) {
    fail_not_open();
  }
  selected_input_ = file_number;
}

inline void Host::read_line(std::string_view /*prompt*/, std::string_view& line, int /*line_mode*/,
                            int /*source*/) {
  activate(selected_input_);
  look_ahead();
  if (reading_.status == Status::kEnd) {
    screen_.fail(active_file_->name, "input past end of file");
  }
  reading_.status = Status::kNeedInput;
  line = reading_.line;
}

inline void Host::print_line(std::string_view line) {
  const std::string_view read = reading_.line;
  // The cursor is where the next line begins in the block.
  if (reading_.status == Status::kNeedInput && line.data() == read.data() &&
      line.size() == read.size()) {
    screen_.print_read(line, reading_.cursor.line_start, reading_.line_joins_at);
  } else {
    screen_.print(line);
  }
}

inline void Host::close_number(int file_number) {
  if (files_[file_number] == nullptr) {
    return;
  }
  InputFile& file = *files_[file_number];
  if (file.block != nullptr) {  // a file closed before has none
    screen_.take_back_blocks();
  }
  close_file(file);
  if (file_number == active_) {
    active_ = 0;
  }
}

inline void Host::close(int file_number) {
  if (file_number != kAllFiles) {
    if (!is_open(file_number)) {
      fail_not_open();
    }
    close_number(file_number);
  } else if (files_ != nullptr) {
    for (int number = 1; number <= kHighestFileNumber; ++number) {
      close_number(number);
    }
  }
}

inline void Host::end_program() {
  screen_.close();
  sys::end_process(EXIT_SUCCESS);
}

}  // namespace readme
