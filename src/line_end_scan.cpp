#include "line_end_scan.h"

#include <cstring>

// x86's vector scans are compiled beside the others and taken where the
// processor has SSE2 (every x86-64 processor has it, and so has nearly every
// 32-bit one) or AVX2: the check needs a hosted build. Every arm64 processor
// has NEON.
#if defined(__x86_64__) || (defined(__i386__) && __STDC_HOSTED__)
#define READMEZK_X86_VECTORS 1
#include <immintrin.h>
// AVX-512 with VBMI2, in 64-bit code (its masks are 64-bit words), scans
// 64 bytes in one step and packs a part's bytes after the CRs it drops in
// one instruction: there, rewriting the line ends costs less than copying
// the lines.
#ifdef __x86_64__
#define READMEZK_AVX512 1
#endif
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define READMEZK_NEON 1
#include <arm_neon.h>
#endif

// The DOS program (freestanding) is kept small enough for its one segment
// to leave room for long lines: it scans a byte a step.
#if __STDC_HOSTED__
#define READMEZK_WORD_SCAN 1
#endif

namespace readme {
namespace {

bool is_line_ending(char c) {
  return c == kLineFeed || c == kCarriageReturn || c == kEndOfText;
}

// LF (0x0A) and Ctrl-Z (0x1A) are the only bytes that are Ctrl-Z once bit 4
// is set: one comparison finds both, a second finds CR.
static_assert((kLineFeed | 0x10) == kEndOfText);
constexpr char kBit4 = 0x10;

// The scan of bytes[from, size), a byte a step. Never inlined: the other
// scans take their first and last bytes with it, once a block, and one copy
// keeps the DOS program small.
[[gnu::noinline]] std::uint32_t* scan_bytewise_from(const char* bytes, std::size_t from,
                                                    std::size_t size, std::uint32_t* ends) {
  for (std::size_t offset = from; offset < size; ++offset) {
    if (is_line_ending(bytes[offset])) {
      *ends++ = static_cast<std::uint32_t>(offset);
    }
  }
  return ends;
}

std::uint32_t* scan_bytewise(const char* bytes, std::size_t size, std::uint32_t* ends) {
  return scan_bytewise_from(bytes, 0, size, ends);
}

// A machine word: 8 bytes on 64-bit processors, 4 on 32-bit ones.
using Word = std::uintptr_t;
constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte
constexpr Word kHighBits = kOnes * 0x80;
constexpr unsigned kWordBits = 8 * sizeof(Word);

[[maybe_unused]] unsigned trailing_zeros(Word bits) {  // undefined for 0
  if constexpr (sizeof bits == sizeof(unsigned long long)) {
    return static_cast<unsigned>(__builtin_ctzll(bits));
  } else {
    return static_cast<unsigned>(__builtin_ctz(bits));
  }
}

#ifdef READMEZK_WORD_SCAN
// The word scan, for every processor, reads the block a machine word at a
// time from aligned addresses, its bytes arranged first byte lowest,
// whatever the processor's order.
Word load_word(const char* bytes) {
  Word word;
  std::memcpy(&word, __builtin_assume_aligned(bytes, sizeof word), sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof word == 8) {
    word = __builtin_bswap64(word);
  } else {
    word = __builtin_bswap32(word);
  }
#endif
  return word;
}

// Not 0 where a byte of `word` is below 0x20: the few words that hold one
// are looked at closely. (Exact: a borrow into a byte comes only from a
// lower byte that is itself below 0x20.)
Word control_bytes(Word word) {
  return (word - kOnes * 0x20) & ~word & kHighBits;
}

// The high bit of every byte of `word` below 0x20, and no other bit: no
// byte's sum carries into the next.
Word control_byte_marks(Word word) {
  return ~(((word & ~kHighBits) + kOnes * 0x60) | word) & kHighBits;
}

// The control bytes that end a line: LF, CR and Ctrl-Z, a bit each.
constexpr std::uint32_t kLineEndBits = std::uint32_t{1} << kLineFeed |
                                       std::uint32_t{1} << kCarriageReturn |
                                       std::uint32_t{1} << kEndOfText;

// The index of the lowest byte whose high bit is set in `marks` (not 0).
unsigned first_marked_byte(Word marks) {
#if defined(__riscv) && !defined(__riscv_zbb)
  // No instruction counts trailing zeros here (the compiler would call a
  // library function): a multiplication counts the bytes below the mark.
  const Word below = ((marks & (~marks + 1)) >> 7) - 1;
  return static_cast<unsigned>(((below & kOnes) * kOnes) >> (kWordBits - 8));
#else
  return trailing_zeros(marks) / 8;
#endif
}

// The offsets of the line ends of `word`, at `offset`: each control byte's
// is written, and kept where the byte ends a line.
std::uint32_t* take_line_ends(Word word, std::uint32_t offset, std::uint32_t* ends) {
  for (Word marks = control_byte_marks(word); marks != 0; marks &= marks - 1) {
    const unsigned index = first_marked_byte(marks);
    const auto byte = static_cast<unsigned>(word >> (8 * index)) & 0x1F;
    *ends = offset + index;
    ends += (kLineEndBits >> byte) & 1;
  }
  return ends;
}

// Two words a step, tested as one: the loop's own instructions (more than
// the test's) are shared by twice the bytes.
std::uint32_t* scan_word(const char* bytes, std::size_t size, std::uint32_t* ends) {
  constexpr std::size_t kStep = 2 * sizeof(Word);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(bytes) % sizeof(Word);
  const std::size_t head = misalignment == 0 ? 0 : sizeof(Word) - misalignment;
  if (head + kStep > size) {
    return scan_bytewise(bytes, size, ends);
  }
  ends = scan_bytewise(bytes, head, ends);
  const std::size_t steps_end = size - (size - head) % kStep;
  for (const char* at = bytes + head; at != bytes + steps_end; at += kStep) {
    const Word first = load_word(at);
    const Word second = load_word(at + sizeof(Word));
    if ((control_bytes(first) | control_bytes(second)) != 0) {
      const auto offset = static_cast<std::uint32_t>(at - bytes);
      ends = take_line_ends(first, offset, ends);
      ends = take_line_ends(second, offset + sizeof(Word), ends);
    }
  }
  return scan_bytewise_from(bytes, steps_end, size, ends);
}

#endif

#if defined(READMEZK_X86_VECTORS) || defined(READMEZK_NEON)
// The vector scans: one step loop, a kernel, for every instruction set.
// A step makes a mask of 64 bytes, a bit a byte, and writes the offset of
// every set bit, lowest first, a machine word of the mask at a time (two in
// 32-bit code). The first few are written whether there are so many or not
// (the array has room for them) and only those there are counted: a loop on
// the count, different from step to step, would be mispredicted at every
// step.
//
// An instruction set is a type with three static functions, inlined into
// the kernel:
// - line_ends(bytes): the mask of the 64 bytes from `bytes`;
// - lowest_bit(word): the offset of the lowest set bit, anything for none;
// - bit_count(word): the number of set bits.
// Its scan is the kernel instantiated for it, in a function built for that
// set (a target attribute where the set is not every processor's); a new
// scan is its set, that function and one row of the table below.
//
// take_bits() is handed the set's bit functions as values, not its type: so
// clang inlines them as it inlined the scans written out one by one.
template <typename BitCount, typename LowestBit>
std::uint32_t* take_bits(std::uint64_t mask, std::size_t offset, std::uint32_t* ends,
                         BitCount bit_count, LowestBit lowest_bit) {
  constexpr std::size_t kAhead = kEndsWrittenAhead * kWordBits / 64;  // a word's share
  for (unsigned shift = 0; shift < 64; shift += kWordBits) {
    auto bits = static_cast<Word>(mask >> shift);
    const unsigned count = bit_count(bits);
    for (std::size_t i = 0; i < kAhead; ++i) {
      ends[i] = static_cast<std::uint32_t>(offset + shift + lowest_bit(bits));
      bits &= bits - 1;
    }
    if (count > kAhead) {
      std::uint32_t* more = ends + kAhead;
      while (bits != 0) {
        *more++ = static_cast<std::uint32_t>(offset + shift + lowest_bit(bits));
        bits &= bits - 1;
      }
    }
    ends += count;
  }
  return ends;
}

// 64 bytes a step: text lines are seldom shorter, so a step mostly ends
// one or two lines.
template <typename Set>
[[gnu::always_inline]] inline std::uint32_t* scan_vector(const char* bytes, std::size_t size,
                                                         std::uint32_t* ends) {
  std::size_t offset = 0;
  for (; size - offset >= 64; offset += 64) {
    ends = take_bits(Set::line_ends(bytes + offset), offset, ends, Set::bit_count, Set::lowest_bit);
  }
  return scan_bytewise_from(bytes, offset, size, ends);
}

// ctz is undefined for 0: the top bit stands in for none.
inline unsigned lowest_bit_or_top(Word bits) {
  return trailing_zeros(bits | Word{1} << (kWordBits - 1));
}

// With the processor's own bit count (POPCNT comes with AVX2; arm64 has one).
inline unsigned bit_count_builtin(Word bits) {
  if constexpr (sizeof bits == sizeof(unsigned long long)) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
  } else {
    return static_cast<unsigned>(__builtin_popcount(bits));
  }
}
#endif

#ifdef READMEZK_X86_VECTORS
// SSE2: four 16-byte parts make a mask.
struct Sse2 {
  __attribute__((target("sse2"))) static std::uint64_t line_ends_in_16(const char* bytes) {
    const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i hits = _mm_or_si128(
        _mm_cmpeq_epi8(_mm_or_si128(part, _mm_set1_epi8(kBit4)), _mm_set1_epi8(kEndOfText)),
        _mm_cmpeq_epi8(part, _mm_set1_epi8(kCarriageReturn)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
  }
  __attribute__((target("sse2"))) static std::uint64_t line_ends(const char* bytes) {
    return line_ends_in_16(bytes) | line_ends_in_16(bytes + 16) << 16 |
           line_ends_in_16(bytes + 32) << 32 | line_ends_in_16(bytes + 48) << 48;
  }
  static unsigned lowest_bit(Word bits) { return lowest_bit_or_top(bits); }
  // Without POPCNT, which not every SSE2 processor has (for it the compiler
  // would call a library function).
  static unsigned bit_count(Word bits) {
    bits -= (bits >> 1) & (kOnes * 0x55);
    bits = (bits & (kOnes * 0x33)) + ((bits >> 2) & (kOnes * 0x33));
    bits = (bits + (bits >> 4)) & (kOnes * 0x0F);
    return static_cast<unsigned>((bits * kOnes) >> (kWordBits - 8));
  }
};

__attribute__((target("sse2"))) std::uint32_t* scan_sse2(const char* bytes, std::size_t size,
                                                         std::uint32_t* ends) {
  return scan_vector<Sse2>(bytes, size, ends);
}

bool processor_has_sse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") != 0;
}

// AVX2: two 32-byte parts make a mask; BMI1, which comes with every AVX2
// processor, counts the zeros below the lowest bit.
struct Avx2 {
  __attribute__((target("avx2,bmi"))) static std::uint64_t line_ends_in_32(const char* bytes) {
    const __m256i part = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i found =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(part, _mm256_set1_epi8(kBit4)),
                                          _mm256_set1_epi8(kEndOfText)),
                        _mm256_cmpeq_epi8(part, _mm256_set1_epi8(kCarriageReturn)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(found));
  }
  __attribute__((target("avx2,bmi"))) static std::uint64_t line_ends(const char* bytes) {
    return line_ends_in_32(bytes) | line_ends_in_32(bytes + 32) << 32;
  }
  // tzcnt is defined for 0: written out, as its intrinsic cannot be inlined
  // into the kernel, which is built for every processor. It counts in a
  // machine word, 32 bits in 32-bit code.
  static unsigned lowest_bit(Word bits) {
    Word lowest;
    asm("tzcnt %1, %0" : "=r"(lowest) : "r"(bits) : "cc");
    return static_cast<unsigned>(lowest);
  }
  static unsigned bit_count(Word bits) { return bit_count_builtin(bits); }
};

__attribute__((target("avx2,bmi"))) std::uint32_t* scan_avx2(const char* bytes, std::size_t size,
                                                             std::uint32_t* ends) {
  return scan_vector<Avx2>(bytes, size, ends);
}

bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0;
}
#endif

