#include "line_splitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  line_end_ = {};
  ends_count_ = 0;
  ends_next_ = 0;
  window_ = 0;
  scanned_ = 0;
}

namespace {

bool is_line_ending(char c) {
  return c == LineSplitter::kLineFeed || c == LineSplitter::kCarriageReturn ||
         c == LineSplitter::kEndOfText;
}

// One bit for each of 64 bytes that is an LF, a CR or a Ctrl-Z.
std::uint64_t line_end_mask(const char* bytes) {
  std::uint64_t mask = 0;
#ifdef __SSE2__
  // LF (0x0A) and Ctrl-Z (0x1A) are the only bytes that are Ctrl-Z with
  // bit 4 set: one comparison finds both.
  static_assert((LineSplitter::kLineFeed | 0x10) == LineSplitter::kEndOfText);
  const __m128i bit_4 = _mm_set1_epi8(0x10);
  const __m128i end_of_text = _mm_set1_epi8(LineSplitter::kEndOfText);
  const __m128i carriage_return = _mm_set1_epi8(LineSplitter::kCarriageReturn);
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(sixteen, bit_4), end_of_text),
                                      _mm_cmpeq_epi8(sixteen, carriage_return));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hits)))
            << (16 * part);
  }
#else
  for (int i = 0; i < 64; ++i) {
    mask |= static_cast<std::uint64_t>(is_line_ending(bytes[i])) << i;
  }
#endif
  return mask;
}

int lowest_bit(std::uint64_t mask) {
  return mask == 0 ? 0 : __builtin_ctzll(mask);
}

}  // namespace

void LineSplitter::scan_window() {
  const std::size_t window_end = std::min(block_.size(), scanned_ + kWindow);
  std::size_t count = 0;
  std::size_t offset = 0;
  const char* const window = block_.data() + scanned_;
  const std::size_t window_size = window_end - scanned_;
  for (; window_size - offset >= kChunk; offset += kChunk) {
    std::uint64_t mask = line_end_mask(window + offset);
    // Four are written whether there are so many or not, and counted only
    // where there were: 64 bytes of text rarely end more lines, so the loop
    // for more is rarely taken.
    for (int i = 0; i < 4; ++i) {
      ends_[count] = static_cast<std::uint16_t>(offset + lowest_bit(mask));
      count += mask != 0;
      mask &= mask - 1;
    }
    while (mask != 0) {
      ends_[count++] = static_cast<std::uint16_t>(offset + lowest_bit(mask));
      mask &= mask - 1;
    }
  }
  for (; offset < window_size; ++offset) {
    if (is_line_ending(window[offset])) {
      ends_[count++] = static_cast<std::uint16_t>(offset);
    }
  }
  ends_count_ = count;
  ends_next_ = 0;
  window_ = scanned_;
  scanned_ = window_end;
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
  line_end_ = {};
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
  const std::string_view piece(block_.data() + pos_, end - pos_);
  if (end == block_.size()) {
    pos_ = end;
    if (!partial_.append(piece)) {
      return Status::kNoMemory;
    }
    return finished_ ? take_partial(line) : Status::kNeedInput;
  }

  const char terminator = block_[end];
  pos_ = end + 1;
  end_taken();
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
    if (terminator != kEndOfText) {
      line_end_ = {block_.data() + end, pos_ - end};
    }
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
