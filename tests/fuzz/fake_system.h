// A system layer for the whole-program fuzz target: README.ZK is served
// from memory in reads of the sizes asked for, output and messages are
// kept, and the program's end is thrown as a ProgramEnd.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace readme::fake {

struct Run {
  std::string_view text;                // README.ZK
  std::vector<std::size_t> read_sizes;  // the most each read gives, in turn
  std::size_t failing_read = 0;         // the read that fails (from 1), or 0
  // What happened.
  std::size_t reads = 0;
  std::size_t served = 0;  // bytes of the text read
  bool read_failed = false;
  std::string output;
  std::string messages;
  int status = -1;
  std::size_t buffers = 0;  // allocated and not yet released
};

// Thrown by the program's end: the stack unwinds to the target, which
// destroys the host on the way as the real program's end never does.
struct ProgramEnd {
  int status;
};

// The run that the system calls serve; the fake is a stand-in for the
// process's one operating system, so there is one at a time.
Run*& current_run();

}  // namespace readme::fake
