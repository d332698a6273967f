// step_loop KIND N: runs N times a loop of a known number of instructions
// (x86-64 only), for step_count's test: count(2N) - count(N) is N times
// the loop's instructions, what the program does before and after it
// taken away. KIND: `plain`, 3 instructions a turn; `syscall`, 4, one of
// them a system call; `rep`, one `rep movsb` moving N bytes (at most 1 MiB),
// one step a byte. Prints N. Exit status 77 where the processor is not x86-64.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__x86_64__)
void plain_loop(unsigned long turns) {
  unsigned long sum = 0;
  asm volatile("1: inc %0\n\tdec %1\n\tjnz 1b" : "+r"(sum), "+r"(turns) : : "cc");
}

void syscall_loop(unsigned long turns) {
  asm volatile("1: mov $39, %%eax\n\tsyscall\n\tdec %0\n\tjnz 1b"  // 39: getpid
               : "+r"(turns)
               :
               : "rax", "rcx", "r11", "cc", "memory");
}

// Buffers of a fixed size, untouched before the copy: work a byte before
// it would count with it.
constexpr unsigned long kMostBytes = 1 << 20;

bool rep_copy(unsigned long bytes) {
  static char from[kMostBytes];
  static char to[kMostBytes];
  if (bytes > kMostBytes) {
    return false;
  }
  char* destination = to;
  const char* source = from;
  asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(bytes) : : "memory");
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const unsigned long turns = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  if (turns == 0) {
    std::fputs("usage: step_loop plain|syscall|rep N (N > 0)\n", stderr);
    return 2;
  }
#if defined(__x86_64__)
  if (std::strcmp(argv[1], "plain") == 0) {
    plain_loop(turns);
  } else if (std::strcmp(argv[1], "syscall") == 0) {
    syscall_loop(turns);
  } else if (std::strcmp(argv[1], "rep") == 0) {
    if (!rep_copy(turns)) {
      std::fputs("step_loop: at most 1 MiB copied\n", stderr);
      return 2;
    }
  } else {
    std::fprintf(stderr, "step_loop: no loop %s\n", argv[1]);
    return 2;
  }
  std::printf("%lu\n", turns);  // for the test that this output passes through step_count
  return 0;
#else
  std::puts("step_loop: the loops are written for x86-64");
  return 77;
#endif
}
