// step_count --output FILE|--fd N PROGRAM [ARGUMENT...]: runs PROGRAM,
// stepping it one instruction at a time under ptrace, and writes the number
// of instructions it ran in user mode, from the first of the new program
// (after execve) to its exit, to FILE or to the open descriptor N, so that
// PROGRAM's own standard output and error stay as they are. Ends with
// PROGRAM's status (128 + the signal that killed it); on a failure of its
// own it says why, writes no count and ends with 125.
//
// Each PTRACE_SINGLESTEP runs one instruction with the trap flag set, and
// the trap stops PROGRAM again with SIGTRAP: one stop, one instruction.
// The count is exact and the same on every run, where callgrind's emulated
// processor and the performance counters (not reachable on every machine)
// differ. A rep-prefixed string instruction traps after each of its
// iterations, as the processor runs it (x86 keeps the instruction pointer
// on it until the count register is 0), so it counts one a byte or element
// moved, as callgrind counts it; with a count of 0 it is one. A syscall
// instruction is one: the kernel reports the step on the system call's
// return. A signal handed to PROGRAM is no instruction; where PROGRAM
// handles it, the kernel stops once more on the handler's entry, counted
// as one. PROGRAM is the only process traced: one that starts another
// process or thread fails the count, as that one's instructions would be
// missing. Slow: some forty thousand instructions a second on a virtual
// machine.
#include <fcntl.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kOwnFailure = 125;

bool failed(const char* what) {
  std::fprintf(stderr, "step_count: %s: %s\n", what, std::strerror(errno));
  return false;
}

// The child's part: traced by its parent from here on, then PROGRAM; the
// execve stops it before PROGRAM's first instruction. Its addresses are
// not made random: where the loader and the C library's start place
// things, and how they align them, moves their instruction count by a
// few hundred from run to run.
[[noreturn]] void run_traced(char** command) {
  if (personality(ADDR_NO_RANDOMIZE) < 0) {
    std::fprintf(stderr, "step_count: personality: %s\n", std::strerror(errno));
    _exit(kOwnFailure);
  }
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "step_count: PTRACE_TRACEME: %s\n", std::strerror(errno));
    _exit(kOwnFailure);
  }
  execvp(command[0], command);
  std::fprintf(stderr, "step_count: %s: %s\n", command[0], std::strerror(errno));
  _exit(kOwnFailure);
}

// The status PROGRAM ended with, as a shell gives it.
int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Steps the stopped PROGRAM to its end, counting the steps into `steps`
// and giving its status. False, having said why, where that fails.
bool step_to_end(pid_t program, unsigned long long& steps, int& program_status) {
  int signal_to_pass = 0;
  for (;;) {
    if (ptrace(PTRACE_SINGLESTEP, program, nullptr, signal_to_pass) != 0) {
      return failed("PTRACE_SINGLESTEP");
    }
    int status = 0;
    if (waitpid(program, &status, 0) != program) {
      return failed("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      program_status = exit_status(status);
      return true;
    }
    if (status >> 16 != 0) {  // a fork, clone or exec event
      std::fputs(
          "step_count: the program started another process or thread, or ran another "
          "program: its instructions would be missing\n",
          stderr);
      return false;
    }
    signal_to_pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    steps += signal_to_pass == 0 ? 1 : 0;
  }
}

// Runs PROGRAM (`command`, ended by a null pointer), counting its steps
// into `steps` and giving its status. False, having said why, where that
// fails.
bool count_steps(char** command, unsigned long long& steps, int& program_status) {
  // This tool and PROGRAM on one processor, the one it runs on: each step
  // wakes the other, and a wake-up on another processor costs some four
  // times as much (on a virtual machine, where the steps' traps are slow).
  cpu_set_t this_processor;
  CPU_ZERO(&this_processor);
  const int processor = sched_getcpu();
  if (processor >= 0) {
    CPU_SET(processor, &this_processor);
    if (sched_setaffinity(0, sizeof this_processor, &this_processor) != 0) {
      return failed("sched_setaffinity");
    }
  }
  const pid_t program = fork();
  if (program < 0) {
    return failed("fork");
  }
  if (program == 0) {
    run_traced(command);
  }
  int status = 0;
  if (waitpid(program, &status, 0) != program) {
    return failed("waitpid");
  }
  if (!WIFSTOPPED(status)) {  // PROGRAM never started: the child has said why
    return false;
  }
  // Killed with this tool; stopped, not run on, at any other process,
  // thread or program it starts.
  const long options = PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                       PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC;
  if (ptrace(PTRACE_SETOPTIONS, program, nullptr, options) != 0) {
    failed("PTRACE_SETOPTIONS");
    kill(program, SIGKILL);
    return false;
  }
  return step_to_end(program, steps, program_status);
}

// The descriptor the count goes to, from the options before PROGRAM; -1
// having said why where they are wrong. `command` is set to PROGRAM's
// place in argv.
int count_output(int argc, char** argv, char**& command) {
  if (argc >= 4 && std::strcmp(argv[1], "--output") == 0) {
    command = argv + 3;
    const int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output < 0) {
      std::fprintf(stderr, "step_count: %s: %s\n", argv[2], std::strerror(errno));
    }
    return output;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--fd") == 0) {
    command = argv + 3;
    char* end = nullptr;
    const long output = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || output < 0 || output > 1023 ||
        fcntl(static_cast<int>(output), F_SETFD, FD_CLOEXEC) != 0) {
      std::fprintf(stderr, "step_count: --fd %s: not an open descriptor\n", argv[2]);
      return -1;
    }
    return static_cast<int>(output);
  }
  std::fputs("usage: step_count --output FILE|--fd N PROGRAM [ARGUMENT...]\n", stderr);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  char** command = nullptr;
  const int output = count_output(argc, argv, command);
  if (output < 0) {
    return kOwnFailure;
  }
  unsigned long long steps = 0;
  int program_status = 0;
  if (!count_steps(command, steps, program_status)) {
    return kOwnFailure;
  }
  if (dprintf(output, "%llu\n", steps) < 0) {
    failed("writing the count");
    return kOwnFailure;
  }
  return program_status;
}
