#include "line_splitter.h"

#include <cstdlib>
#include <cstring>

namespace readme {
LineBuffer::~LineBuffer() {
  std::free(data_);
}

bool LineBuffer::append(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) {
    if (bytes.size() > SIZE_MAX - size_) {
      return false;
    }
    const std::size_t needed = size_ + bytes.size();
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity < needed) {
      capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    }
    void* grown = std::realloc(data_, capacity);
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

void LineSplitter::feed(std::string_view block) {
  block_ = block;
  pos_ = 0;
}

void LineSplitter::reset() {
  feed({});
  partial_.clear();
  partial_shown_ = false;
  skip_lf_ = false;
  text_ended_ = false;
  finished_ = false;
}

LineSplitter::Status LineSplitter::take_partial(std::string_view& line) {
  if (partial_.empty()) {
    return Status::kEnd;
  }
  line = partial_.view();
  partial_shown_ = true;
  return Status::kLine;
}

LineSplitter::Status LineSplitter::next_with_care(std::string_view& line) {
  if (partial_shown_) {
    partial_.clear();
    partial_shown_ = false;
  }
  if (text_ended_) {
    return Status::kEnd;
  }
  if (skip_lf_ && pos_ < block_.size()) {
    skip_lf_ = false;
    if (block_[pos_] == kLineFeed) {
      ++pos_;
    }
  }
  if (pos_ == block_.size()) {
    return finished_ ? take_partial(line) : Status::kNeedInput;
  }

  const std::size_t end = find_line_end();
  const std::string_view piece = block_.substr(pos_, end - pos_);
  if (end == block_.size()) {
    pos_ = end;
    if (!partial_.append(piece)) {
      return Status::kNoMemory;
    }
    return finished_ ? take_partial(line) : Status::kNeedInput;
  }

  const char terminator = block_[end];
  pos_ = end + 1;
  if (terminator == kCarriageReturn) {
    if (pos_ == block_.size()) {
      skip_lf_ = true;
    } else if (block_[pos_] == kLineFeed) {
      ++pos_;
    }
  } else if (terminator == kEndOfText) {
    text_ended_ = true;
    pos_ = block_.size();
    if (piece.empty() && partial_.empty()) {
      return Status::kEnd;
    }
  }

  if (partial_.empty()) {
    line = piece;
    return Status::kLine;
  }
  if (!partial_.append(piece)) {
    return Status::kNoMemory;
  }
  line = partial_.view();
  partial_shown_ = true;
  return Status::kLine;
}

}  // namespace readme