#ifdef READMEZK_AVX512
#define READMEZK_AVX512_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

struct Avx512 {
  READMEZK_AVX512_TARGET static std::uint64_t line_ends(const char* bytes) {
    const __m512i part = _mm512_loadu_si512(bytes);
    return _mm512_cmpeq_epi8_mask(_mm512_or_si512(part, _mm512_set1_epi8(kBit4)),
                                  _mm512_set1_epi8(kEndOfText)) |
           _mm512_cmpeq_epi8_mask(part, _mm512_set1_epi8(kCarriageReturn));
  }
  READMEZK_AVX512_TARGET static std::uint64_t carriage_returns(const char* bytes) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(bytes), _mm512_set1_epi8(kCarriageReturn));
  }
  static unsigned lowest_bit(Word bits) { return Avx2::lowest_bit(bits); }  // tzcnt
  static unsigned bit_count(Word bits) { return bit_count_builtin(bits); }
};

READMEZK_AVX512_TARGET std::uint32_t* scan_avx512(const char* bytes, std::size_t size,
                                                  std::uint32_t* ends) {
  return scan_vector<Avx512>(bytes, size, ends);
}

// Rewrites the `present` bytes of the part at bytes[in] to bytes[out]
// (out <= in): each CR that an LF follows is dropped, the other CRs become
// LFs. The byte after the part is looked at only where it is in the block,
// before the last part. Returns the number of bytes written.
template <bool kLastPart>
READMEZK_AVX512_TARGET inline unsigned rewrite_part(char* bytes, std::size_t in, std::size_t out,
                                                    std::uint64_t present, std::uint32_t*& ends) {
  const __m512i line_feeds = _mm512_set1_epi8(kLineFeed);
  const __m512i part = _mm512_maskz_loadu_epi8(present, bytes + in);
  // The part one byte on: its bit i tells byte i + 1.
  const std::uint64_t following = kLastPart ? present >> 1 : ~std::uint64_t{0};
  const __m512i next_bytes = _mm512_maskz_loadu_epi8(following, bytes + in + 1);
  const std::uint64_t crs = _mm512_cmpeq_epi8_mask(part, _mm512_set1_epi8(kCarriageReturn));
  const std::uint64_t dropped = _mm512_mask_cmpeq_epi8_mask(crs, next_bytes, line_feeds);
  const std::uint64_t kept = present & ~dropped;
  const __m512i packed =
      _mm512_maskz_compress_epi8(kept, _mm512_mask_mov_epi8(part, crs, line_feeds));
  const auto count = static_cast<unsigned>(_mm_popcnt_u64(kept));
  _mm512_mask_storeu_epi8(bytes + out, _bzhi_u64(~std::uint64_t{0}, count), packed);
  // The bytes after the kept ones are zeros: no line end.
  const std::uint64_t packed_ends = _mm512_cmpeq_epi8_mask(
      _mm512_or_si512(packed, _mm512_set1_epi8(kBit4)), _mm512_set1_epi8(kEndOfText));
  ends = take_bits(packed_ends, out, ends, Avx512::bit_count, Avx512::lowest_bit);
  return count;
}

