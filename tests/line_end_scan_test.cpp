// The scans of line ends: the one this processor should take is taken,
// and every one it has is said to be available, so that the tests, which
// try each scan said to be available, try them all; and every scan finds
// the bytes the bytewise one finds. And the copy in aligned words, which
// the screen takes where unaligned words are slow, tried on every build.
#include "line_end_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace readme {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Asked of the processor here, not as the program asks it: SSE2 in
// CPUID 1's EDX; AVX2 and BMI1 in CPUID 7's EBX, with the AVX registers
// saved by the system (OSXSAVE, then XCR0's SSE and AVX bits).
bool processor_has_sse2() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}

// Whether the system saves the registers of XCR0's `state` bits: OSXSAVE
// in CPUID 1's ECX, then XCR0 itself.
bool system_saves(unsigned state) {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
    return false;
  }
  unsigned saved_low = 0;
  unsigned saved_high = 0;
  __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
  return (saved_low & state) == state;
}

bool processor_has_avx2() {
  constexpr unsigned kSseAndAvxState = 0x6;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return system_saves(kSseAndAvxState) && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
         (ebx & bit_AVX2) != 0 && (ebx & bit_BMI) != 0;
}

// AVX-512 BW and VBMI2 with BMI2 and POPCNT, and the mask and vector
// registers saved by the system (XCR0's opmask, ZMM_Hi256 and Hi16_ZMM
// bits, with AVX's).
bool processor_has_avx512() {
  constexpr unsigned kAvx512State = 0xE6;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return processor_has_avx2() && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
         (ecx & bit_POPCNT) != 0 && system_saves(kAvx512State) &&
         __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX512BW) != 0 &&
         (ebx & bit_BMI2) != 0 && (ecx & bit_AVX512VBMI2) != 0;
}
#endif

// The scans this build should find on this processor, slowest first.
std::vector<std::string> scans_expected() {
  std::vector<std::string> scans = {"byte", "word"};
#if defined(__x86_64__) || defined(__i386__)
  constexpr bool kEveryProcessorHasSse2 = sizeof(void*) == 8;  // x86-64
  if (kEveryProcessorHasSse2 || processor_has_sse2()) {
    scans.emplace_back("sse2");
  }
  if (processor_has_avx2()) {
    scans.emplace_back("avx2");
  }
  if (sizeof(void*) == 8 && processor_has_avx512()) {  // built for x86-64 only
    scans.emplace_back("avx512");
  }
#elif defined(__aarch64__)
  scans.emplace_back("neon");  // every arm64 processor has it
#endif
  return scans;
}

// The scans the table holds that this processor has, slowest first.
std::vector<Scan> scans_available() {
  std::vector<Scan> scans;
  for (const Scan& scan : built_scans()) {
    if (scan.processor_has()) {
      scans.push_back(scan);
    }
  }
  return scans;
}

TEST(LineEndScan, EveryScanTheProcessorHasIsAvailable) {
  std::vector<std::string> available;
  for (const Scan& scan : scans_available()) {
    available.emplace_back(scan.name);
  }
  EXPECT_EQ(available, scans_expected());
}

TEST(LineEndScan, TheFastestScanTheProcessorHasIsTaken) {
  EXPECT_EQ(fastest_scan().name, scans_expected().back());
}

// The offsets `scan` finds in `bytes`; it must write nothing past the
// offsets it may write ahead.
std::vector<std::uint32_t> ends_found(const Scan& scan, std::string_view bytes) {
  constexpr std::uint32_t kUntouched = 0xDEADBEEF;
  std::vector<std::uint32_t> ends(bytes.size() + kEndsWrittenAhead + 8, kUntouched);
  const std::uint32_t* const end = scan.function(bytes.data(), bytes.size(), ends.data());
  const auto found = static_cast<std::size_t>(end - ends.data());
  EXPECT_LE(found, bytes.size());
  for (std::size_t i = found + kEndsWrittenAhead; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i], kUntouched) << "written at " << i << ", " << found << " found";
  }
  ends.resize(found);
  return ends;
}

