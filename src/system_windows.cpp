// Windows services for the host, through the C run-time's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "case_variants.h"
#include "system.h"

namespace readme::sys {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The system's handle of `file` where it is a disk file, or
// INVALID_HANDLE_VALUE.
HANDLE disk_file(int file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK
             ? handle
             : INVALID_HANDLE_VALUE;
}

bool same_file(int a, int b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  const auto info = [](int file, BY_HANDLE_FILE_INFORMATION& out) {
    const HANDLE handle = disk_file(file);
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &out) != 0;
  };
  return info(a, first) && info(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

int error_from_system(DWORD reason) {
  switch (reason) {
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
      return EBADF;
    default:
      return EIO;
  }
}

// Opens `path` as a file to read: a directory is refused.
int open_file(const char* path, int& error) {
  const int file = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (file < 0) {
    // The C run-time refuses a directory as a file it may not read.
    const DWORD attributes = GetFileAttributesA(path);
    const bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error = directory ? EISDIR : errno;
    return -1;
  }
  struct _stat64 status;
  if (_fstat64(file, &status) == 0 && (status.st_mode & _S_IFDIR) != 0) {
    _close(file);
    error = EISDIR;
    return -1;
  }
  return file;
}

// Whether the current folder holds `name` spelled as it is, where the
// system finds it blind to case; true where the folder cannot be asked.
bool listed_as_named(const char* name) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) {
    return true;
  }
  FindClose(search);
  return std::strcmp(found.cFileName, name) == 0;
}

// Opens the first name in the current folder, in byte order, that differs
// from `name` only in ASCII case and opens as a file, or returns -1; the
// folder is read once. Windows' own file systems hold no two such names,
// but a folder of a case-sensitive one (under Wine) may: a directory
// README.ZK beside a file readme.zk.
int open_case_variant(const char* name) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA("*", &found);
  if (search == INVALID_HANDLE_VALUE) {
    return -1;
  }
  CaseVariants variants(name);
  do {
    variants.offer(found.cFileName);
  } while (FindNextFileA(search, &found) != 0);
  FindClose(search);
  return variants.open_first(open_file);
}

}  // namespace

void prepare_process() {
  // Every byte goes to the screen as it is: the line ends are written here.
  _setmode(kStandardOutput, _O_BINARY);
  _setmode(kStandardError, _O_BINARY);
}

char* allocate_buffer(std::size_t size) {
  constexpr std::size_t kPage = 4096;
  return static_cast<char*>(_aligned_malloc(size, kPage));
}

void release_buffer(char* buffer) {
  _aligned_free(buffer);
}

int open_input(std::string_view name, int& error) {
  // The name in a buffer of its own, NUL-ended, as in the POSIX layer: a
  // std::string would link in the C++ run-time's exception support, and with
  // it winpthreads, which needs Windows Vista's kernel32.dll to start.
  if (name.size() >= MAX_PATH) {
    error = ENAMETOOLONG;
    return -1;
  }
  char path[MAX_PATH];
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  // File names are blind to case here already; but in a case-sensitive
  // folder (under Wine) the name may stand only in other cases, of which
  // the system opens whichever it meets first, and where the name is no
  // file (a directory, a dangling link) one differing in case may be.
  int file = open_file(path, error);
  if (file >= 0 && !listed_as_named(path)) {
    _close(file);
    file = -1;
    error = ENOENT;
  }
  // Where none opens, the exact name's error stands.
  return file >= 0 ? file : open_case_variant(path);
}

long read_input(int file, char* buffer, std::size_t size, int& error) {
  const int count = _read(file, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
  if (count < 0) {
    error = errno;
  }
  return count;
}

void close_input(int file) {
  _close(file);
}

bool output_is_input(int file) {
  return same_file(kStandardOutput, file);
}

std::uint64_t readable_size(int file) {
  // Standard output that is a disk file may be this very one where its
  // identity does not show (a network share, Wine), which each line written
  // would grow: no more is read than it holds now. A file that says it is
  // empty is read to its end: the program writes nothing before it has read
  // something, so cannot be filling it, and files of the system's own (such
  // as /proc under Wine) say they are empty and are not.
  const HANDLE input = disk_file(file);
  LARGE_INTEGER size;
  if (disk_file(kStandardOutput) == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE ||
      GetFileSizeEx(input, &size) == 0 || size.QuadPart <= 0) {
    return kWholeFile;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool write_output(const char* bytes, std::size_t size, int& error) {
  // WriteFile, not _write: the C run-time loses the reason a pipe failed.
  const HANDLE output = reinterpret_cast<HANDLE>(_get_osfhandle(kStandardOutput));
  // Before Windows 8 a console's text passes through a heap of 64 KiB that
  // it shares with the console window: a larger write fails there
  // (ERROR_NOT_ENOUGH_MEMORY). Written to a console, output goes in parts
  // that fit it.
  constexpr DWORD kConsolePart = 16 * 1024;
  const DWORD most = GetFileType(output) == FILE_TYPE_CHAR ? kConsolePart : MAXDWORD;
  while (size > 0) {
    const DWORD part = static_cast<DWORD>(size < most ? size : most);
    DWORD written = 0;
    if (output == INVALID_HANDLE_VALUE || WriteFile(output, bytes, part, &written, nullptr) == 0) {
      error =
          error_from_system(output == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError());
      return false;
    }
    if (written == 0) {
      error = EIO;  // no progress is never success
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool close_output(int& error) {
  if (_close(kStandardOutput) != 0) {
    error = errno;
    return false;
  }
  return true;
}

// There is no SIGPIPE: a reader that went away ends the program quietly.
bool output_gone(int error) {
  return error == EPIPE;
}

void write_message(std::string_view message) {
  _write(kStandardError, message.data(), static_cast<unsigned>(message.size()));
}

void end_process(int status) {
  std::_Exit(status);
}

}  // namespace readme::sys