READMEZK_AVX512_TARGET Rewritten rewrite_avx512(char* bytes, std::size_t size,
                                                std::uint32_t* ends) {
  std::size_t in = 0;
  // Until the first CR nothing moves: LF text is only scanned. From there
  // on every part is packed, as the bytes after a dropped CR move.
  for (; in + 64 < size && Avx512::carriage_returns(bytes + in) == 0; in += 64) {
    ends =
        take_bits(Avx512::line_ends(bytes + in), in, ends, Avx512::bit_count, Avx512::lowest_bit);
  }
  std::size_t out = in;
  for (; in + 64 < size; in += 64) {
    out += rewrite_part<false>(bytes, in, out, ~std::uint64_t{0}, ends);
  }
  if (in < size) {
    out += rewrite_part<true>(bytes, in, out, _bzhi_u64(~std::uint64_t{0}, size - in), ends);
  }
  return {ends, out};
}

bool processor_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0 &&
         __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("popcnt") != 0 &&
         processor_has_avx2();
}
#endif

#ifdef READMEZK_NEON
// NEON has no byte mask of its own: each byte found keeps its own bit of
// eight, and pairwise sums fold the 64 bytes into the eight bytes of the
// mask, in order.
struct Neon {
  // 0xFF for each of 16 bytes that ends a line, 0 for the others.
  static uint8x16_t line_ends_in_16(const char* bytes) {
    const uint8x16_t part = vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes));
    return vorrq_u8(vceqq_u8(vorrq_u8(part, vdupq_n_u8(kBit4)), vdupq_n_u8(kEndOfText)),
                    vceqq_u8(part, vdupq_n_u8(kCarriageReturn)));
  }
  static std::uint64_t line_ends(const char* bytes) {
    const uint8x16_t bit_of_byte = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t sums =
        vpaddq_u8(vpaddq_u8(vandq_u8(line_ends_in_16(bytes), bit_of_byte),
                            vandq_u8(line_ends_in_16(bytes + 16), bit_of_byte)),
                  vpaddq_u8(vandq_u8(line_ends_in_16(bytes + 32), bit_of_byte),
                            vandq_u8(line_ends_in_16(bytes + 48), bit_of_byte)));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
  }
  static unsigned lowest_bit(Word bits) { return lowest_bit_or_top(bits); }
  static unsigned bit_count(Word bits) { return bit_count_builtin(bits); }
};

