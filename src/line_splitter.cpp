#include "line_splitter.h"

#include <cstdlib>
#include <cstring>

// The vector scans need x86's SSE2, which every x86-64 processor has; AVX2 is
// compiled beside it and taken only where the processor has it.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define READMEZK_X86_VECTORS 1
#include <immintrin.h>
#endif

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

bool is_line_ending(char c) {
  return c == LineSplitter::kLineFeed || c == LineSplitter::kCarriageReturn ||
         c == LineSplitter::kEndOfText;
}

// Each scan writes the offsets of the line-ending bytes of bytes[0, size)
// to `ends`, in order, and returns the end of what it wrote.
std::uint32_t* scan_plain_from(const char* bytes, std::size_t from, std::size_t size,
                               std::uint32_t* ends) {
  for (std::size_t offset = from; offset < size; ++offset) {
    if (is_line_ending(bytes[offset])) {
      *ends++ = static_cast<std::uint32_t>(offset);
    }
  }
  return ends;
}

std::uint32_t* scan_plain(const char* bytes, std::size_t size, std::uint32_t* ends) {
  return scan_plain_from(bytes, 0, size, ends);
}

#ifdef READMEZK_X86_VECTORS
// LF (0x0A) and Ctrl-Z (0x1A) are the only bytes that are Ctrl-Z once bit 4
// is set: one comparison finds both, a second finds CR.
static_assert((LineSplitter::kLineFeed | 0x10) == LineSplitter::kEndOfText);
constexpr char kBit4 = 0x10;

// Writes the offset of every set bit of `mask`, lowest first. The first
// few are written whether there are so many or not (the array has room
// for them) and only those there are counted: a loop on the count,
// different from step to step, would be mispredicted at every step.
// `lowest_bit` gives the offset of the lowest set bit, and anything for
// none.
template <typename LowestBit>
std::uint32_t* take_bits(std::uint64_t mask, unsigned count, std::size_t offset,
                         std::uint32_t* ends, LowestBit lowest_bit) {
  for (std::size_t i = 0; i < LineSplitter::kEndsWrittenAhead; ++i) {
    ends[i] = static_cast<std::uint32_t>(offset + lowest_bit(mask));
    mask &= mask - 1;
  }
  if (count > LineSplitter::kEndsWrittenAhead) {
    std::uint32_t* more = ends + LineSplitter::kEndsWrittenAhead;
    while (mask != 0) {
      *more++ = static_cast<std::uint32_t>(offset + lowest_bit(mask));
      mask &= mask - 1;
    }
  }
  return ends + count;
}

// The set bits of `bits`, without POPCNT, which not every SSE2 processor
// has (for it the compiler would call a library function).
inline unsigned bit_count(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555U;
  bits = (bits & 0x3333333333333333U) + ((bits >> 2) & 0x3333333333333333U);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FU;
  return static_cast<unsigned>((bits * 0x0101010101010101U) >> 56);
}

inline std::uint64_t line_ends_in_16(const char* bytes) {
  const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i hits =
      _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(part, _mm_set1_epi8(kBit4)),
                                  _mm_set1_epi8(LineSplitter::kEndOfText)),
                   _mm_cmpeq_epi8(part, _mm_set1_epi8(LineSplitter::kCarriageReturn)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
}

// 64 bytes a step, as the AVX2 scan: four 16-byte parts make one mask.
std::uint32_t* scan_sse2(const char* bytes, std::size_t size, std::uint32_t* ends) {
  std::size_t offset = 0;
  for (; size - offset >= 64; offset += 64) {
    const std::uint64_t mask =
        line_ends_in_16(bytes + offset) | line_ends_in_16(bytes + offset + 16) << 16 |
        line_ends_in_16(bytes + offset + 32) << 32 | line_ends_in_16(bytes + offset + 48) << 48;
    // ctz is undefined for 0: the top bit stands in for none.
    ends = take_bits(mask, bit_count(mask), offset, ends, [](std::uint64_t bits) {
      return static_cast<unsigned>(__builtin_ctzll(bits | std::uint64_t{1} << 63));
    });
  }
  return scan_plain_from(bytes, offset, size, ends);
}

