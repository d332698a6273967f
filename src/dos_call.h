// An MS-DOS service call (INT 21h), for the DOS system layer and the DOS
// test launcher. DOS takes near pointers: offsets in the program's one
// segment.
#pragma once

#include <cstdint>

namespace readme::dos {

// DOS's answer: the carry flag set on failure, with an error code in AX.
struct Result {
  std::uint16_t ax;
  std::uint16_t cx;
  std::uint16_t dx;
  bool failed;
};

// A call that takes AX, BX, CX and DX.
inline Result call(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "+c"(cx), "+d"(dx), "=@ccc"(failed), "+b"(bx) : : "memory");
  return {ax, cx, dx, failed};
}

// A call that takes AX and BX only; CX and DX are left as they are.
inline Result call(std::uint16_t ax, std::uint16_t bx) {
  bool failed;
  std::uint16_t cx;
  std::uint16_t dx;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx), "=@ccc"(failed), "+b"(bx) : : "memory");
  return {ax, cx, dx, failed};
}

inline std::uint16_t near(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace readme::dos