// Every scan finds what the bytewise one finds, in blocks of random bytes
// (mostly text, with control bytes, 8-bit bytes and line ends among them)
// at every alignment and of sizes on both sides of a word's and a vector
// step's edge; and with a line end at every offset of a block of bytes
// that are no line end but close to one.
TEST(LineEndScan, EveryScanFindsWhatTheBytewiseOneFinds) {
  const char kNear[] = {'\0',   '\t',   '\x0B', '\x0C', '\x0E', '\x1B', '\x1F', '\x2A',
                        '\x8A', '\x8D', '\x9A', '\xAA', '\xFA', '\xFF', ' ',    'x'};
  const char kEnds[] = {'\n', '\r', '\x1A'};
  std::mt19937 random(21);
  std::string storage(512, '\0');
  const Scan& bytewise = *built_scans().begin();  // the first row
  for (const Scan& scan : scans_available()) {
    for (int round = 0; round < 3000; ++round) {
      const std::size_t start = random() % 16;
      const std::size_t size = random() % (storage.size() - start);
      const unsigned density = 1 + random() % 40;
      for (char& byte : storage) {
        const unsigned roll = random() % density;
        byte = roll == 0   ? kEnds[random() % 3]
               : roll == 1 ? kNear[random() % sizeof kNear]
                           : static_cast<char>(0x20 + random() % 0x60);
      }
      const std::string_view block(storage.data() + start, size);
      ASSERT_EQ(ends_found(scan, block), ends_found(bytewise, block))
          << "scan " << scan.name << ", " << size << " bytes at " << start;
    }
    for (const char filler : kNear) {
      for (std::size_t start = 0; start < 8; ++start) {
        for (const std::size_t size : {7, 8, 9, 63, 64, 65, 130}) {
          for (std::size_t at = 0; at < size; ++at) {
            std::string text(start + size, filler);
            text[start + at] = kEnds[at % 3];
            const std::string_view block = std::string_view(text).substr(start);
            ASSERT_EQ(ends_found(scan, block), (std::vector<std::uint32_t>{std::uint32_t(at)}))
                << "scan " << scan.name << ", " << int{filler} << " around "
                << int{text[start + at]} << " at " << at << " of " << size << ", from " << start;
          }
        }
      }
    }
  }
}

// What a rewriting scan should make of `bytes`: the text with every CR LF
// and every other CR made an LF, and the offsets of its LFs and Ctrl-Zs.
struct RewrittenText {
  std::string text;
  std::vector<std::uint32_t> ends;
  bool operator==(const RewrittenText& other) const {
    return text == other.text && ends == other.ends;
  }
};
RewrittenText rewritten_as_it_should_be(std::string_view bytes) {
  RewrittenText rewritten;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    }
    const char byte = bytes[i] == '\r' ? '\n' : bytes[i];
    if (byte == '\n' || byte == '\x1A') {
      rewritten.ends.push_back(static_cast<std::uint32_t>(rewritten.text.size()));
    }
    rewritten.text.push_back(byte);
  }
  return rewritten;
}

// What `scan` makes of `bytes` at `start` bytes into an aligned buffer; it
// must write no byte past them and no offset past those it may write ahead.
// The memory around them holds LFs, as a block's memory after its end may
// (bytes of a longer block read before): a CR last is no CR LF for that.
RewrittenText rewritten_by(const Scan& scan, std::string_view bytes, std::size_t start) {
  constexpr char kUnwritten = '\n';
  constexpr std::uint32_t kUntouched = 0xDEADBEEF;
  std::vector<std::uint64_t> storage((start + bytes.size()) / 8 + 16);
  char* const memory = reinterpret_cast<char*>(storage.data());
  const std::size_t room = storage.size() * 8;
  std::fill(memory, memory + room, kUnwritten);
  std::copy(bytes.begin(), bytes.end(), memory + start);
  std::vector<std::uint32_t> ends(bytes.size() + kEndsWrittenAhead + 8, kUntouched);
  const Rewritten result = scan.rewrite(memory + start, bytes.size(), ends.data());
  const auto found = static_cast<std::size_t>(result.ends_end - ends.data());
  EXPECT_LE(result.size, bytes.size());
  EXPECT_EQ(std::string_view(memory, start), std::string(start, kUnwritten));
  const std::size_t after = start + bytes.size();
  EXPECT_EQ(std::string_view(memory + after, room - after), std::string(room - after, kUnwritten));
  for (std::size_t i = found + kEndsWrittenAhead; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i], kUntouched) << "written at " << i << ", " << found << " found";
  }
  ends.resize(found);
  return {std::string(memory + start, result.size), ends};
}

