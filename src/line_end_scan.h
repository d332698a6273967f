// Finding the line-ending bytes of a block: the one part of the program
// that differs by processor (with how a short line is copied, below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace readme {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z

// A scan writes the offsets of the line-ending bytes (LF, CR, Ctrl-Z) of
// bytes[0, size) to `ends`, in order, and returns the end of what it found.
// It may write up to kEndsWrittenAhead offsets past that end: `ends` has
// room for size + kEndsWrittenAhead of them.
constexpr std::size_t kEndsWrittenAhead = 4;
using ScanFunction = std::uint32_t* (*)(const char* bytes, std::size_t size, std::uint32_t* ends);

// A rewriting scan also makes every line end of bytes[0, size) one LF, in
// place: a CR LF becomes an LF, and so does a lone CR (one at the last byte
// too: whether an LF follows it is for the next block to tell). The text
// after a Ctrl-Z is rewritten as well, as nothing of it is shown. It writes
// the offsets of the LFs and Ctrl-Zs of the rewritten text to `ends`, as a
// scan does, and returns their end with the rewritten size. Every byte it
// writes lies in bytes[0, size).
struct Rewritten {
  std::uint32_t* ends_end;
  std::size_t size;
};
using RewriteFunction = Rewritten (*)(char* bytes, std::size_t size, std::uint32_t* ends);

// A way to scan. Every way finds the same bytes: "byte" looks at one byte a
// step, "word" at a machine word (8 or 4 bytes) and the vector ones ("sse2",
// "avx2", "neon", "avx512") at 64. Where a way can rewrite the line ends
// faster than the screen can copy the lines whose ends are not its own, it
// has a rewriting scan: lines ended by CR LF then leave from the block as
// lines ended by LF do.
struct Scan {
  const char* name;
  ScanFunction function;
  bool (*processor_has)();  // whether this processor can scan that way
  RewriteFunction rewrite;  // nullptr where it has none
};

// The scans this build holds, slowest first: the rows of one table, from
// which the choice, the tests and the benchmark all take them.
struct ScanList {
  const Scan* first;
  std::size_t size;
  [[nodiscard]] const Scan* begin() const { return first; }
  [[nodiscard]] const Scan* end() const { return first + size; }
};
ScanList built_scans();

// The fastest scan the processor has: the last one built that it has.
const Scan& fastest_scan();

// How the screen copies a short line (Screen::copy_short_line()), by what
// the processor's unaligned loads and stores cost:
// - kFixedPieces: three fixed pieces of 32 bytes, bytes after the line
//   included, where words at any address are read and written inline and
//   fast (arm64 moves a piece in two instructions; the DOS program keeps
//   its `rep movsl`);
// - kThirdPieceIfLong: the same, with the third piece only for a line of
//   more than 64 bytes, on x86, where a piece takes four instructions, or
//   16 in 32-bit code without SSE2;
// - kPiecesNeeded: as many of those pieces as the line needs, on 32-bit ARM,
//   where a piece is 8 loads and 8 stores (on 32-bit x86 that loop took
//   registers the routine's loop needs);
// - kUnalignedPairs: 8-byte pieces, a vector to the compiler, on MIPS, whose
//   loads and stores at any address take two instructions a word;
// - kAlignedWords: copy_in_aligned_words() below, where an unaligned word is
//   moved byte by byte (armel, RISC-V), and a fixed-size copy of unaligned
//   bytes would be a call into the C library.
enum class ShortLineCopy {
  kFixedPieces,
  kThirdPieceIfLong,
  kPiecesNeeded,
  kUnalignedPairs,
  kAlignedWords
};
#if defined(__arm__) && defined(__ARM_FEATURE_UNALIGNED)
constexpr ShortLineCopy kShortLineCopy = ShortLineCopy::kPiecesNeeded;
#elif (defined(__x86_64__) || defined(__i386__)) && __STDC_HOSTED__
constexpr ShortLineCopy kShortLineCopy = ShortLineCopy::kThirdPieceIfLong;
#elif defined(__i386__) || defined(__aarch64__) || defined(__s390x__) || defined(__powerpc64__)
constexpr ShortLineCopy kShortLineCopy = ShortLineCopy::kFixedPieces;
#elif defined(__mips__)
constexpr ShortLineCopy kShortLineCopy = ShortLineCopy::kUnalignedPairs;
#else
constexpr ShortLineCopy kShortLineCopy = ShortLineCopy::kAlignedWords;
#endif

// Copies `size` bytes from `from` to `to` (not overlapping) reading and
// writing aligned words only, as memmove does: each word of `to` is made of
// the two words of `from` it straddles, shifted. Where unaligned words are
// slow, the compiler moves them byte by byte. The bytes of `to`'s first word
// before `to` stay as they are; up to kAlignedCopyOverrun bytes after the
// copy's end are written, and the words that hold `from`'s bytes and the one
// after them are read: the memory on either side must be in the buffer
// (sys::allocate_buffer() and realloc hand out memory aligned to a word).
namespace aligned_words {
using Word = std::uintptr_t;
inline Word first_byte_lowest(Word word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof word == 8) {
    return __builtin_bswap64(word);
  } else {
    return __builtin_bswap32(word);
  }
#else
  return word;
#endif
}
inline Word load_aligned(const char* bytes) {
  Word word;
  std::memcpy(&word, __builtin_assume_aligned(bytes, sizeof word), sizeof word);
  return first_byte_lowest(word);
}
inline void store_aligned(char* bytes, Word word) {
  word = first_byte_lowest(word);
  std::memcpy(__builtin_assume_aligned(bytes, sizeof word), &word, sizeof word);
}
inline void copy_in_aligned_words(char* to, const char* from, std::size_t size) {
  constexpr std::size_t kWord = sizeof(Word);
  const std::size_t from_skew = reinterpret_cast<std::uintptr_t>(from) % kWord;
  const std::size_t to_skew = reinterpret_cast<std::uintptr_t>(to) % kWord;
  const char* in = from - from_skew;
  char* out = to - to_skew;
  const char* const end = to + size;
  const Word kept = (Word{1} << 8 * to_skew) - 1;  // the bytes of `to`'s first word that stay
  if (from_skew == to_skew) {
    store_aligned(out, (load_aligned(out) & kept) | (load_aligned(in) & ~kept));
    while ((out += kWord) < end) {
      store_aligned(out, load_aligned(in += kWord));
    }
    return;
  }
  // A byte of a word of `from` moves `shift` bytes up into a word of `to`,
  // or into the next one.
  const std::size_t shift = (to_skew + kWord - from_skew) % kWord;
  const auto up = static_cast<unsigned>(8 * shift);
  const auto down = static_cast<unsigned>(8 * (kWord - shift));
  // Where `from` starts further into its word than `to`, `to`'s first word
  // takes the top of `from`'s first word and the bottom of its second.
  Word before = 0;
  if (from_skew > to_skew) {
    before = load_aligned(in);
    in += kWord;
  }
  Word word = load_aligned(in);
  store_aligned(out, (load_aligned(out) & kept) | ((word << up | before >> down) & ~kept));
  while ((out += kWord) < end) {
    before = word;
    word = load_aligned(in += kWord);
    store_aligned(out, word << up | before >> down);
  }
}
}  // namespace aligned_words
using aligned_words::copy_in_aligned_words;
constexpr std::size_t kAlignedCopyOverrun = sizeof(aligned_words::Word);

}  // namespace readme
