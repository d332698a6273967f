// Windows services for the host, through the C run-time's descriptors.
#include "system_windows.h"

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

// Opens `path` as a file to read: a directory is refused. Opened by
// Windows itself, as the C run-time opens it (shared for reading and
// writing, not inherited), so that a failure keeps Windows' reason.
int open_file(const char* path, int& error) {
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Windows refuses a directory as a file it may not read.
    const DWORD attributes = GetFileAttributesA(path);
    const bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error = directory ? EISDIR : windows::error_number(code);
    return -1;
  }
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
  if (file < 0) {  // no descriptor free
    error = errno;
    CloseHandle(handle);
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
int open_case_variant(const char* name, char* spelling) {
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
  return variants.open_first(open_file, spelling);
}

// Windows' message for `code`, in the user's language, as one line without
// its full stop; "Windows error N" where it has none. Windows allocates
// the text, and keeps it till the program ends, which it does right after
// the message.
const char* system_reason(DWORD code) {
  char* text = nullptr;
  constexpr DWORD kAsked = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  DWORD size = FormatMessageA(kAsked | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (size == 0) {
    DWORD_PTR number[] = {code};
    size = FormatMessageA(kAsked | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                          "Windows error %1!lu!", 0, 0, reinterpret_cast<char*>(&text), 0,
                          reinterpret_cast<va_list*>(number));
  }
  if (size == 0 || text == nullptr) {
    return "Unknown error";
  }
  while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\r' || text[size - 1] == '\n')) {
    --size;
  }
  if (size > 0 && text[size - 1] == '.') {
    --size;
  }
  text[size] = '\0';
  return text;
}

}  // namespace

namespace windows {

int error_number(DWORD code) {
  // Windows' error codes are below 16,000.
  return code == 0 || code > INT_MAX ? EIO : -static_cast<int>(code);
}

const char* listed_reason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_SHARING_VIOLATION:
      return "Sharing violation";
    case ERROR_LOCK_VIOLATION:
      return "Lock violation";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return "No space left on device";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return "Broken pipe";
    default:
      return nullptr;
  }
}

bool closed_pipe(DWORD code) {
  // A pipe's reader gone: ERROR_NO_DATA where the pipe is closing, as
  // Windows says to a writer after `more` has quit; ERROR_BROKEN_PIPE or
  // ERROR_PIPE_NOT_CONNECTED once it is gone.
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

CodePage code_page(UINT number) {
  CodePage page;
  CPINFO info;
  if (number == CP_UTF8) {
    page.kind = CodePage::Kind::kUtf8;
  } else if (GetCPInfo(number, &info) != 0 && info.MaxCharSize <= 2) {
    page.kind = info.MaxCharSize == 1 ? CodePage::Kind::kSingleByte : CodePage::Kind::kDoubleByte;
    std::memcpy(page.lead_bytes, info.LeadByte, sizeof page.lead_bytes);
  }
  return page;
}

namespace {

bool is_lead_byte(const CodePage& page, unsigned char byte) {
  for (std::size_t range = 0; range + 1 < MAX_LEADBYTES && page.lead_bytes[range] != 0;
       range += 2) {
    if (byte >= page.lead_bytes[range] && byte <= page.lead_bytes[range + 1]) {
      return true;
    }
  }
  return false;
}

// The last character start at or before `most`, found from the first
// byte, which starts one: a trail byte may look like a lead byte, so the
// bytes before a cut cannot tell alone.
std::size_t double_byte_edge(const char* bytes, std::size_t most, const CodePage& page) {
  std::size_t edge = 0;
  while (true) {
    const std::size_t next =
        edge + (is_lead_byte(page, static_cast<unsigned char>(bytes[edge])) ? 2 : 1);
    if (next > most) {
      return edge;
    }
    edge = next;
  }
}

// The last character start at or before `most`: UTF-8's continuation bytes
// are 10xxxxxx, and a character has at most three. (In text that is not
// UTF-8 the cut is made no more than three bytes back.)
std::size_t utf8_edge(const char* bytes, std::size_t most) {
  constexpr std::size_t kLongestTail = 3;
  std::size_t edge = most;
  while (edge > most - kLongestTail && (static_cast<unsigned char>(bytes[edge]) & 0xC0) == 0x80) {
    --edge;
  }
  return edge;
}

}  // namespace

std::size_t console_part(const char* bytes, std::size_t size, std::size_t most,
                         const CodePage& page) {
  if (size <= most) {
    return size;
  }
  for (std::size_t end = most; end > 0; --end) {
    if (bytes[end - 1] == '\n') {  // never a byte of a longer character
      return end;
    }
  }
  switch (page.kind) {
    case CodePage::Kind::kSingleByte:
      return most;
    case CodePage::Kind::kUtf8:
      return utf8_edge(bytes, most);
    case CodePage::Kind::kDoubleByte:
      return double_byte_edge(bytes, most, page);
    case CodePage::Kind::kOther:
      break;
  }
  for (std::size_t end = most; end < size; ++end) {
    if (bytes[end] == '\n') {
      return end + 1;
    }
  }
  return size;
}

}  // namespace windows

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

int open_input(std::string_view name, char* spelling, int& error) {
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
  if (file >= 0) {
    std::memcpy(spelling, path, name.size());
    return file;
  }
  // Where none opens, the exact name's error stands.
  return open_case_variant(path, spelling);
}

long read_input(int file, char* buffer, std::size_t size, int& error) {
  // ReadFile, not _read: the C run-time words a failed read in its own
  // codes, of which it has few.
  const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  DWORD count = 0;
  if (ReadFile(input, buffer, static_cast<DWORD>(size < INT_MAX ? size : INT_MAX), &count,
               nullptr) == 0) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE) {  // a pipe's writer has closed it: its end
      return 0;
    }
    error = windows::error_number(code);
    return -1;
  }
  return static_cast<long>(count);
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
  // that fit it, each cut where the console's code page has a character
  // start, so that none is shown as two halves.
  constexpr std::size_t kConsolePart = 16 * 1024;
  const bool console = GetFileType(output) == FILE_TYPE_CHAR;
  const windows::CodePage page =
      console ? windows::code_page(GetConsoleOutputCP()) : windows::CodePage{};
  while (size > 0) {
    const std::size_t part =
        console ? windows::console_part(bytes, size, kConsolePart, page) : size;
    DWORD written = 0;
    if (output == INVALID_HANDLE_VALUE ||
        WriteFile(output, bytes, static_cast<DWORD>(part < MAXDWORD ? part : MAXDWORD), &written,
                  nullptr) == 0) {
      error = windows::error_number(output == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE
                                                                   : GetLastError());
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
  return error < 0 && windows::closed_pipe(static_cast<DWORD>(-error));
}

const char* reason(int error) {
  if (error >= 0) {
    return std::strerror(error);
  }
  const DWORD code = static_cast<DWORD>(-error);
  const char* const listed = windows::listed_reason(code);
  return listed != nullptr ? listed : system_reason(code);
}

void write_message(std::string_view message) {
  _write(kStandardError, message.data(), static_cast<unsigned>(message.size()));
}

void end_process(int status) {
  std::_Exit(status);
}

}  // namespace readme::sys