std::uint32_t* scan_neon(const char* bytes, std::size_t size, std::uint32_t* ends) {
  return scan_vector<Neon>(bytes, size, ends);
}
#endif

bool every_processor() {
  return true;
}

// The table of the scans, slowest first.
constexpr Scan kBuiltScans[] = {
    {"byte", scan_bytewise, every_processor, nullptr},
#ifdef READMEZK_WORD_SCAN
    {"word", scan_word, every_processor, nullptr},
#endif
#ifdef READMEZK_X86_VECTORS
    {"sse2", scan_sse2, processor_has_sse2, nullptr},
    {"avx2", scan_avx2, processor_has_avx2, nullptr},
#endif
#ifdef READMEZK_AVX512
    {"avx512", scan_avx512, processor_has_avx512, rewrite_avx512},
#endif
#ifdef READMEZK_NEON
    {"neon", scan_neon, every_processor, nullptr},  // every arm64 processor has NEON
#endif
};

}  // namespace

ScanList built_scans() {
  return {kBuiltScans, sizeof kBuiltScans / sizeof kBuiltScans[0]};
}

const Scan& fastest_scan() {
  const Scan* fastest = kBuiltScans;
  for (const Scan& scan : kBuiltScans) {
    if (scan.processor_has()) {
      fastest = &scan;
    }
  }
  return *fastest;
}

}  // namespace readme
