// The parts of the Windows layer that work on numbers and bytes alone, for
// system_windows.cpp and the Windows build's own test program.
#pragma once

#include <windows.h>

#include <cstddef>

namespace readme::sys::windows {

// An error number for the host that holds Windows' error code: kept apart
// from the C library's error numbers by its sign. A failure that gives no
// code is an input/output error.
int error_number(DWORD code);

// The words for the codes the program names: the C library's where it has
// words for the same cause, as the POSIX and DOS programs say them, else
// Windows' own; nullptr for any other code, which Windows words itself.
const char* listed_reason(DWORD code);

// Whether `code` means that the reader of a pipe has closed it.
bool closed_pipe(DWORD code);

// How a code page cuts text into characters: of one byte each, UTF-8, of
// one or two bytes by the lead bytes, or in a way this program does not
// follow (GB 18030, ISO 2022).
struct CodePage {
  enum class Kind { kSingleByte, kUtf8, kDoubleByte, kOther };
  Kind kind = Kind::kOther;
  // Double-byte pages: ranges of lead bytes, first and last, ended by 0, 0.
  BYTE lead_bytes[MAX_LEADBYTES] = {};
};

CodePage code_page(UINT number);

// How many of the `size` bytes, which start at a character's start, go to
// the console in one write of at most `most` bytes: all where they fit;
// else those up to the last line end among the first `most`; else those up
// to the last character's start there; else, where the code page is not
// followed, those up to the next line end, or all.
std::size_t console_part(const char* bytes, std::size_t size, std::size_t most,
                         const CodePage& page);

}  // namespace readme::sys::windows
