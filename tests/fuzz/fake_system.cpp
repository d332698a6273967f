#include "fake_system.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace readme {

fake::Run*& fake::current_run() {
  static Run* run = nullptr;
  return run;
}

namespace sys {
namespace {

constexpr int kReadme = 3;

fake::Run& run() {
  return *fake::current_run();
}

}  // namespace

void prepare_process() {}

// A buffer ends right before a page that cannot be read or written, and
// its pages are unmapped when it is released, so that a use past its end
// or after its release stops the program, with or without a sanitizer.
// Where its pages are and its size come before it.
struct Mapping {
  void* start;
  std::size_t length;
  std::size_t size;
};

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

char* allocate_buffer(std::size_t size) {
  const std::size_t page = page_size();
  const std::size_t used = (sizeof(Mapping) + size + page - 1) / page * page;
  void* const start =
      mmap(nullptr, used + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    return nullptr;
  }
  char* const guard = static_cast<char*>(start) + used;
  if (mprotect(guard, page, PROT_NONE) != 0) {
    std::abort();
  }
  const Mapping mapping = {start, used + page, size};
  std::memcpy(guard - size - sizeof mapping, &mapping, sizeof mapping);
  ++run().buffers;
  return guard - size;
}

// The system layer's signature: a buffer handed out is the caller's to write.
// cppcheck-suppress constParameter
void release_buffer(char* buffer) {
  if (buffer == nullptr) {
    return;
  }
  Mapping mapping;
  std::memcpy(&mapping, buffer - sizeof mapping, sizeof mapping);
  --run().buffers;
  munmap(mapping.start, mapping.length);
}

int open_input(std::string_view name, char* spelling, int& error) {
  if (name != "README.ZK") {
    error = ENOENT;
    return -1;
  }
  std::memcpy(spelling, name.data(), name.size());
  return kReadme;
}

long read_input(int file, char* buffer, std::size_t size, int& error) {
  fake::Run& state = run();
  if (file != kReadme) {
    error = EBADF;
    return -1;
  }
  if (++state.reads == state.failing_read) {
    state.read_failed = true;
    error = EIO;
    return -1;
  }
  const std::size_t most =
      state.read_sizes.empty() ? size : state.read_sizes[state.reads % state.read_sizes.size()];
  const std::size_t count = std::min({size, most, state.text.size() - state.served});
  std::memcpy(buffer, state.text.data() + state.served, count);
  state.served += count;
  return static_cast<long>(count);
}

void close_input(int /*file*/) {}

bool output_is_input(int /*file*/) {
  return false;
}

std::uint64_t readable_size(int /*file*/) {
  return kWholeFile;
}

bool write_output(const char* bytes, std::size_t size, int& error) {
  if (size == 0) {
    error = EINVAL;  // the program never writes nothing
    return false;
  }
  run().output.append(bytes, size);
  return true;
}

bool close_output(int& /*error*/) {
  return true;
}

bool output_gone(int /*error*/) {
  return false;
}

const char* reason(int error) {
  return std::strerror(error);
}

void write_message(std::string_view message) {
  run().messages.append(message);
}

void end_process(int status) {
  throw fake::ProgramEnd{status};
}

}  // namespace sys
}  // namespace readme
