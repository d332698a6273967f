// The few operating-system services the host needs, one implementation per
// platform (system_posix.cpp, system_windows.cpp, system_dos.cpp). Failures
// come back as error numbers, so the host words every message the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace readme::sys {

// What the screen takes as a line end, known to the compiler: CR LF on
// Windows and MS-DOS (whose build defines READMEZK_SCREEN_CRLF, as does a
// test's fake system of that kind), LF elsewhere.
#if defined(_WIN32) || defined(READMEZK_SCREEN_CRLF)
inline constexpr std::string_view kScreenLineEnd = "\r\n";
#else
inline constexpr std::string_view kScreenLineEnd = "\n";
#endif

// Whether a file may be opened under a name spelled otherwise than asked,
// in another case (POSIX; Windows in a case-sensitive folder under Wine).
// Not on MS-DOS, whose build defines READMEZK_NAMES_BLIND_TO_CASE: its
// folders hold one spelling of a name, the one asked for.
#ifdef READMEZK_NAMES_BLIND_TO_CASE
inline constexpr bool kNamesSpelledOtherwise = false;
#else
inline constexpr bool kNamesSpelledOtherwise = true;
#endif

// Sizes that suit this platform's memory and system calls: a read block,
// and the output buffer, which has room for more than a short line (see
// screen.h) and its line end. The build names them for each platform
// (CMakeLists.txt), and a test's fake system its own.
inline constexpr std::size_t kReadBlockSize = READMEZK_READ_BLOCK_SIZE;
inline constexpr std::size_t kOutputBufferSize = READMEZK_OUTPUT_BUFFER_SIZE;

// The services called once, at start and at the open, are never inlined
// (gnu::noinline): in the one function the whole program becomes, their
// code would take registers from the per-line loop (3 to 6 instructions a
// line more in the package's build).

// Gets the process ready before any file is opened.
[[gnu::noinline]] void prepare_process();

// Memory on a page boundary, which the system copies to and from fastest,
// or nullptr; released with release_buffer().
char* allocate_buffer(std::size_t size);
void release_buffer(char* buffer);

// Opens `name` in the current directory for reading, or returns -1 and sets
// `error`. Where the exact name cannot be opened as a file and the folder
// may hold names that differ from it only in ASCII case (a case-sensitive
// file system, seen from POSIX or through Wine), those are found in one
// pass over the folder and tried in byte order, and the first that opens
// as a file is taken; where none does, the error is the exact name's. A
// directory is refused. The descriptor is never standard output or
// standard error (nor, on DOS, standard input). Where kNamesSpelledOtherwise,
// `spelling`, with room for name.size() bytes, gets the name of the file
// opened: `name` itself, or the one differing in case that was taken.
[[gnu::noinline]] int open_input(std::string_view name, char* spelling, int& error);

// Reads up to `size` bytes; 0 at the end, -1 with `error` on failure.
long read_input(int file, char* buffer, std::size_t size, int& error);

void close_input(int file);

// True when the program would read what it writes itself: standard output
// is the very file or pipe open as `file`, or standard error is that pipe.
[[gnu::noinline]] bool output_is_input(int file);

// How much of `file` may be read: the whole file, or, where standard output
// is a file that the system cannot tell for certain from this one, the size
// it has when it was just opened. Only the host counts its reads against
// it (InputFile::unread); no system layer keeps a count of its own.
constexpr std::uint64_t kWholeFile = UINT64_MAX;
[[gnu::noinline]] std::uint64_t readable_size(int file);

// Writes every byte to standard output, or returns false with `error`.
bool write_output(const char* bytes, std::size_t size, int& error);

// Closes standard output, reporting an error the device kept till now.
bool close_output(int& error);

// True when `error` means the reader of the output went away, and this
// platform ends quietly for it rather than with a message.
bool output_gone(int error);

// The words for an error number this layer gave: the C library's, or on
// Windows, Windows' own for its codes.
const char* reason(int error);

// Writes a message to standard error, waiting where it is full, best effort.
void write_message(std::string_view message);

// Ends the program with `status` at once: nothing is flushed or run.
[[noreturn]] void end_process(int status);

}  // namespace readme::sys
