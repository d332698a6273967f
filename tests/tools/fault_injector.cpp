// Injects faults into the program's reads of its file and writes to
// standard output, loaded with LD_PRELOAD. Set by the environment:
//   FAULT_READ=N:ERRNO   the Nth read of a file (descriptor 3 and up) fails
//   FAULT_WRITE=N:ERRNO  the Nth write to standard output fails
//   FAULT_CLOSE=ERRNO    closing standard output fails
//   FAULT_SHORT_WRITE=K  every write to standard output takes at most K bytes
//   FAULT_ZERO_WRITE=N   the Nth write to standard output writes nothing
//   FAULT_EINTR=1        every read, write and poll is first interrupted once
//   FAULT_GROW=TEXT      after the first read of a file, TEXT is appended to it
//   FAULT_GUARD=1        every aligned_alloc() block is followed by a page that
//                        cannot be read or written, so a use past it faults
// ERRNO is a name: EIO, ENOSPC, EINTR, EAGAIN or EPIPE.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

int error_named(const char* name) {
  static const struct {
    const char* name;
    int value;
  } kErrors[] = {
      {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EINTR", EINTR}, {"EAGAIN", EAGAIN}, {"EPIPE", EPIPE}};
  for (const auto& error : kErrors) {
    if (std::strcmp(name, error.name) == 0) {
      return error.value;
    }
  }
  return EIO;
}

// Reads "N:ERRNO" from `variable`; false when it is not set.
bool nth_fault(const char* variable, long& nth, int& error) {
  const char* value = std::getenv(variable);
  if (value == nullptr) {
    return false;
  }
  char* rest = nullptr;
  nth = std::strtol(value, &rest, 10);
  error = error_named(*rest == ':' ? rest + 1 : "EIO");
  return true;
}

long number(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Alternates: the first call of each pair is interrupted.
bool interrupt_now(bool& interrupted) {
  if (number("FAULT_EINTR") == 0) {
    return false;
  }
  interrupted = !interrupted;
  return interrupted;
}

// Appends FAULT_GROW's text to the file open as `file`.
void grow(int file) {
  const char* text = std::getenv("FAULT_GROW");
  if (text == nullptr) {
    return;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
  const int appender = open(path, O_WRONLY | O_APPEND);
  if (appender >= 0) {
    static_cast<void>(!write(appender, text, std::strlen(text)));
    close(appender);
  }
}

// The guarded blocks handed out, to be unmapped when freed.
struct Guarded {
  void* start;
  size_t size;  // with the guard page
};
Guarded guarded[64];

}  // namespace

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  if (number("FAULT_GUARD") == 0) {
    using AlignedAlloc = void* (*)(size_t, size_t);
    static const AlignedAlloc real_aligned_alloc = next_definition<AlignedAlloc>("aligned_alloc");
    return real_aligned_alloc(alignment, size);
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t rounded = (size + page - 1) / page * page;
  void* start =
      mmap(nullptr, rounded + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    return nullptr;
  }
  mprotect(static_cast<char*>(start) + rounded, page, PROT_NONE);
  Guarded* const entry = std::find_if(std::begin(guarded), std::end(guarded),
                                      [](const Guarded& each) { return each.start == nullptr; });
  if (entry == std::end(guarded)) {
    munmap(start, rounded + page);
    errno = ENOMEM;
    return nullptr;
  }
  *entry = {start, rounded + page};
  // The block ends where the guard begins, at the size asked for.
  return static_cast<char*>(start) + (rounded - size) / alignment * alignment;
}

extern "C" void free(void* memory) {
  Guarded* const entry =
      std::find_if(std::begin(guarded), std::end(guarded), [memory](const Guarded& each) {
        return memory != nullptr && each.start != nullptr && memory >= each.start &&
               memory < static_cast<char*>(each.start) + each.size;
      });
  if (entry != std::end(guarded)) {
    munmap(entry->start, entry->size);
    *entry = {};
    return;
  }
  // The real free is looked up at the first call; whatever is freed while
  // it is looked up is left alone.
  using Free = void (*)(void*);
  static Free real_free = nullptr;
  if (real_free == nullptr) {
    static bool looking_up = false;
    if (looking_up) {
      return;
    }
    looking_up = true;
    real_free = next_definition<Free>("free");
    looking_up = false;
  }
  real_free(memory);
}

extern "C" ssize_t read(int file, void* buffer, size_t size) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read real_read = next_definition<Read>("read");
  if (file >= 3) {
    static long reads = 0;
    static bool interrupted = false;
    if (interrupt_now(interrupted)) {
      errno = EINTR;
      return -1;
    }
    long nth = 0;
    int error = 0;
    if (nth_fault("FAULT_READ", nth, error) && ++reads == nth) {
      errno = error;
      return -1;
    }
    const ssize_t count = real_read(file, buffer, size);
    static bool grown = false;
    if (!grown && count > 0) {
      grown = true;
      grow(file);
    }
    return count;
  }
  return real_read(file, buffer, size);
}

extern "C" int poll(pollfd* files, nfds_t count, int timeout) {
  using Poll = int (*)(pollfd*, nfds_t, int);
  static const Poll real_poll = next_definition<Poll>("poll");
  static bool interrupted = false;
  if (interrupt_now(interrupted)) {
    errno = EINTR;
    return -1;
  }
  return real_poll(files, count, timeout);
}

extern "C" ssize_t write(int file, const void* buffer, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real_write = next_definition<Write>("write");
  if (file == STDOUT_FILENO) {
    static long writes = 0;
    static bool interrupted = false;
    if (interrupt_now(interrupted)) {
      errno = EINTR;
      return -1;
    }
    ++writes;
    long nth = 0;
    int error = 0;
    if (nth_fault("FAULT_WRITE", nth, error) && writes == nth) {
      errno = error;
      return -1;
    }
    if (number("FAULT_ZERO_WRITE") == writes) {
      return 0;
    }
    const long most = number("FAULT_SHORT_WRITE");
    if (most > 0 && size > static_cast<size_t>(most)) {
      size = static_cast<size_t>(most);
    }
  }
  return real_write(file, buffer, size);
}

extern "C" int close(int file) {
  using Close = int (*)(int);
  static const Close real_close = next_definition<Close>("close");
  const char* error = std::getenv("FAULT_CLOSE");
  if (file == STDOUT_FILENO && error != nullptr) {
    real_close(file);
    errno = error_named(error);
    return -1;
  }
  return real_close(file);
}