__attribute__((target("avx2,bmi"))) inline std::uint64_t line_ends_in_32(const char* bytes) {
  const __m256i part = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i found =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(part, _mm256_set1_epi8(kBit4)),
                                        _mm256_set1_epi8(LineSplitter::kEndOfText)),
                      _mm256_cmpeq_epi8(part, _mm256_set1_epi8(LineSplitter::kCarriageReturn)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(found));
}

// BMI1's tzcnt, which comes with every AVX2 processor, is defined for 0:
// written out, as its intrinsic cannot be inlined into take_bits(), which is
// built for every processor.
inline unsigned lowest_bit_bmi(std::uint64_t bits) {
  std::uint64_t lowest;
  asm("tzcnt %1, %0" : "=r"(lowest) : "r"(bits) : "cc");
  return static_cast<unsigned>(lowest);
}

// 64 bytes a step: text lines are seldom shorter, so a step mostly ends
// one or two lines. POPCNT comes with AVX2 too.
__attribute__((target("avx2,bmi"))) std::uint32_t* scan_avx2(const char* bytes, std::size_t size,
                                                             std::uint32_t* ends) {
  std::size_t offset = 0;
  for (; size - offset >= 64; offset += 64) {
    const std::uint64_t mask =
        line_ends_in_32(bytes + offset) | line_ends_in_32(bytes + offset + 32) << 32;
    ends = take_bits(mask, static_cast<unsigned>(__builtin_popcountll(mask)), offset, ends,
                     lowest_bit_bmi);
  }
  return scan_plain_from(bytes, offset, size, ends);
}
#endif

}  // namespace

#ifdef READMEZK_X86_VECTORS
bool scan_available(Scan scan) {
  if (scan == Scan::kAvx2) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0;
  }
  return true;
}

Scan fastest_scan() {
  return scan_available(Scan::kAvx2) ? Scan::kAvx2 : Scan::kSse2;
}
#else
bool scan_available(Scan scan) {
  return scan == Scan::kPlain;
}

Scan fastest_scan() {
  return Scan::kPlain;
}
#endif

LineSplitter::LineSplitter(Scan scan) : scan_(scan_plain) {
#ifdef READMEZK_X86_VECTORS
  if (scan == Scan::kSse2) {
    scan_ = scan_sse2;
  } else if (scan == Scan::kAvx2) {
    scan_ = scan_avx2;
  }
#endif
  static_cast<void>(scan);
}

LineSplitter::~LineSplitter() {
  std::free(ends_);
}

LineSplitter::Cursor LineSplitter::feed(std::string_view block) {
  if (block.size() > ends_capacity_) {
    void* grown = std::realloc(ends_, (block.size() + kEndsWrittenAhead) * sizeof *ends_);
    if (grown == nullptr) {
      out_of_memory_ = true;
      block = {};
    } else {
      ends_ = static_cast<std::uint32_t*>(grown);
      ends_capacity_ = block.size();
    }
  }
  Cursor cursor;
  cursor.block = block.data();
  block_end_ = block.data() + block.size();
  ends_end_ = block.empty() ? ends_ : scan_(block.data(), block.size(), ends_);
  cursor.line_start = cursor.block;
  cursor.next_end = ends_;
  if (skip_lf_ && !block.empty()) {
    skip_lf_ = false;
    if (block.front() == kLineFeed) {
      ++cursor.line_start;
      ++cursor.next_end;
    }
  }
  // A line begun in an earlier block is finished by next_with_care().
  cursor.plain_end = partial_.empty() ? plain_ends(cursor.block) : cursor.next_end;
  return cursor;
}

const std::uint32_t* LineSplitter::plain_ends(const char* block) const {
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
    at.plain_end = text_ended_ ? at.next_end : plain_ends(at.block);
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
