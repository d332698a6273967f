#include "fake_system.h"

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
// Freed memory is overwritten, so that output read from it shows without
// a sanitizer too.
constexpr unsigned char kFreed = 0xEE;

fake::Run& run() {
  return *fake::current_run();
}

}  // namespace

// Small, so that a short text spans many blocks and fills the buffer often;
// the buffer still takes a short line whole.
const std::size_t kReadBlockSize = 64;
const std::size_t kOutputBufferSize = kReadBlockSize + 64;

void prepare_process() {}

char* allocate_buffer(std::size_t size) {
  auto* memory = static_cast<char*>(std::malloc(sizeof(std::size_t) + size));
  if (memory == nullptr) {
    return nullptr;
  }
  std::memcpy(memory, &size, sizeof size);
  ++run().buffers;
  return memory + sizeof size;
}

void release_buffer(char* buffer) {
  if (buffer == nullptr) {
    return;
  }
  char* const memory = buffer - sizeof(std::size_t);
  std::size_t size;
  std::memcpy(&size, memory, sizeof size);
  std::memset(buffer, kFreed, size);
  --run().buffers;
  std::free(memory);
}

int open_input(std::string_view name, int& error) {
  if (name != "README.ZK") {
    error = ENOENT;
    return -1;
  }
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

void write_message(std::string_view message) {
  run().messages.append(message);
}

void end_process(int status) {
  throw fake::ProgramEnd{status};
}

}  // namespace sys
}  // namespace readme
