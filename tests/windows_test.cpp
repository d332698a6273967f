// The Windows layer's own pieces, run under Wine by the Windows builds'
// ctest: the words for every error code the program names, and for those
// it does not; and the console's parts, cut where no character of the
// console's code page is split, checked by Windows' own decoding.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "system.h"
#include "system_windows.h"

namespace {

namespace windows = readme::sys::windows;

int failures = 0;

void check(bool holds, const std::string& what) {
  if (!holds) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
  }
}

struct Listed {
  DWORD code;
  std::string_view words;
};

// Every code the program words itself: a sharing or lock violation, a
// write-protected disk, a full disk, a closed pipe, access denied.
constexpr Listed kListed[] = {
    {2, "No such file or directory"},  // ERROR_FILE_NOT_FOUND
    {3, "No such file or directory"},  // ERROR_PATH_NOT_FOUND
    {4, "Too many open files"},        // ERROR_TOO_MANY_OPEN_FILES
    {5, "Permission denied"},          // ERROR_ACCESS_DENIED
    {6, "Bad file descriptor"},        // ERROR_INVALID_HANDLE
    {19, "Read-only file system"},     // ERROR_WRITE_PROTECT
    {32, "Sharing violation"},         // ERROR_SHARING_VIOLATION
    {33, "Lock violation"},            // ERROR_LOCK_VIOLATION
    {39, "No space left on device"},   // ERROR_HANDLE_DISK_FULL
    {112, "No space left on device"},  // ERROR_DISK_FULL
    {109, "Broken pipe"},              // ERROR_BROKEN_PIPE
    {232, "Broken pipe"},              // ERROR_NO_DATA
    {233, "Broken pipe"},              // ERROR_PIPE_NOT_CONNECTED
};

std::string_view listed_words(DWORD code) {
  for (const Listed& listed : kListed) {
    if (listed.code == code) {
      return listed.words;
    }
  }
  return {};
}

// Every code Windows has (they are below 16,000): the listed are told in
// their words, and only the closed pipes end the program quietly; any
// other is told in Windows' words, one line without a full stop, and never
// as the C library's catch-all.
void check_error_words() {
  for (DWORD code = 1; code < 16000; ++code) {
    const std::string number = std::to_string(code);
    const std::string_view expected = listed_words(code);
    const bool pipe = code == 109 || code == 232 || code == 233;
    const char* const listed = windows::listed_reason(code);
    check(listed == nullptr ? expected.empty() : listed == expected,
          "code " + number + ": listed words");
    check(windows::closed_pipe(code) == pipe, "code " + number + ": closed pipe");
    const int error = windows::error_number(code);
    check(error < 0, "code " + number + ": an error number apart from the C library's");
    check(readme::sys::output_gone(error) == pipe, "code " + number + ": the output gone");
    const std::string_view words = readme::sys::reason(error);
    if (!expected.empty()) {
      check(words == expected, "code " + number + ": told as '" + std::string(words) + "'");
      continue;
    }
    const bool one_line = words.find_first_of("\r\n") == std::string_view::npos;
    const bool ended = !words.empty() && words.back() != '.' && words.back() != ' ';
    check(one_line && ended && words != "Input/output error",
          "code " + number + ": Windows' words, '" + std::string(words) + "'");
  }
  // ERROR_IO_DEVICE: as Windows (and Wine) word it.
  const std::string_view device = readme::sys::reason(windows::error_number(1117));
  check(device.find("I/O device error") != std::string_view::npos,
        "code 1117: '" + std::string(device) + "'");
  check(
      std::string_view(readme::sys::reason(windows::error_number(54321))) == "Windows error 54321",
      "a code without a message: by its number");
  // A failure without a code, and the C library's own numbers.
  check(windows::error_number(0) == EIO, "no code: an input/output error");
  check(std::string_view(readme::sys::reason(EISDIR)) == std::strerror(EISDIR),
        "the C library's words for EISDIR");
  check(!readme::sys::output_gone(EPIPE), "EPIPE is no Windows code");
}

std::string encoded(UINT page, const std::wstring& text) {
  const int size = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

std::wstring decoded(UINT page, std::string_view bytes) {
  const int size =
      MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

constexpr std::size_t kMost = 16 * 1024;

// Cuts `bytes` as the console's writes are cut; checks each part's size
// and where it ends, and that the parts, decoded one by one, are the text.
void check_parts(UINT page_number, const std::string& bytes, const std::string& what) {
  const windows::CodePage page = windows::code_page(page_number);
  std::wstring shown;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::string_view rest(bytes.data() + start, bytes.size() - start);
    const std::size_t part = windows::console_part(rest.data(), rest.size(), kMost, page);
    const std::string where = what + ", part at " + std::to_string(start);
    check(part > 0 && part <= rest.size() && part <= kMost, where + ": " + std::to_string(part));
    if (part == 0 || part > rest.size()) {
      return;
    }
    const std::size_t line_end = rest.substr(0, kMost).rfind('\n');
    if (rest.size() > kMost && line_end != std::string_view::npos) {
      check(part == line_end + 1, where + ": not after the part's last line end");
    } else if (rest.size() > kMost) {
      check(part + 3 >= kMost, where + ": cut short, " + std::to_string(part));
    }
    shown += decoded(page_number, rest.substr(0, part));
    start += part;
  }
  check(shown == decoded(page_number, bytes), what + ": a character cut in two");
}

// The console's code pages: UTF-8 (characters of up to four bytes), two
// double-byte ones (Japanese, with lead bytes of both its ranges and
// trail bytes that look like lead bytes or ASCII, and Simplified Chinese) and the OEM page of one
// byte a character. Each text starts with 0 to 7 other bytes, so that every byte of a character
// meets every cut; it is one long line, or lines of a few thousand characters.
void check_console_parts() {
  const struct {
    UINT page;
    std::wstring characters;
  } pages[] = {{65001, L"a\u00e9\u20ac\U0001F600"},
               {932, L"a\u4e9c\u8868\uff71\u6f3e\u6edd"},
               {936, L"a\u4e2d\u6587"},
               {437, L"a\u00e9\u2591"}};
  for (const auto& page : pages) {
    for (const bool lines : {false, true}) {
      for (int shift = 0; shift < 8; ++shift) {
        std::wstring text(static_cast<std::size_t>(shift), L'b');
        for (int cycle = 1; text.size() < 3 * kMost; ++cycle) {
          text += page.characters;
          if (lines && cycle % 1000 == 0) {
            text += L"\r\n";
          }
        }
        check_parts(page.page, encoded(page.page, text),
                    "code page " + std::to_string(page.page) + (lines ? ", lines" : ", one line") +
                        ", shifted by " + std::to_string(shift));
      }
    }
  }
  // A code page whose characters the program does not follow: up to the
  // line end past the part's size, or all, in one write.
  const windows::CodePage unknown = windows::code_page(12345);
  std::string line(3 * kMost, 'x');
  check(windows::console_part(line.data(), line.size(), kMost, unknown) == line.size(),
        "an unknown code page: a line in one write");
  line[2 * kMost] = '\n';
  check(windows::console_part(line.data(), line.size(), kMost, unknown) == 2 * kMost + 1,
        "an unknown code page: up to the line end");
}

}  // namespace

int main() {
  check_error_words();
  check_console_parts();
  if (failures > 0) {
    std::printf("%d failures\n", failures);
    return 1;
  }
  std::printf("PASS\n");
  return 0;
}
