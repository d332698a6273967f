// What a .COM program needs beside the system services: its start, and the
// few C library functions the program and the compiler use. Built only for
// MS-DOS, where there is no C library to link.
//
// Memory: the segment holds, in order, the PSP (256 bytes), the program,
// its data, the heap and the stack, each at the place cmake/dos.ld gives.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "failure.h"
#include "show_readme.h"
#include "system.h"

extern "C" {
// From the linker script. The deepest the program goes into its stack,
// which lies above the heap, is a message being written: well under 1 KiB.
extern char __heap_start[];
extern char __heap_end[];
int main();
}

namespace {

constexpr std::string_view kNoMemory = "Cannot allocate memory";
constexpr std::string_view kNeeds386 = "Needs a 386 or later processor";

// A message of the start's, worded as fail() words them and ended as the
// screen's lines are, with its size first, for the start's 8086 part to
// write in one call.
constexpr std::string_view kLineEnd = readme::sys::kScreenLineEnd;
constexpr std::size_t message_size(std::string_view reason) {
  return readme::kProgramName.size() + 2 + readme::routine::kReadmeName.size() + 2 + reason.size() +
         kLineEnd.size();
}

template <std::size_t Size>
struct StartMessage {
  std::uint16_t size;
  char text[Size];
};

template <std::size_t Size>
constexpr StartMessage<Size> start_message(std::string_view reason) {
  StartMessage<Size> message{Size, {}};
  std::size_t at = 0;
  for (const std::string_view part :
       {readme::kProgramName, std::string_view(": "), readme::routine::kReadmeName,
        std::string_view(": "), reason, kLineEnd}) {
    for (const char c : part) {
      message.text[at++] = c;
    }
  }
  return message;
}

}  // namespace

extern "C" {
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
[[gnu::used]] extern const StartMessage<message_size(kNeeds386)> start_below_386_message =
    start_message<message_size(kNeeds386)>(kNeeds386);
[[gnu::used]] extern const StartMessage<message_size(kNoMemory)> start_memory_message =
    start_message<message_size(kNoMemory)>(kNoMemory);
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
}

// The start, in two parts. The first runs on any x86 processor, so it holds
// 8086 instructions only (no 32-bit operands or addresses, no 186 forms):
// it checks that the processor is a 386 or later and that DOS gave the
// program the memory up to its stack's top, and where either is lacking it writes why to
// standard error and ends with status 1. An 8086 or 186 keeps FLAGS bits
// 12 to 15 set whatever is written to them, a 286 in real mode keeps them
// clear; a 386 lets the program set some of them. The linker script marks
// where this part ends, for the test that checks its instructions.
//
// The second part gives DOS back the program's copy of the environment,
// which it never reads (its segment is at 2Ch in the PSP; the memory lies
// below the program's own block, so this does not make that any larger),
// moves the stack to its top, with the upper halves of the 32-bit registers
// clear as the compiler expects, clears .bss and runs main().
asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  pushfw
  popw %ax
  movw %ax, %cx
  andw $0x0FFF, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  andw $0xF000, %ax
  cmpw $0xF000, %ax
  je .Lbelow_386
  movw %cx, %ax
  orw $0xF000, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  pushw %cx
  popfw
  testw $0xF000, %ax
  jz .Lbelow_386
  movw %cs, %bx
  movw 2, %ax
  subw %bx, %ax
  cmpw $__memory_paragraphs, %ax
  jb .Lshort_of_memory
  jmp .Lstart_on_386
.Lbelow_386:
  movw $start_below_386_message, %bx
  jmp .Lrefuse
.Lshort_of_memory:
  movw $start_memory_message, %bx
.Lrefuse:
  movw (%bx), %cx
  leaw 2(%bx), %dx
  movw $2, %bx
  movb $0x40, %ah
  int $0x21
  movw $0x4C01, %ax
  int $0x21

  .section .text.start_386, "ax"
.Lstart_on_386:
  movw 0x2C, %es
  movb $0x49, %ah
  int $0x21
  pushw %ds
  popw %es
  movl $__stack_top, %esp
  xorl %ebp, %ebp
  cld
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  calll main
  movb $0x4C, %ah
  int $0x21

  .code16gcc
  .popsection
)");

