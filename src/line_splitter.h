// Splits DOS-era text into lines, block by block, without touching files.
//
// Rules: CR LF, a lone LF and a lone CR each end a line (a CR at the end of
// one block and an LF at the start of the next are one line end). The first
// Ctrl-Z ends the text. Every other byte is part of a line, unchanged. A last
// line without a line end is still a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "line_end_scan.h"

namespace readme {

// A growable byte array for the one line that spans blocks. Growth uses
// realloc, so a large line is moved by the system rather than copied. Its
// memory goes on `slack` bytes past what it holds.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t slack) : slack_(slack) {}
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer();

  // False when memory for the bytes cannot be had; the buffer is unchanged.
  [[nodiscard]] bool append(std::string_view bytes);
  void clear() { size_ = 0; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }

 private:
  std::size_t slack_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class LineSplitter {
 public:
  // Every line handed out is followed by at least this many bytes that may
  // be read, so that a short line can be copied in pieces of a fixed size:
  // the splitter's own buffer has them after the line it holds, and a
  // block fed must have them after its end (its memory, not its text).
  static constexpr std::size_t kReadableAfterLine = 96;

  enum class Status {
    kLine,       // `line` holds the next line, without its line end
    kNeedInput,  // the block is used up: feed() the next one, or finish()
    kEnd,        // the text is over: no further line
    kNoMemory,   // a line outgrew the memory that could be had
  };

  // The bytes that ended the last line, where they follow it in its block.
  enum class LineEnd {
    kNotInBlock,  // carried across blocks, or ended by Ctrl-Z or the text's end
    kLineFeed,
    kCarriageReturn,
    kCrLf,
  };

  // Where the next line begins and which line-end offsets are left: the
  // state that moves with every line, four pointers that its owner can keep
  // in registers (see host.h).
  struct Cursor {
    const char* block = nullptr;
    const char* line_start = nullptr;
    const std::uint32_t* next_end = nullptr;  // the first offset at or after line_start
    const std::uint32_t* fast_end = nullptr;  // next() takes the offsets before it without care
  };

  explicit LineSplitter(const Scan& scan = fastest_scan());
  LineSplitter(const LineSplitter&) = delete;
  LineSplitter& operator=(const LineSplitter&) = delete;
  ~LineSplitter();

  // Hands over the next block, and returns the cursor at its start. The
  // bytes must stay valid, unchanged, until next() asks for more input;
  // lines may be views into them. kReadableAfterLine bytes after the
  // block's end may be read.
  [[nodiscard]] Cursor feed(std::string_view block);
  // The same, for bytes the splitter may change: where its scan can
  // rewrite line ends (Scan::rewrite), it makes each of the block's an LF
  // first, so that every line handed out ends in an LF in the block and
  // lines ended as the screen ends them leave without a copy. The lines are
  // the same.
  [[nodiscard]] Cursor feed(char* block, std::size_t size);
  // Tells that no block follows.
  void finish() { finished_ = true; }
  // Forgets the text so far, for a new one.
  [[nodiscard]] Cursor reset();

  // The next line, without its line end, and the bytes that ended it. A
  // returned line stays valid until the next call to next() or feed().
  [[gnu::always_inline]] Status next(Cursor& cursor, std::string_view& line, LineEnd& end);
  // The same, all out of line: for callers off the per-line path.
  Status next_out_of_line(Cursor& cursor, std::string_view& line, LineEnd& end);

 private:
  // What next_with_care() finds: a status, with kLine the line and its
  // end, and the cursor after it.
  struct Next {
    Status status;
    std::string_view line;
    LineEnd end;
    Cursor cursor;
  };

  // A CR at the block's last byte, a line begun in an earlier block,
  // Ctrl-Z and the end of the block or of the text.
  Next next_with_care(Cursor cursor);
  // The end of the offsets next() may take without care.
  [[nodiscard]] const std::uint32_t* fast_ends_end(const char* block) const;

  // These two are inlined into each feed(): the DOS program has one.
  // Makes room for the offsets of a block of `size` bytes; false where
  // there is none.
  [[nodiscard, gnu::always_inline]] inline bool ends_room(std::size_t size);
  // The cursor at the start of a block whose offsets are found, its first
  // byte as read at `first_byte`.
  [[nodiscard, gnu::always_inline]] inline Cursor started(const char* block,
                                                          const char* first_byte);

  const Scan* scan_;  // a row of the table of the scans, or the caller's, which outlives it

  // The end of the block, and the offsets in it of all its line-ending
  // bytes (LF, CR, Ctrl-Z), in order, found in one pass when it is fed.
  const char* block_end_ = nullptr;
  std::uint32_t* ends_ = nullptr;
  std::size_t ends_capacity_ = 0;
  const std::uint32_t* ends_end_ = nullptr;

  LineBuffer partial_{kReadableAfterLine};  // a line begun in an earlier block
  bool partial_shown_ = false;              // partial_ was handed out: clear it first
  bool skip_lf_ = false;                    // the last block ended on a CR
  bool text_ended_ = false;                 // a Ctrl-Z was seen
  bool finished_ = false;
  bool out_of_memory_ = false;  // no room for a block's offsets
};

// Called once a line: kept here, small, so that it is inlined into callers.
// Most lines lie whole in a block, ended by an LF, a CR LF or a CR with more
// bytes after it: the next offset tells where, and nothing else is needed.
inline LineSplitter::Status LineSplitter::next(Cursor& cursor, std::string_view& line,
                                               LineEnd& end) {
  if (cursor.next_end < cursor.fast_end) {
    const char* const at = cursor.block + *cursor.next_end;
    if (*at == kLineFeed) {
      line = {cursor.line_start, static_cast<std::size_t>(at - cursor.line_start)};
      cursor.line_start = at + 1;
      ++cursor.next_end;
      end = LineEnd::kLineFeed;
      return Status::kLine;
    }
    if (*at == kCarriageReturn) {
      // A byte follows the CR in the block: fast_ends_end() leaves out a last CR.
      line = {cursor.line_start, static_cast<std::size_t>(at - cursor.line_start)};
      if (__builtin_expect(at[1] == kLineFeed, 1)) {
        cursor.line_start = at + 2;
        cursor.next_end += 2;  // that LF has an offset of its own
        end = LineEnd::kCrLf;
      } else {
        cursor.line_start = at + 1;
        ++cursor.next_end;
        end = LineEnd::kCarriageReturn;
      }
      return Status::kLine;
    }
  }
  const Next found = next_with_care(cursor);
  cursor = found.cursor;
  line = found.line;
  end = found.end;
  return found.status;
}

}  // namespace readme
