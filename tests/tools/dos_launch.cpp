// DOS test launcher: LAUNCH [OPTION...] ERRFILE STATUSFILE PROGRAM [ARGS]
// Points standard error at ERRFILE (DOSBox's shell cannot redirect it),
// runs PROGRAM with ARGS, and writes PROGRAM's exit status to STATUSFILE in
// decimal; it ends with that status too. Built like readme.com. The free
// block DOS loads PROGRAM into is filled with 0xCC first, as a machine that
// has run other programs leaves it: PROGRAM finds no zeros it did not
// write (a fresh DOSBox's memory is all zeros). Options:
//   /FREE:N       leaves PROGRAM only N KiB of free memory to be loaded in
//   /PARAGRAPHS:N the same in paragraphs of 16 bytes, up to 6,000
//   /ENV:N        gives PROGRAM an environment of N bytes (4 to 4,096) in
//                 place of the launcher's: one variable and the two NULs
//                 that end it, to which DOS adds the program's name
//   /BLOCK:FILE   writes to FILE, in decimal, the paragraphs DOS gave
//                 PROGRAM, from its PSP to the top of its memory (PSP:2)
//   /SHORT        every write of two bytes or more to standard output
//                 writes half of them, as a full disk or a stalled device
//   /TICKS:FILE   writes the BIOS timer ticks (18.2 a second) PROGRAM took
//                 to FILE in decimal
//   /FULL         opens NUL on every free handle, which PROGRAM inherits
//                 open, before /CLOSE frees those it names (DOS needs one
//                 free to load PROGRAM, and frees it again)
//   /CLOSE:DIGITS closes the launcher's handles of those numbers (such as
//                 /CLOSE:012), which PROGRAM inherits closed; ERRFILE is
//                 handle 2 until then
//   /READS:FILE   writes to FILE, in decimal, the handles below 16 PROGRAM
//                 read from (function 3Fh), one bit each (bit N: handle N)
//   /FAILREAD:C   every read fails, with code C in AX
//   /REFUSE:W,E   every write to standard output fails, with code W in AX;
//                 function 59h then gives E, as DOS keeps the true cause
//   /READONLY     an open (function 3Dh) for anything but reading alone
//                 (AL not 0) fails with code 5, as for a read-only file or
//                 on a CD
//   /OPENFAIL:N   every open fails with code N, and the attributes of any
//                 name (function 43h) are a directory's: so the message
//                 tells whether the program asked for them
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos_call.h"

extern "C" {
std::uint32_t launch_saved_esp;     // EXEC may leave the stack registers changed
std::uint16_t launch_old_int21[2];  // offset, segment: where the hook passes calls on
// What the hook does, set before it is put in place.
std::uint8_t launch_halving;        // /SHORT
std::uint16_t launch_refusal[2];    // /REFUSE: AX for a write, AX for 59h; 0: off
std::uint16_t launch_read_handles;  // /READS: a bit for every handle read from
std::uint8_t launch_read_only;      // /READONLY
std::uint16_t launch_open_failure;  // /OPENFAIL: the code; 0: off
std::uint16_t launch_read_failure;  // /FAILREAD: AX for a read; 0: off
std::uint16_t launch_block;         // /BLOCK: PROGRAM's paragraphs; 0: not yet seen
void launch_hook();
}