// Every rewriting scan rewrites random blocks as it should, at every
// alignment and around each vector step's edge; and a CR LF, a lone CR and
// a CR before the last byte at every offset of blocks up to three steps.
TEST(LineEndScan, EveryRewritingScanMakesEveryLineEndAnLf) {
  const char kBytes[] = {'\n', '\r', '\x1A', '\0', '\x0D' + 0x10, '\x8D', '\x8A', 'x'};
  std::mt19937 random(32);
  for (const Scan& scan : scans_available()) {
    if (scan.rewrite == nullptr) {
      continue;
    }
    for (int round = 0; round < 4000; ++round) {
      const std::size_t start = random() % 64;
      const std::size_t size = round < 400 ? round % 200 : random() % 1000;
      const unsigned density = 1 + random() % 30;
      std::string block(size, ' ');
      for (char& byte : block) {
        byte = random() % density == 0 ? kBytes[random() % sizeof kBytes]
                                       : static_cast<char>(0x20 + random() % 0x60);
      }
      ASSERT_EQ(rewritten_by(scan, block, start), rewritten_as_it_should_be(block))
          << "scan " << scan.name << ", " << size << " bytes at " << start;
    }
    for (std::size_t size = 1; size <= 192; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        for (const char* end : {"\r\n", "\r", "\r\r\n", "\n\r"}) {
          std::string block(size, 'x');
          block.replace(at, std::string_view(end).size(), end);
          block.resize(size);
          ASSERT_EQ(rewritten_by(scan, block, at % 8), rewritten_as_it_should_be(block))
              << "scan " << scan.name << ", " << end[1] + 0 << " at " << at << " of " << size;
        }
      }
    }
  }
}

// Every start of source and destination in a word, and every size of a
// short line: the bytes are copied, the destination's bytes before the
// copy stay, and nothing is written past the word after the copy's end.
TEST(AlignedWordCopy, CopiesTheBytesAndKeepsTheOnesAround) {
  constexpr std::size_t kWord = sizeof(std::uintptr_t);
  constexpr std::size_t kMostBytes = 96;
  constexpr std::size_t kRoom = 2 * kWord + kMostBytes + kWord + kAlignedCopyOverrun;
  alignas(16) char from[kRoom];
  alignas(16) char to[kRoom];
  for (std::size_t i = 0; i < kRoom; ++i) {
    from[i] = static_cast<char>(i * 7 + 1);
  }
  constexpr char kUnwritten = '\xEE';
  for (std::size_t from_start = kWord; from_start < 3 * kWord; ++from_start) {
    for (std::size_t to_start = kWord; to_start < 3 * kWord; ++to_start) {
      for (std::size_t size = 0; size <= kMostBytes; ++size) {
        std::fill(std::begin(to), std::end(to), kUnwritten);
        copy_in_aligned_words(to + to_start, from + from_start, size);
        const std::string context = "from " + std::to_string(from_start) + " to " +
                                    std::to_string(to_start) + ", " + std::to_string(size) +
                                    " bytes";
        ASSERT_EQ(std::string_view(to + to_start, size), std::string_view(from + from_start, size))
            << context;
        ASSERT_EQ(std::string_view(to, to_start), std::string(to_start, kUnwritten)) << context;
        const std::size_t after = to_start + size + kAlignedCopyOverrun;
        ASSERT_EQ(std::string_view(to + after, kRoom - after),
                  std::string(kRoom - after, kUnwritten))
            << context;
      }
    }
  }
}

}  // namespace
}  // namespace readme
