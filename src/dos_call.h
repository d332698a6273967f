// An MS-DOS service call (INT 21h), for the DOS system layer and the DOS
// test launcher. DOS takes near pointers: offsets in the program's one
// segment.
#pragma once

#include <cstdint>

namespace readme::dos {

// DOS's answer: the carry flag set on failure, with an error code in AX.
struct Result {
  bool failed;
  std::uint16_t ax;
  std::uint16_t cx;
  std::uint16_t dx;
};

inline Result call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                   std::uint16_t dx = 0) {
  Result result;
  asm volatile("int $0x21"
               : "=a"(result.ax), "=c"(result.cx), "=d"(result.dx), "=@ccc"(result.failed), "+b"(bx)
               : "a"(ax), "c"(cx), "d"(dx)
               : "memory");
  return result;
}

inline std::uint16_t near(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace readme::dos
