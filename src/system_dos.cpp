// MS-DOS services for the host, through INT 21h. The program is a .COM
// file: code, data, heap and stack share one 64 KiB segment, so the sizes
// here are small.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos_call.h"
#include "system.h"

namespace readme::sys {
namespace {

constexpr std::uint16_t kStandardOutput = 1;
constexpr std::uint16_t kStandardError = 2;
constexpr std::size_t kLongestPath = 127;
constexpr std::uint16_t kClose = 0x3E00;

using dos::call;
using dos::near;
using DosResult = dos::Result;

// Out of line: it is called from three places, and the program is kept small.
[[gnu::noinline]] int error_from_dos(std::uint16_t code) {
  switch (code) {
    case 0x02:  // file not found
    case 0x03:  // path not found
    case 0x12:  // no more files
      return ENOENT;
    case 0x04:
      return EMFILE;
    case 0x05:  // access denied
    case 0x0C:  // invalid access code
    case 0x20:  // sharing violation
    case 0x21:  // lock violation
      return EACCES;
    case 0x06:
      return EBADF;
    case 0x07:  // memory control blocks destroyed
    case 0x08:
      return ENOMEM;
    case 0x0F:
      return ENODEV;
    case 0x13:
      return EROFS;
    default:  // drive not ready, seek, sector, read and write faults
      return EIO;
  }
}

// Why the last call failed, as DOS 3 and later keep it: for a write, the
// error behind the critical error the user answered with Fail (such as a
// write-protected disk), where the write itself returns only "fail".
std::uint16_t extended_error() {
  std::uint16_t code;
  // Function 59h may change every register but CS, SS and SP.
  asm volatile(
      "pushw %%ds\n\tpushw %%es\n\tpushal\n\tint $0x21\n\tmovw %%ax, 28(%%esp)\n\t"
      "popal\n\tpopw %%es\n\tpopw %%ds"
      : "=a"(code)
      : "a"(0x5900), "b"(0)
      : "cc", "memory");
  return code;
}

// What a failed write or close of the output was. A code a write cannot
// give, which some DOS versions leave from an earlier call (DOSBox for a
// device that fails or a CD), means the device failed.
int write_error() {
  switch (extended_error()) {
    case 0x05:  // access denied: a handle not open for writing
      return EACCES;
    case 0x06:
      return EBADF;
    case 0x13:  // write-protected
      return EROFS;
    default:  // write faults, drive not ready, general failure
      return EIO;
  }
}

// Moves an open file off the standard handles: a duplicate takes the
// lowest free handle, so the file is duplicated until one lies above them,
// and those below are closed. Returns the handle, or -1 with `error`.
int moved_up(std::uint16_t file, int& error) {
  if (file > kStandardError) {
    return file;
  }
  constexpr std::uint16_t kDuplicate = 0x4500;
  const DosResult copy = call(kDuplicate, file);
  int moved = -1;
  if (copy.failed) {
    error = error_from_dos(copy.ax);
  } else {
    moved = moved_up(copy.ax, error);
  }
  call(kClose, file);
  return moved;
}

// True when `handle` is open on a disk file, not a character device such
// as CON, NUL, a printer or a serial port.
bool is_disk_file(std::uint16_t handle) {
  constexpr std::uint16_t kDeviceInformation = 0x4400;
  constexpr std::uint16_t kIsDevice = 0x80;
  const DosResult information = call(kDeviceInformation, handle);
  return !information.failed && (information.dx & kIsDevice) == 0;
}

bool is_directory(const char* path) {
  constexpr std::uint16_t kGetAttributes = 0x4300;
  constexpr std::uint16_t kDirectory = 0x10;
  const DosResult attributes = call(kGetAttributes, 0, 0, near(path));
  return !attributes.failed && (attributes.cx & kDirectory) != 0;
}

}  // namespace

void prepare_process() {}

char* allocate_buffer(std::size_t size) {
  return static_cast<char*>(std::malloc(size));
}

void release_buffer(char* buffer) {
  std::free(buffer);
}

int open_input(std::string_view name, char* /*spelling*/, int& error) {
  // File names are blind to case here already.
  if (name.size() > kLongestPath) {
    error = ENAMETOOLONG;
    return -1;
  }
  char path[kLongestPath + 1];
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  constexpr std::uint16_t kOpenForReading = 0x3D00;
  const DosResult opened = call(kOpenForReading, 0, 0, near(path));
  if (opened.failed) {
    // DOS refuses a directory as access denied; only then is it asked what
    // the name is (on a drive not ready, a second question would meet a
    // second critical error, and its prompt).
    constexpr std::uint16_t kAccessDenied = 0x05;
    error = opened.ax == kAccessDenied && is_directory(path) ? EISDIR : error_from_dos(opened.ax);
    return -1;
  }
  return moved_up(opened.ax, error);
}

long read_input(int file, char* buffer, std::size_t size, int& error) {
  constexpr std::uint16_t kRead = 0x3F00;
  const DosResult read =
      call(kRead, static_cast<std::uint16_t>(file),
           static_cast<std::uint16_t>(size < 0xFFFF ? size : 0xFFFF), near(buffer));
  if (read.failed) {
    error = error_from_dos(read.ax);
    return -1;
  }
  return read.ax;
}

void close_input(int file) {
  // DOSBox's FAT driver keeps one sector for each open file, the one its
  // last read ended in (or the next, where it ended on a sector's edge),
  // and writes it back when the file is closed, whether changed or not. A
  // copy appended to the read-me meanwhile (readme >> README.ZK) may lie in
  // that sector, and would be overwritten with what it held before. A seek
  // to the start makes the driver read the file's first sector afresh, so
  // the close writes back what the disk holds now.
  constexpr std::uint16_t kSeekFromStart = 0x4200;
  const auto handle = static_cast<std::uint16_t>(file);
  call(kSeekFromStart, handle, 0, 0);
  call(kClose, handle);
}

// DOS has no documented identity of an open file: see readable_size().
bool output_is_input(int /*file*/) {
  return false;
}

std::uint64_t readable_size(int file) {
  if (!is_disk_file(kStandardOutput)) {
    return kWholeFile;
  }
  // Output goes to a disk file, which may be this one: DOS runs one program
  // at a time, so only this program can grow the file while it is shown,
  // and the size it has now is all there is to show.
  constexpr std::uint16_t kSeekFromEnd = 0x4202;
  constexpr std::uint16_t kSeekFromStart = 0x4200;
  const auto handle = static_cast<std::uint16_t>(file);
  const DosResult end = call(kSeekFromEnd, handle, 0, 0);
  const DosResult start = call(kSeekFromStart, handle, 0, 0);
  if (end.failed || start.failed) {
    return kWholeFile;
  }
  return std::uint64_t{end.dx} << 16 | end.ax;
}

bool write_output(const char* bytes, std::size_t size, int& error) {
  constexpr std::uint16_t kWrite = 0x4000;
  while (size > 0) {
    const std::uint16_t part = static_cast<std::uint16_t>(size < 0x8000 ? size : 0x8000);
    const DosResult written = call(kWrite, kStandardOutput, part, near(bytes));
    if (written.failed) {
      error = write_error();
      return false;
    }
    if (written.ax != part) {
      // DOS writes less to a file only where the disk is full; a device
      // that takes less has failed.
      error = is_disk_file(kStandardOutput) ? ENOSPC : EIO;
      return false;
    }
    bytes += part;
    size -= part;
  }
  return true;
}

bool close_output(int& error) {
  const DosResult closed = call(kClose, kStandardOutput);
  if (closed.failed) {
    error = write_error();
    return false;
  }
  return true;
}

bool output_gone(int /*error*/) {
  return false;
}

const char* reason(int error) {
  return std::strerror(error);
}

void write_message(std::string_view message) {
  constexpr std::uint16_t kWrite = 0x4000;
  call(kWrite, kStandardError, static_cast<std::uint16_t>(message.size()), near(message.data()));
}

void end_process(int status) {
  std::_Exit(status);
}

}  // namespace readme::sys
