// Finding the line-ending bytes of a block: the one part of the program
// that differs by processor (with the one fact about copying below).
#pragma once

#include <cstddef>
#include <cstdint>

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

// A way to scan. Every way finds the same bytes: "byte" looks at one byte a
// step, "word" at a machine word (8 or 4 bytes) and the vector ones ("sse2",
// "avx2", "neon") at 64.
struct Scan {
  const char* name;
  ScanFunction function;
  bool (*processor_has)();  // whether this processor can scan that way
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

// Whether the processor reads and writes words at any address inline and
// fast. Where not (armel, RISC-V, MIPS), the compiler turns a fixed-size
// copy of unaligned bytes into a call into the C library, and the program
// copies in pieces it moves itself.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__s390x__) || \
    defined(__powerpc64__) || defined(__ARM_FEATURE_UNALIGNED)
constexpr bool kFastUnalignedCopy = true;
#else
constexpr bool kFastUnalignedCopy = false;
#endif

}  // namespace readme
