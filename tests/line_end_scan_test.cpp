// The scans of line ends: the one this processor should take is taken,
// and every one it has is said to be available, so that the splitter's
// tests, which try each scan said to be available, try them all.
#include "line_end_scan.h"

#include <gtest/gtest.h>

#include <string>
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

bool processor_has_avx2() {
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
  constexpr unsigned kSseAndAvxState = 0x6;
  if ((saved_low & kSseAndAvxState) != kSseAndAvxState) {
    return false;
  }
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0 &&
         (ebx & bit_BMI) != 0;
}
#endif

// The scans this build should find on this processor, slowest first.
std::vector<std::string> scans_expected() {
  std::vector<std::string> scans = {"plain", "word"};
#if defined(__x86_64__) || defined(__i386__)
  constexpr bool kEveryProcessorHasSse2 = sizeof(void*) == 8;  // x86-64
  if (kEveryProcessorHasSse2 || processor_has_sse2()) {
    scans.emplace_back("sse2");
  }
  if (processor_has_avx2()) {
    scans.emplace_back("avx2");
  }
#elif defined(__aarch64__)
  scans.emplace_back("neon");  // every arm64 processor has it
#endif
  return scans;
}

TEST(LineEndScan, EveryScanTheProcessorHasIsAvailable) {
  std::vector<std::string> available;
  for (const Scan scan : kScans) {
    if (scan_available(scan)) {
      available.emplace_back(scan_name(scan));
    }
  }
  EXPECT_EQ(available, scans_expected());
}

TEST(LineEndScan, TheFastestScanTheProcessorHasIsTaken) {
  EXPECT_EQ(scan_name(fastest_scan()), scans_expected().back());
}

}  // namespace
}  // namespace readme
