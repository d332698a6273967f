// POSIX services for the host.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "case_variants.h"
#include "system.h"

// Sizes, offsets and inode numbers of 64 bits, 32-bit systems included
// (_FILE_OFFSET_BITS=64): otherwise a read-me past 2 GiB, or one on a file
// system with 64-bit inode numbers or directory offsets, cannot be opened
// or found.
static_assert(sizeof(off_t) >= 8 && sizeof(ino_t) >= 8, "built without large-file support");

namespace readme::sys {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr int kFirstFreeDescriptor = 3;
// A pipe of twice the default lets the program write a whole output buffer
// while its reader takes the last: that cuts the switches between them by
// two thirds; a larger one gains nothing more (bench/README.md).
constexpr long kPipeSize = 256L * 1024;
// The share of the user's pipe quota the output pipe may take at most:
// with many outputs held open at once, as pagers hold them, the user's
// other pipes keep their own size.
constexpr long kPipeQuotaShare = 256;

// A standard output or error that is closed would otherwise be handed out
// for the file, and output meant for the screen would reach it. Standard
// input is never read, so the file may take its place.
int move_off_output_descriptors(int file, int& error) {
  if (file != kStandardOutput && file != kStandardError) {
    return file;
  }
  const int moved = fcntl(file, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  if (moved < 0) {
    // EINVAL: no descriptor above the standard ones is allowed at all.
    error = errno == EINVAL ? EMFILE : errno;
  }
  close(file);
  return moved;
}

// Opens `path` to read with `flags` added, on a descriptor other than
// standard output's and error's, and gets its status; or returns -1.
int open_descriptor(const char* path, int flags, struct stat& status, int& error) {
  int file;
  do {
    file = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    error = errno;
    return -1;
  }
  file = move_off_output_descriptors(file, error);
  if (file < 0) {
    return -1;
  }
  if (fstat(file, &status) != 0) {
    error = errno;
    close(file);
    return -1;
  }
  return file;
}

// Opens `path` as a file to read: a directory is refused. A FIFO or a
// device is opened as it is, and waited for.
int open_file(const char* path, int& error) {
  struct stat status;
  const int file = open_descriptor(path, 0, status, error);
  if (file < 0) {
    return -1;
  }
  if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
    close(file);
    return -1;
  }
  if (S_ISREG(status.st_mode)) {
    posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return file;
}

// Opens `path` where it is a regular file: anything else among the names
// that differ only in case is passed over, without waiting on a FIFO or
// opening a device (it is looked at before it is opened, and opened
// without waiting in case it has changed since).
int open_regular_file(const char* path, int& error) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = ENOENT;
    return -1;
  }
  const int file = open_descriptor(path, O_NONBLOCK, status, error);
  if (file < 0) {
    return -1;
  }
  const int flags = fcntl(file, F_GETFL);
  if (!S_ISREG(status.st_mode) || flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = ENOENT;
    close(file);
    return -1;
  }
  posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

// Opens the first name in the current directory, in byte order, that
// differs from `name` only in ASCII case and is a regular file, or returns
// -1. The directory is read once, however many such names it holds; they
// are opened in order, so none after the one taken is touched.
int open_case_variant(std::string_view name, char* spelling) {
  DIR* const directory = opendir(".");
  if (directory == nullptr) {
    return -1;
  }
  CaseVariants variants(name);
  while (const dirent* entry = readdir(directory)) {
    variants.offer(entry->d_name);
  }
  closedir(directory);
  return variants.open_first(open_regular_file, spelling);
}

// True when `descriptor` is open on the very file or pipe that `target` is.
bool is_open_on(int descriptor, const struct stat& target) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && status.st_dev == target.st_dev &&
         status.st_ino == target.st_ino;
}

bool wait_until_writable(int descriptor, int& error) {
  pollfd output = {descriptor, POLLOUT, 0};
  while (poll(&output, 1, -1) < 0) {
    if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
  return true;
}

// Writes every byte to `descriptor`, waiting where it is non-blocking and
// full, or returns false with `error`.
bool write_all(int descriptor, const char* bytes, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0) {
      error = EIO;  // no progress and no reason: never taken as success
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_until_writable(descriptor, error)) {
        return false;
      }
    } else if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
  return true;
}

// The soft limit of the pages all of a user's pipes may hold (0: none), or
// -1 where it cannot be read.
long pipe_quota_pages() {
  const int file = open("/proc/sys/fs/pipe-user-pages-soft", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return -1;
  }
  char text[24];
  const ssize_t count = pread(file, text, sizeof text - 1, 0);
  close(file);
  if (count <= 0) {
    return -1;
  }
  text[count] = '\0';
  char* end = nullptr;
  const long pages = std::strtol(text, &end, 10);
  return end == text || pages < 0 ? -1 : pages;
}

