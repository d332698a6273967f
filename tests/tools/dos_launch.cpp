// DOS test launcher: LAUNCH ERRFILE STATUSFILE PROGRAM [ARGS]
// Points standard error at ERRFILE (DOSBox's shell cannot redirect it),
// runs PROGRAM with ARGS, and writes PROGRAM's exit status to STATUSFILE in
// decimal; it ends with that status too. Built like readme.com.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos_call.h"

extern "C" {
std::uint32_t launch_saved_esp;  // EXEC may leave the stack registers changed
}

namespace {

constexpr std::uintptr_t kCommandTail = 0x80;  // in the PSP: length, text, CR
constexpr std::size_t kLongestWord = 64;

using readme::dos::near;
using DosResult = readme::dos::Result;

DosResult dos(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, const void* dx) {
  return readme::dos::call(ax, bx, cx, near(dx));
}

std::uint16_t code_segment() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

[[noreturn]] void give_up(const char* why) {
  dos(0x4000, 1, static_cast<std::uint16_t>(std::strlen(why)), why);
  std::_Exit(255);
}

// The next word of `text` from `at`, copied to `word` as ASCIIZ.
const char* next_word(const char* at, const char* end, char (&word)[kLongestWord]) {
  while (at < end && *at == ' ') {
    ++at;
  }
  std::size_t size = 0;
  while (at < end && *at != ' ' && size + 1 < sizeof word) {
    word[size++] = *at++;
  }
  word[size] = '\0';
  return at;
}

std::uint16_t create(const char* name) {
  const DosResult created = dos(0x3C00, 0, 0, name);
  if (created.failed) {
    give_up("launch: cannot create a file\r\n");
  }
  return created.ax;
}

#pragma pack(push, 1)
struct ExecBlock {
  std::uint16_t environment;  // 0: the launcher's own
  std::uint16_t tail_offset;
  std::uint16_t tail_segment;
  std::uint16_t fcb1_offset;
  std::uint16_t fcb1_segment;
  std::uint16_t fcb2_offset;
  std::uint16_t fcb2_segment;
};
#pragma pack(pop)

// Runs `program` (ASCIIZ) with `tail` (length, text, CR); true if it ran.
bool execute(const char* program, const char* tail) {
  const std::uint16_t segment = code_segment();
  ExecBlock block = {0,       static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(tail)),
                     segment, 0x5C,
                     segment, 0x6C,
                     segment};
  std::uint16_t ax = 0x4B00;
  std::uint16_t failed = 0;
  std::uint16_t bx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&block));
  asm volatile(
      "pushl %%ebp\n\t"
      "movl %%esp, launch_saved_esp\n\t"
      "int $0x21\n\t"
      "setc %%bl\n\t"
      "movw %%cs, %%cx\n\t"
      "movw %%cx, %%ds\n\t"
      "movw %%cx, %%es\n\t"
      "movw %%cx, %%ss\n\t"
      "movl launch_saved_esp, %%esp\n\t"
      "popl %%ebp\n\t"
      "movzbw %%bl, %%bx"
      : "+a"(ax), "+b"(bx)
      : "d"(static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(program)))
      : "ecx", "esi", "edi", "memory", "cc");
  failed = bx;
  return failed == 0;
}

}  // namespace

int main() {
  const char* tail;
  asm("" : "=r"(tail) : "0"(kCommandTail));  // an address in the PSP, not a null pointer
  const char* const end = tail + 1 + static_cast<unsigned char>(tail[0]);
  char error_file[kLongestWord];
  char status_file[kLongestWord];
  char program[kLongestWord];
  const char* at = next_word(tail + 1, end, error_file);
  at = next_word(at, end, status_file);
  at = next_word(at, end, program);
  if (program[0] == '\0') {
    give_up("usage: LAUNCH ERRFILE STATUSFILE PROGRAM [ARGS]\r\n");
  }
  char program_tail[128];
  const std::size_t size = static_cast<std::size_t>(end - at);
  program_tail[0] = static_cast<char>(size);
  std::memcpy(program_tail + 1, at, size);
  program_tail[1 + size] = '\r';

  // A .COM program holds all free memory: give back all but its segment.
  // ES is the PSP's segment, as DOS left it.
  asm volatile("int $0x21" : : "a"(0x4A00), "b"(0x1000) : "memory", "cc");

  const std::uint16_t errors = create(error_file);
  dos(0x4600, errors, 2, nullptr);  // handle 2 is now ERRFILE
  dos(0x3E00, errors, 0, nullptr);
  if (!execute(program, program_tail)) {
    give_up("launch: cannot run the program\r\n");
  }
  const std::uint16_t status = dos(0x4D00, 0, 0, nullptr).ax & 0xFF;

  char digits[4];
  std::size_t count = 0;
  for (std::uint16_t rest = status;; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
    if (rest < 10) {
      break;
    }
  }
  char text[4];
  for (std::size_t i = 0; i < count; ++i) {
    text[i] = digits[count - 1 - i];
  }
  const std::uint16_t status_handle = create(status_file);
  dos(0x4000, status_handle, static_cast<std::uint16_t>(count), text);
  dos(0x3E00, status_handle, 0, nullptr);
  std::_Exit(status);
}