// The INT 21h handler for /SHORT, /REFUSE, /READS, /FAILREAD, /BLOCK,
// /READONLY and /OPENFAIL. /SHORT: a write of CX >= 2 bytes to handle 1 is
// passed on with CX halved, so DOS writes, and reports, fewer bytes than
// were asked for. /REFUSE: a write to handle 1 returns with carry and the
// code, and 59h with the other code. /READS: a read's handle is noted.
// /FAILREAD: a read returns with carry and the code. /BLOCK: at the first
// call made from another segment than the launcher's, PROGRAM's (DS is its
// PSP), its paragraphs are noted. /READONLY: an open for more than reading
// returns with carry and code 5. /OPENFAIL: an open returns with carry and
// the code, and 43h with a directory's attributes. Every other call goes on
// unchanged. It runs in whatever program calls, so it uses no stack but the
// caller's few bytes and no data but through CS.
asm(R"(
  .pushsection .text.launch_hook, "ax"
  .globl launch_hook
launch_hook:
  cmpw $0, %cs:launch_block
  jne .Lnoted
  pushw %ax
  pushw %bx
  movw %cs, %ax
  movw %ds, %bx
  cmpw %ax, %bx
  je .Lown_call
  movw 2, %ax
  subw %bx, %ax
  movw %ax, %cs:launch_block
.Lown_call:
  popw %bx
  popw %ax
.Lnoted:
  cmpb $0x3D, %ah
  je .Lopen
  cmpb $0x43, %ah
  je .Lattributes
  cmpb $0x3F, %ah
  je .Lread
  cmpb $0x40, %ah
  je .Lwrite
  cmpb $0x59, %ah
  jne .Lpass
  cmpw $0, %cs:launch_refusal
  je .Lpass
  movw %cs:launch_refusal+2, %ax
  iretw
.Lopen:
  cmpw $0, %cs:launch_open_failure
  jne .Lopen_fails
  cmpb $0, %cs:launch_read_only
  je .Lpass
  testb $7, %al
  jz .Lpass
  movw $5, %ax
  jmp .Lfails
.Lopen_fails:
  movw %cs:launch_open_failure, %ax
.Lfails:
  sti
  stc
  lretw $2
.Lattributes:
  cmpw $0, %cs:launch_open_failure
  je .Lpass
  movw $0x10, %cx
  sti
  clc
  lretw $2
.Lread:
  cmpw $16, %bx
  jae .Lfail_read
  btsw %bx, %cs:launch_read_handles
.Lfail_read:
  cmpw $0, %cs:launch_read_failure
  je .Lpass
  movw %cs:launch_read_failure, %ax
  sti
  stc
  lretw $2
.Lwrite:
  cmpw $1, %bx
  jne .Lpass
  cmpw $0, %cs:launch_refusal
  je .Lhalve
  movw %cs:launch_refusal, %ax
  sti
  stc
  lretw $2
.Lhalve:
  cmpb $0, %cs:launch_halving
  je .Lpass
  cmpw $2, %cx
  jb .Lpass
  shrw $1, %cx
.Lpass:
  ljmpw *%cs:launch_old_int21
  .popsection
)");

