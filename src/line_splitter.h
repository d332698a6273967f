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

namespace readme {

// A growable byte array for the one line that spans blocks. Growth uses
// realloc, so a large line is moved by the system rather than copied.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer();

  // False when memory for the bytes cannot be had; the buffer is unchanged.
  [[nodiscard]] bool append(std::string_view bytes);
  void clear() { size_ = 0; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class LineSplitter {
 public:
  static constexpr char kLineFeed = '\n';
  static constexpr char kCarriageReturn = '\r';
  static constexpr char kEndOfText = '\x1A';  // Ctrl-Z

  enum class Status {
    kLine,       // `line` holds the next line, without its line end
    kNeedInput,  // the block is used up: feed() the next one, or finish()
    kEnd,        // the text is over: no further line
    kNoMemory,   // a line outgrew the memory that could be had
  };

  // Hands over the next block. The bytes must stay valid, unchanged, until
  // next() asks for more input; lines may be views into them.
  void feed(std::string_view block);
  // Tells that no block follows.
  void finish() { finished_ = true; }
  // Forgets the text so far, for a new one.
  void reset();

  // A returned line stays valid until the next call to next() or feed().
  Status next(std::string_view& line);

  // The bytes that ended the last line ("\n", "\r\n" or "\r"), where they
  // follow it in the same block; empty where the line was carried across
  // blocks or ended by Ctrl-Z or by the end of the text.
  [[nodiscard]] std::string_view line_end() const { return line_end_; }

 private:
  // The offset of the first line-ending byte at or after pos_, or the
  // block's size for none. A caller that takes it moves pos_ past it and
  // calls end_taken().
  void end_taken() { ++ends_next_; }
  std::size_t find_line_end();
  // Finds the line-ending bytes of the next window of the block.
  void scan_window();
  // Lines across blocks, a CR at a block's end, Ctrl-Z and the end.
  Status next_with_care(std::string_view& line);
  Status take_partial(std::string_view& line);

  std::string_view block_;
  std::size_t pos_ = 0;
  std::string_view line_end_;

  // The offsets from window_ of all line-ending bytes in block_ between
  // window_ and scanned_, in order, from ends_next_ on. Found a window at a
  // time without a branch per byte or per line, so that lines of any
  // length cost alike.
  static constexpr std::size_t kWindow = 2048;
  static constexpr std::size_t kChunk = 64;
  // Left uninitialised: only what scan_window() writes is ever read.
  // cppcheck-suppress uninitMemberVarPrivate
  std::uint16_t ends_[kWindow + kChunk];
  std::size_t ends_count_ = 0;
  std::size_t ends_next_ = 0;
  std::size_t window_ = 0;
  std::size_t scanned_ = 0;

  LineBuffer partial_;          // a line begun in an earlier block
  bool partial_shown_ = false;  // partial_ was handed out: clear it first
  bool skip_lf_ = false;        // the last block ended on a CR
  bool text_ended_ = false;     // a Ctrl-Z was seen
  bool finished_ = false;
};

// Called once a line: kept here, small, so that it is inlined into callers.
inline LineSplitter::Status LineSplitter::next(std::string_view& line) {
  // Most lines lie whole inside a block, ended by an LF, a CR LF or a CR
  // with more bytes after it: they need none of the bookkeeping below.
  if (partial_.empty() && !skip_lf_ && !text_ended_) {
    const std::size_t end = find_line_end();
    if (end < block_.size()) {
      const char terminator = block_[end];
      if (terminator == kLineFeed || (terminator == kCarriageReturn && end + 1 < block_.size())) {
        line = {block_.data() + pos_, end - pos_};
        pos_ = end + 1;
        if (terminator == kCarriageReturn && block_[pos_] == kLineFeed) {
          ++pos_;
          end_taken();  // the LF is the next line-ending byte found
        }
        line_end_ = {block_.data() + end, pos_ - end};
        end_taken();
        return Status::kLine;
      }
    }
  }
  return next_with_care(line);
}

inline std::size_t LineSplitter::find_line_end() {
  for (;;) {
    for (std::size_t entry = ends_next_; entry < ends_count_; ++entry) {
      const std::size_t end = window_ + ends_[entry];
      if (end >= pos_) {  // else the LF of a CR LF, or bytes skipped
        ends_next_ = entry;
        return end;
      }
    }
    ends_next_ = ends_count_;
    if (scanned_ == block_.size()) {
      return scanned_;
    }
    scan_window();
  }
}

}  // namespace readme
