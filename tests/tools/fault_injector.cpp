// Injects faults into the program's reads of its file and writes to
// standard output, loaded with LD_PRELOAD. Set by the environment:
//   FAULT_READ=N:ERRNO   the Nth read of a file (descriptor 3 and up) fails
//   FAULT_WRITE=N:ERRNO  the Nth write to standard output fails
//   FAULT_CLOSE=ERRNO    closing standard output fails
//   FAULT_SHORT_WRITE=K  every write to standard output takes at most K bytes
//   FAULT_SHORT_READ=K   every read of a file gives at most K bytes, as FUSE
//                        with direct_io and network file systems may
//   FAULT_ZERO_WRITE=N   the Nth write to standard output writes nothing
//   FAULT_EINTR=1        every read, write and poll is first interrupted once
//   FAULT_GROW=TEXT      after the first read of a file, TEXT is appended to it
//   FAULT_PIPE_QUOTA=TEXT the user's pipe quota, /proc/sys/fs/pipe-user-pages-soft,
//                        reads as TEXT
// ERRNO is a name: EIO, ENOSPC, EINTR, EAGAIN or EPIPE.
//
// Built with the C library's own names, open beside open64: with the 64-bit
// file offsets a 32-bit build asks for, the headers would give the open
// defined here open64's name, and the two would clash.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// A file that holds FAULT_PIPE_QUOTA's text, where `path` is the pipe
// quota's and the variable is set; else -1.
int fake_pipe_quota(const char* path) {
  const char* text = std::getenv("FAULT_PIPE_QUOTA");
  if (text == nullptr || std::strcmp(path, "/proc/sys/fs/pipe-user-pages-soft") != 0) {
    return -1;
  }
  const int file = memfd_create("pipe-user-pages-soft", MFD_CLOEXEC);
  if (file >= 0) {
    static_cast<void>(!pwrite(file, text, std::strlen(text), 0));
  }
  return file;
}

using Open = int (*)(const char*, int, ...);

int open_with_faults(Open real_open, const char* path, int flags, va_list rest) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  const int fake = fake_pipe_quota(path);
  return fake >= 0 ? fake : real_open(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  static const Open real_open = next_definition<Open>("open");
  const int file = open_with_faults(real_open, path, flags, rest);
  va_end(rest);
  return file;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  static const Open real_open64 = next_definition<Open>("open64");
  const int file = open_with_faults(real_open64, path, flags, rest);
  va_end(rest);
  return file;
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
    const long most = number("FAULT_SHORT_READ");
    if (most > 0 && size > static_cast<size_t>(most)) {
      size = static_cast<size_t>(most);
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