namespace {

constexpr std::uintptr_t kCommandTail = 0x80;  // in the PSP: length, text, CR
constexpr std::size_t kLongestWord = 64;
constexpr std::uint16_t kParagraphsPerKib = 64;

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

struct Options {
  bool leave_free = false;
  std::uint16_t free_paragraphs = 0;
  bool short_writes = false;
  bool full_handles = false;
  char ticks_file[kLongestWord] = {};
  char closed_handles[kLongestWord] = {};
  char reads_file[kLongestWord] = {};
  char block_file[kLongestWord] = {};
  std::uint16_t refusal[2] = {};
  std::uint16_t environment_size = 0;  // 0: the launcher's own
  bool read_only = false;
  std::uint16_t open_failure = 0;
  std::uint16_t read_failure = 0;
};

// The environment /ENV makes: a segment of its own, on a paragraph.
constexpr std::size_t kLargestEnvironment = 4096;
alignas(16) char own_environment[kLargestEnvironment];

bool starts_with(const char* word, const char* prefix) {
  return std::memcmp(word, prefix, std::strlen(prefix)) == 0;
}

// The decimal number at `digits`, up to `end` or the first character that
// is not a digit, where `end` is left.
std::uint16_t parse_number(const char* digits, const char*& end) {
  std::uint16_t value = 0;
  if (*digits < '0' || *digits > '9') {
    give_up("launch: a number is missing\r\n");
  }
  for (; *digits >= '0' && *digits <= '9'; ++digits) {
    if (value > 6000) {
      give_up("launch: a number is too large\r\n");
    }
    value = static_cast<std::uint16_t>(value * 10 + (*digits - '0'));
  }
  end = digits;
  return value;
}

std::uint16_t parse_kib(const char* digits) {
  const char* end = nullptr;
  const std::uint16_t value = parse_number(digits, end);
  if (*end != '\0' || value > 640) {
    give_up("launch: /FREE takes KiB of conventional memory\r\n");
  }
  return value;
}

void parse_refusal(const char* codes, std::uint16_t (&refusal)[2]) {
  const char* end = nullptr;
  refusal[0] = parse_number(codes, end);
  if (*end != ',') {
    give_up("launch: /REFUSE takes two codes\r\n");
  }
  refusal[1] = parse_number(end + 1, end);
  if (*end != '\0' || refusal[0] == 0) {
    give_up("launch: /REFUSE takes two codes, the first not 0\r\n");
  }
}

void parse_option(const char* word, Options& options) {
  if (starts_with(word, "/FREE:")) {
    options.leave_free = true;
    options.free_paragraphs = static_cast<std::uint16_t>(parse_kib(word + 6) * kParagraphsPerKib);
  } else if (starts_with(word, "/PARAGRAPHS:")) {
    const char* end = nullptr;
    options.leave_free = true;
    options.free_paragraphs = parse_number(word + 12, end);
    if (*end != '\0') {
      give_up("launch: /PARAGRAPHS takes a number\r\n");
    }
  } else if (std::strlen(word) == 6 && starts_with(word, "/SHORT")) {
    options.short_writes = true;
  } else if (std::strlen(word) == 5 && starts_with(word, "/FULL")) {
    options.full_handles = true;
  } else if (starts_with(word, "/TICKS:")) {
    std::memcpy(options.ticks_file, word + 7, std::strlen(word + 7) + 1);
  } else if (starts_with(word, "/CLOSE:")) {
    std::memcpy(options.closed_handles, word + 7, std::strlen(word + 7) + 1);
  } else if (starts_with(word, "/BLOCK:")) {
    std::memcpy(options.block_file, word + 7, std::strlen(word + 7) + 1);
  } else if (starts_with(word, "/READS:")) {
    std::memcpy(options.reads_file, word + 7, std::strlen(word + 7) + 1);
  } else if (starts_with(word, "/ENV:")) {
    const char* end = nullptr;
    options.environment_size = parse_number(word + 5, end);
    if (*end != '\0' || options.environment_size < 4 ||
        options.environment_size > kLargestEnvironment) {
      give_up("launch: /ENV takes 4 to 4096 bytes\r\n");
    }
  } else if (std::strlen(word) == 9 && starts_with(word, "/READONLY")) {
    options.read_only = true;
  } else if (starts_with(word, "/OPENFAIL:")) {
    const char* end = nullptr;
    options.open_failure = parse_number(word + 10, end);
    if (*end != '\0' || options.open_failure == 0) {
      give_up("launch: /OPENFAIL takes a code, not 0\r\n");
    }
  } else if (starts_with(word, "/FAILREAD:")) {
    const char* end = nullptr;
    options.read_failure = parse_number(word + 10, end);
    if (*end != '\0' || options.read_failure == 0) {
      give_up("launch: /FAILREAD takes a code, not 0\r\n");
    }
  } else if (starts_with(word, "/REFUSE:")) {
    parse_refusal(word + 8, options.refusal);
  } else {
    give_up("launch: unknown option\r\n");
  }
}

std::uint16_t create(const char* name) {
  const DosResult created = dos(0x3C00, 0, 0, name);
  if (created.failed) {
    give_up("launch: cannot create a file\r\n");
  }
  return created.ax;
}

// Writes `value` in decimal as the whole of the new file `name`.
void write_number(const char* name, std::uint32_t value) {
  char digits[10];
  std::size_t count = 0;
  for (std::uint32_t rest = value;; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
    if (rest < 10) {
      break;
    }
  }
  char text[10];
  for (std::size_t i = 0; i < count; ++i) {
    text[i] = digits[count - 1 - i];
  }
  const std::uint16_t file = create(name);
  dos(0x4000, file, static_cast<std::uint16_t>(count), text);
  dos(0x3E00, file, 0, nullptr);
}

// Opens NUL on every free handle; returns a bit for each handle opened.
std::uint32_t fill_handles() {
  std::uint32_t opened = 0;
  for (;;) {
    const DosResult nul = dos(0x3D00, 0, 0, "NUL");
    if (nul.failed) {
      return opened;
    }
    opened |= std::uint32_t{1} << nul.ax;
  }
}

void close_handles(std::uint32_t handles) {
  for (std::uint16_t handle = 0; handle < 32; ++handle) {
    if ((handles >> handle & 1) != 0) {
      dos(0x3E00, handle, 0, nullptr);
    }
  }
}

// Takes all free memory but `kept` paragraphs, which DOS then loads the
// program in.
void leave_free(std::uint16_t kept) {
  std::uint16_t largest = 0xFFFF;  // more than there is: DOS answers with the largest block
  std::uint16_t code = 0x4800;     // and an error code in AX
  asm volatile("int $0x21" : "+b"(largest), "+a"(code) : : "cc", "memory");
  if (largest < kept) {
    give_up("launch: less memory is free than /FREE asks for\r\n");
  }
  if (largest > kept &&
      dos(0x4800, static_cast<std::uint16_t>(largest - kept), 0, nullptr).failed) {
    give_up("launch: cannot take the memory /FREE leaves out\r\n");
  }
}

// Fills the largest free block, where DOS loads the next program, with
// 0xCC, 0FFFh paragraphs (65,520 bytes) a step.
void fill_free_memory() {
  std::uint16_t largest = 0xFFFF;  // more than there is: DOS answers with the largest block
  std::uint16_t code = 0x4800;     // and an error code in AX
  asm volatile("int $0x21" : "+b"(largest), "+a"(code) : : "cc", "memory");
  const DosResult block = dos(0x4800, largest, 0, nullptr);
  if (block.failed) {
    return;
  }
  constexpr std::uint16_t kStep = 0x0FFF;
  std::uint16_t segment = block.ax;
  for (std::uint16_t left = largest; left > 0;) {
    const std::uint16_t paragraphs = left < kStep ? left : kStep;
    std::uint32_t bytes = std::uint32_t{paragraphs} * 16;
    std::uint32_t offset = 0;
    asm volatile("pushw %%es\n\tmovw %w2, %%es\n\trep stosb\n\tpopw %%es"
                 : "+D"(offset), "+c"(bytes)
                 : "r"(segment), "a"(0xCC)
                 : "memory");
    segment = static_cast<std::uint16_t>(segment + paragraphs);
    left = static_cast<std::uint16_t>(left - paragraphs);
  }
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
               :
               : "a"(0x4900), "r"(block.ax)
               : "cc", "memory");
}

