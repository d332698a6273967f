#include "line_splitter.h"

#include <cstdlib>
#include <cstring>

namespace readme {

LineBuffer::~LineBuffer() {
  std::free(data_);
}

bool LineBuffer::append(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) {
    if (bytes.size() > SIZE_MAX - slack_ - size_) {
      return false;
    }
    const std::size_t needed = size_ + bytes.size();
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity < needed) {
      capacity = capacity > (SIZE_MAX - slack_) / 2 ? needed : capacity * 2;
    }
    void* grown = std::realloc(data_, capacity + slack_);
    if (grown == nullptr && capacity > needed) {
      // Where memory is short, exactly what the line needs may still be had.
      capacity = needed;
      grown = std::realloc(data_, capacity + slack_);
    }
    if (grown == nullptr) {
      return false;
    }
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  if (!bytes.empty()) {
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  return true;
}

namespace {

using LineEnd = LineSplitter::LineEnd;
using Status = LineSplitter::Status;

}  // namespace

LineSplitter::LineSplitter(const Scan& scan) : scan_(&scan) {}

LineSplitter::~LineSplitter() {
  std::free(ends_);
}

bool LineSplitter::ends_room(std::size_t size) {
  if (size > ends_capacity_) {
    void* grown = std::realloc(ends_, (size + kEndsWrittenAhead) * sizeof *ends_);
    if (grown == nullptr) {
      out_of_memory_ = true;
      return false;
    }
    ends_ = static_cast<std::uint32_t*>(grown);
    ends_capacity_ = size;
  }
  return true;
}

LineSplitter::Cursor LineSplitter::feed(std::string_view block) {
  if (!ends_room(block.size())) {
    block = {};
  }
  block_end_ = block.data() + block.size();
  ends_end_ = block.empty() ? ends_ : scan_->function(block.data(), block.size(), ends_);
  return started(block.data(), block.data());
}

LineSplitter::Cursor LineSplitter::feed(char* block, std::size_t size) {
  if (scan_->rewrite == nullptr || size == 0) {
    return feed(std::string_view(block, size));
  }
  if (!ends_room(size)) {
    return feed(std::string_view());
  }
  // What the block held at its edges decides how it joins its neighbours:
  // an LF first may end the last block's CR, and a CR last is an LF here,
  // whose LF the next block may hold.
  const char first_byte = block[0];
  const bool ends_on_cr = block[size - 1] == kCarriageReturn;
  const Rewritten rewritten = scan_->rewrite(block, size, ends_);
  block_end_ = block + rewritten.size;
  ends_end_ = rewritten.ends_end;
  Cursor cursor = started(block, &first_byte);
  skip_lf_ = ends_on_cr;
  return cursor;
}

LineSplitter::Cursor LineSplitter::started(const char* block, const char* first_byte) {
  Cursor cursor;
  cursor.block = block;
  cursor.line_start = cursor.block;
  cursor.next_end = ends_;
  if (skip_lf_ && block != block_end_) {
    skip_lf_ = false;
    if (*first_byte == kLineFeed) {
      ++cursor.line_start;
      ++cursor.next_end;
    }
  }
  // A line begun in an earlier block is finished by next_with_care().
  cursor.fast_end = partial_.empty() ? fast_ends_end(cursor.block) : cursor.next_end;
  return cursor;
}

const std::uint32_t* LineSplitter::fast_ends_end(const char* block) const {
  const bool ends_on_cr = block != block_end_ && block_end_[-1] == kCarriageReturn;
  return ends_end_ - ends_on_cr;
}

LineSplitter::Cursor LineSplitter::reset() {
  partial_.clear();
  partial_shown_ = false;
  skip_lf_ = false;
  text_ended_ = false;
  finished_ = false;
  out_of_memory_ = false;
  return feed({});
}

LineSplitter::Status LineSplitter::next_out_of_line(Cursor& cursor, std::string_view& line,
                                                    LineEnd& end) {
  const Next found = next_with_care(cursor);
  cursor = found.cursor;
  line = found.line;
  end = found.end;
  return found.status;
}

LineSplitter::Next LineSplitter::next_with_care(Cursor cursor) {
  // One result, returned from every exit: it is built where the caller
  // wants it.
  Next found = {Status::kNeedInput, {}, LineEnd::kNotInBlock, cursor};
  Cursor& at = found.cursor;
  if (partial_shown_) {
    partial_.clear();
    partial_shown_ = false;
  }
  if (out_of_memory_) {
    found.status = Status::kNoMemory;
    return found;
  }
  if (text_ended_) {
    found.status = Status::kEnd;
    return found;
  }
  std::string_view piece;
  if (at.next_end == ends_end_) {
    // The rest of the block is the start of a line that goes on after it.
    piece = {at.line_start, static_cast<std::size_t>(block_end_ - at.line_start)};
    at.line_start = block_end_;
    if (!finished_) {
      found.status = partial_.append(piece) ? Status::kNeedInput : Status::kNoMemory;
      return found;
    }
  } else {
    const char* const end = at.block + *at.next_end++;
    piece = {at.line_start, static_cast<std::size_t>(end - at.line_start)};
    found.end = LineEnd::kLineFeed;
    at.line_start = end + 1;
    if (*end == kEndOfText) {
      text_ended_ = true;
      found.end = LineEnd::kNotInBlock;
      at.next_end = ends_end_;
      if (piece.empty() && partial_.empty()) {
        found.status = Status::kEnd;
        return found;
      }
    } else if (*end == kCarriageReturn) {
      found.end = LineEnd::kCarriageReturn;
      if (at.line_start == block_end_) {
        skip_lf_ = true;  // an LF that starts the next block belongs to this CR
      } else if (*at.line_start == kLineFeed) {
        found.end = LineEnd::kCrLf;
        ++at.line_start;
        ++at.next_end;  // the LF has an offset of its own
      }
    }
    at.fast_end = text_ended_ ? at.next_end : fast_ends_end(at.block);
    if (partial_.empty()) {
      found.status = Status::kLine;
      found.line = piece;
      return found;
    }
    found.end = LineEnd::kNotInBlock;
  }
  // The end of a line begun in an earlier block: the whole line is handed
  // out from the splitter's own buffer (none where the text ends without
  // one).
  if (!partial_.append(piece)) {
    found.status = Status::kNoMemory;
  } else if (partial_.empty()) {
    found.status = Status::kEnd;
  } else {
    partial_shown_ = true;
    found.status = Status::kLine;
    found.line = partial_.view();
  }
  return found;
}

}  // namespace readme