// The heap: blocks are taken from the bottom up, each after a word holding
// its size. The program allocates a few buffers and then grows one line
// buffer, the last block, which therefore grows in place; a freed last
// block is given back, others are not, as the program ends soon after.
namespace {

struct Heap {
  char* top = __heap_start;
  char* last = nullptr;
};

Heap heap;  // the C library's state: malloc() takes no other

constexpr std::size_t kHeader = sizeof(std::size_t);

std::size_t rounded(std::size_t size) {
  return (size + kHeader - 1) / kHeader * kHeader;
}

char* heap_end() {
  return __heap_end;
}

std::size_t& size_of(void* block) {
  return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader);
}

}  // namespace

extern "C" {

// The compiler calls these for copies and comparisons of its own, after
// link-time optimisation may have dropped them: `used` keeps them. Copies
// and fills move four bytes a step with the string instructions, then the
// last one to three; SI, DI and CX address the segment, as DS = ES here and
// the direction flag is clear.
__attribute__((used)) void* memcpy(void* to, const void* from, std::size_t size) {
  void* out = to;
  std::size_t dwords = size / 4;
  std::size_t bytes = size % 4;
  asm volatile("rep movsl" : "+D"(out), "+S"(from), "+c"(dwords) : : "memory");
  asm volatile("rep movsb" : "+D"(out), "+S"(from), "+c"(bytes) : : "memory");
  return to;
}

__attribute__((used)) void* memset(void* to, int value, std::size_t size) {
  void* out = to;
  std::size_t dwords = size / 4;
  std::size_t bytes = size % 4;
  const std::uint32_t pattern = static_cast<unsigned char>(value) * 0x01010101U;
  asm volatile("rep stosl" : "+D"(out), "+c"(dwords) : "a"(pattern) : "memory");
  asm volatile("rep stosb" : "+D"(out), "+c"(bytes) : "a"(pattern) : "memory");
  return to;
}

__attribute__((used)) int memcmp(const void* a, const void* b, std::size_t size) {
  const auto* left = static_cast<const unsigned char*>(a);
  const auto* right = static_cast<const unsigned char*>(b);
  for (; size > 0; --size, ++left, ++right) {
    if (*left != *right) {
      return *left < *right ? -1 : 1;
    }
  }
  return 0;
}

__attribute__((used)) std::size_t strlen(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') {
    ++size;
  }
  return size;
}

// The reasons for the errors the DOS services report, worded as elsewhere.
char* strerror(int error) {
  const char* reason = "Unknown error";
  switch (error) {
    case ENOENT:
      reason = "No such file or directory";
      break;
    case EIO:
      reason = "Input/output error";
      break;
    case EBADF:
      reason = "Bad file descriptor";
      break;
    case ENOMEM:
      reason = kNoMemory.data();  // the start's own, too
      break;
    case EACCES:
      reason = "Permission denied";
      break;
    case ENODEV:
      reason = "No such device";
      break;
    case EISDIR:
      reason = "Is a directory";
      break;
    case EMFILE:
      reason = "Too many open files";
      break;
    case ENOSPC:
      reason = "No space left on device";
      break;
    case EROFS:
      reason = "Read-only file system";
      break;
    case ENAMETOOLONG:
      reason = "File name too long";
      break;
    default:
      break;
  }
  return const_cast<char*>(reason);
}

void _Exit(int status) {
  asm volatile("int $0x21" : : "a"(0x4C00 | (status & 0xFF)));
  __builtin_unreachable();
}

void* malloc(std::size_t size) {
  const std::size_t room = static_cast<std::size_t>(heap_end() - heap.top);
  if (size > room || rounded(size) + kHeader > room) {
    return nullptr;
  }
  char* const block = heap.top + kHeader;
  size_of(block) = size;
  heap.top = block + rounded(size);
  heap.last = block;
  return block;
}

void free(void* block) {
  if (block != nullptr && block == heap.last) {
    heap.top = static_cast<char*>(block) - kHeader;
    heap.last = nullptr;
  }
}

void* realloc(void* block, std::size_t size) {
  if (block == nullptr) {
    return malloc(size);
  }
  if (block == heap.last) {
    const std::size_t room = static_cast<std::size_t>(heap_end() - static_cast<char*>(block));
    if (size > room || rounded(size) > room) {
      return nullptr;
    }
    size_of(block) = size;
    heap.top = static_cast<char*>(block) + rounded(size);
    return block;
  }
  void* const moved = malloc(size);
  if (moved != nullptr) {
    const std::size_t old_size = size_of(block);
    memcpy(moved, block, old_size < size ? old_size : size);
  }
  return moved;
}

}  // extern "C"