void hook_calls() {
  std::uint16_t offset;
  std::uint16_t segment;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
               : "=b"(offset), "=r"(segment)
               : "a"(0x3521)
               : "cc");
  launch_old_int21[0] = offset;
  launch_old_int21[1] = segment;
  dos(0x2521, 0, 0, reinterpret_cast<const void*>(&launch_hook));
}

void unhook_calls() {
  asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(0x2521), "d"(launch_old_int21[0]), "r"(launch_old_int21[1])
               : "cc", "memory");
}

// The BIOS's count of timer ticks since midnight, at 0040h:006Ch.
std::uint32_t bios_ticks() {
  std::uint32_t ticks;
  asm volatile("pushw %%es\n\tmovw $0x40, %w0\n\tmovw %w0, %%es\n\tmovl %%es:0x6C, %0\n\tpopw %%es"
               : "=r"(ticks));
  return ticks;
}

std::uint32_t ticks_between(std::uint32_t before, std::uint32_t after) {
  constexpr std::uint32_t kTicksPerDay = 0x1800B0;
  return after >= before ? after - before : after + kTicksPerDay - before;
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

// The segment of an environment of `size` bytes: "E=xx...x", NUL, NUL.
std::uint16_t make_environment(std::uint16_t size) {
  std::memset(own_environment, 'x', size);
  own_environment[0] = 'E';
  own_environment[1] = '=';
  own_environment[size - 2] = '\0';
  own_environment[size - 1] = '\0';
  return static_cast<std::uint16_t>(code_segment() + near(own_environment) / 16);
}

// Runs `program` (ASCIIZ) with `tail` (length, text, CR) and the
// environment at `environment` (0: the launcher's); true if it ran.
bool execute(const char* program, const char* tail, std::uint16_t environment) {
  const std::uint16_t segment = code_segment();
  ExecBlock block = {
      environment, static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(tail)),
      segment,     0x5C,
      segment,     0x6C,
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
  Options options;
  char error_file[kLongestWord];
  const char* at = next_word(tail + 1, end, error_file);
  while (error_file[0] == '/') {
    parse_option(error_file, options);
    at = next_word(at, end, error_file);
  }
  char status_file[kLongestWord];
  char program[kLongestWord];
  at = next_word(at, end, status_file);
  at = next_word(at, end, program);
  if (program[0] == '\0') {
    give_up("usage: LAUNCH [OPTION...] ERRFILE STATUSFILE PROGRAM [ARGS]\r\n");
  }
  char program_tail[128];
  const std::size_t size = static_cast<std::size_t>(end - at);
  program_tail[0] = static_cast<char>(size);
  std::memcpy(program_tail + 1, at, size);
  program_tail[1 + size] = '\r';

  // A .COM program holds all free memory: give back all but its segment.
  // ES is the PSP's segment, as DOS left it.
  asm volatile("int $0x21" : : "a"(0x4A00), "b"(0x1000) : "memory", "cc");
  if (options.leave_free) {
    leave_free(options.free_paragraphs);
  }

  const std::uint16_t errors = create(error_file);
  dos(0x4600, errors, 2, nullptr);  // handle 2 is now ERRFILE
  dos(0x3E00, errors, 0, nullptr);
  const std::uint32_t filled = options.full_handles ? fill_handles() : 0;
  for (const char* digit = options.closed_handles; *digit != '\0'; ++digit) {
    dos(0x3E00, static_cast<std::uint16_t>(*digit - '0'), 0, nullptr);
  }
  launch_halving = options.short_writes ? 1 : 0;
  launch_refusal[0] = options.refusal[0];
  launch_refusal[1] = options.refusal[1];
  launch_read_only = options.read_only ? 1 : 0;
  launch_open_failure = options.open_failure;
  launch_read_failure = options.read_failure;
  const bool hooked = options.short_writes || options.refusal[0] != 0 ||
                      options.reads_file[0] != '\0' || options.read_only ||
                      options.open_failure != 0 || options.read_failure != 0 ||
                      options.block_file[0] != '\0';
  fill_free_memory();
  if (hooked) {
    hook_calls();
  }
  const std::uint32_t started = bios_ticks();
  const std::uint16_t environment =
      options.environment_size != 0 ? make_environment(options.environment_size) : 0;
  const bool ran = execute(program, program_tail, environment);
  const std::uint32_t ended = bios_ticks();
  if (hooked) {
    unhook_calls();
  }
  close_handles(filled);  // the files below need handles
  if (!ran) {
    give_up("launch: cannot run the program\r\n");
  }
  const std::uint16_t status = dos(0x4D00, 0, 0, nullptr).ax & 0xFF;
  if (options.ticks_file[0] != '\0') {
    write_number(options.ticks_file, ticks_between(started, ended));
  }
  if (options.reads_file[0] != '\0') {
    write_number(options.reads_file, launch_read_handles);
  }
  if (options.block_file[0] != '\0') {
    write_number(options.block_file, launch_block);
  }
  write_number(status_file, status);
  std::_Exit(status);
}
