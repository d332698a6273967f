// Splits DOS-era text into lines, block by block, without touching files.
//
// Rules: CR LF, a lone LF and a lone CR each end a line (a CR at the end of
// one block and an LF at the start of the next are one line end). The first
// Ctrl-Z ends the text. Every other byte is part of a line, unchanged. A last
// line without a line end is still a line.
#pragma once

#include <cstddef>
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

 private:
  std::size_t find_line_end();
  std::size_t search(char byte) const;
  std::size_t next_of(char byte, std::size_t& cached) const;
  Status take_partial(std::string_view& line);

  std::string_view block_;
  std::size_t pos_ = 0;
  // Where the next LF, CR and Ctrl-Z lie at or after pos_, or block_.size()
  // for none: each is searched for again only once pos_ has passed it, so
  // a block is scanned once for each byte whatever its line ends.
  std::size_t next_lf_ = 0;
  std::size_t next_cr_ = 0;
  std::size_t next_eot_ = 0;

  LineBuffer partial_;          // a line begun in an earlier block
  bool partial_shown_ = false;  // partial_ was handed out: clear it first
  bool skip_lf_ = false;        // the last block ended on a CR
  bool text_ended_ = false;     // a Ctrl-Z was seen
  bool finished_ = false;
};

}  // namespace readme