// `size`, halved until it is no more than the user's pipe quota's share;
// 0 where the quota cannot be read. The system rounds a pipe's size up to a
// power of two pages: the halves of a power of two stay below the share.
long pipe_size_within_quota(long size) {
  const long pages = pipe_quota_pages();
  if (pages < 0) {
    return 0;
  }
  if (pages == 0) {
    return size;
  }
  const long share = pages / kPipeQuotaShare * sysconf(_SC_PAGESIZE);
  while (size > share) {
    size /= 2;
  }
  return size;
}

}  // namespace

void prepare_process() {
#ifdef F_SETPIPE_SZ
  // A larger pipe lets the program run ahead of its reader instead of
  // waiting on it every 64 KiB. Where the output is no pipe, the quota
  // leaves too little, or the system refuses, nothing changes.
  const long size = fcntl(kStandardOutput, F_GETPIPE_SZ);
  if (size < 0) {
    return;
  }
  const long wanted = pipe_size_within_quota(kPipeSize);
  if (wanted > size) {
    fcntl(kStandardOutput, F_SETPIPE_SZ, static_cast<int>(wanted));
  }
#endif
}

char* allocate_buffer(std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return static_cast<char*>(std::aligned_alloc(page, (size + page - 1) / page * page));
}

void release_buffer(char* buffer) {
  std::free(buffer);
}

int open_input(std::string_view name, char* spelling, int& error) {
  if (name.size() > NAME_MAX) {
    error = ENAMETOOLONG;
    return -1;
  }
  char path[NAME_MAX + 1];
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  const int file = open_file(path, error);
  // Names that differ only in case are looked for where the exact name is
  // missing, a dangling link or a directory; any other failure (no right
  // to read it, a loop of links, a socket) is its own. Where no such name
  // opens, the exact name's error stands.
  if (file >= 0 || (error != ENOENT && error != EISDIR)) {
    std::memcpy(spelling, name.data(), name.size());
    return file;
  }
  return open_case_variant(name, spelling);
}

long read_input(int file, char* buffer, std::size_t size, int& error) {
  for (;;) {
    const ssize_t count = read(file, buffer, size);
    if (count >= 0) {
      return static_cast<long>(count);
    }
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

void close_input(int file) {
  close(file);
}

bool output_is_input(int file) {
  struct stat input;
  if (fstat(file, &input) != 0) {
    return false;
  }
  // A terminal or other device may be both: reading it is reading what is
  // typed, not what the program wrote. Standard error that is the file is
  // written to only once nothing more is read.
  if (S_ISREG(input.st_mode)) {
    return is_open_on(kStandardOutput, input);
  }
  // A pipe that only the program itself writes to, through either output,
  // would have it wait for ever.
  return S_ISFIFO(input.st_mode) &&
         (is_open_on(kStandardOutput, input) || is_open_on(kStandardError, input));
}

std::uint64_t readable_size(int file) {
  // Standard output that is a file may be this very one seen under another
  // identity (through an overlay, a network or a FUSE file system), which
  // each line written would grow. The size the read-me tells is no help
  // there: FUSE with direct_io tells 0, some file systems less than there
  // is, and the kernel's own files (/proc, /sys) say they are empty and are
  // not. What holds is what the output holds now, before anything is
  // written to it: a read-me that has a byte where the output ends is
  // longer than the output, so cannot be it, and is read to its end; any
  // other is read no further than the output's size, all of it if it is
  // the output itself.
  struct stat output;
  struct stat input;
  if (fstat(kStandardOutput, &output) != 0 || !S_ISREG(output.st_mode) ||
      fstat(file, &input) != 0 || !S_ISREG(input.st_mode)) {
    return kWholeFile;
  }
  char byte;
  ssize_t count;
  do {
    count = pread(file, &byte, 1, output.st_size);
  } while (count < 0 && errno == EINTR);
  if (count > 0) {
    return kWholeFile;
  }
  if (count == 0) {
    return static_cast<std::uint64_t>(output.st_size);
  }
  // A file that cannot be read at an offset: its own size is the bound
  // where it tells one.
  return input.st_size > 0 ? static_cast<std::uint64_t>(input.st_size) : kWholeFile;
}

bool write_output(const char* bytes, std::size_t size, int& error) {
  return write_all(kStandardOutput, bytes, size, error);
}

bool close_output(int& error) {
  // After close() fails with EINTR the descriptor is gone on Linux, and any
  // error it held is lost with it, so it is not retried.
  if (close(kStandardOutput) != 0 && errno != EINTR) {
    error = errno;
    return false;
  }
  return true;
}

bool output_gone(int /*error*/) {
  return false;
}  // SIGPIPE, at its default, ends the program

const char* reason(int error) {
  return std::strerror(error);
}

void write_message(std::string_view message) {
  int error = 0;
  write_all(kStandardError, message.data(), message.size(), error);  // nowhere to tell of a failure
}

void end_process(int status) {
  std::_Exit(status);
}

}  // namespace readme::sys
