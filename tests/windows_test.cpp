// The Windows layer's own pieces, run under Wine by the Windows builds'
// ctest: the words for every error code the program names, and for those
// it does not; and the console's parts, cut where no character of the
// console's code page is split, checked by Windows' own decoding.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

std::string encoded(UINT page, std::wstring_view text) {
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

// A text in a code page, made a character at a time, so that where each
// starts is known.
struct Text {
  std::string bytes;
  std::vector<bool> starts;  // of each byte, and of the end

  void add(UINT page, std::wstring_view character) {
    const std::string added = encoded(page, character);
    starts.resize(bytes.size() + added.size() + 1);
    starts[bytes.size()] = true;
    starts.back() = true;
    bytes += added;
  }
};

constexpr std::size_t kMost = 16 * 1024;

// Cuts the text as the console's writes are cut: each part is all that is
// left where it fits, else ends after the last line end among the first
// kMost bytes, else at the last character start among them; and the
// parts, decoded one by one, are the text.
void check_parts(UINT page_number, const Text& text, const std::string& what) {
  const windows::CodePage page = windows::code_page(page_number);
  std::wstring shown;
  std::size_t start = 0;
  while (start < text.bytes.size()) {
    const std::string_view rest(text.bytes.data() + start, text.bytes.size() - start);
    std::size_t expected = rest.size();
    if (rest.size() > kMost) {
      const std::size_t line_end = rest.substr(0, kMost).rfind('\n');
      expected = line_end != std::string_view::npos ? line_end + 1 : kMost;
      while (line_end == std::string_view::npos && !text.starts[start + expected]) {
        --expected;
      }
    }
    const std::size_t part = windows::console_part(rest.data(), rest.size(), kMost, page);
    if (part != expected) {
      check(false, what + ", part at " + std::to_string(start) + ": " + std::to_string(part) +
                       " bytes, not " + std::to_string(expected));
      return;
    }
    shown += decoded(page_number, rest.substr(0, part));
    start += part;
  }
  check(shown == decoded(page_number, text.bytes), what + ": a character cut in two");
}

// The console's code pages: UTF-8 (characters of up to four bytes), two
// double-byte ones (Japanese, with lead bytes of both its ranges, the
// first and last of each among them, and trail bytes that look like lead
// bytes or ASCII; and Simplified Chinese, with its first and last) and
// the OEM page of one byte a character. Each text starts with 0 to 7 other
// bytes, so that every byte of a character meets every cut; it is one long
// line, or lines of a few thousand characters. Then a line end at each
// place around the end of a part.
void check_console_parts() {
  const struct {
    UINT page;
    std::vector<std::wstring_view> characters;
  } pages[] = {
      {65001, {L"a", L"\u00e9", L"\u20ac", L"\U0001F600"}},
      {932, {L"a", L"\u4e9c", L"\u8868", L"\uff71", L"\u6f3e", L"\u6edd", L"\u6a97", L"\u9adc"}},
      {936, {L"a", L"\u4e2d", L"\u6587", L"\u4e02", L"\ufa0c"}},
      {437, {L"a", L"\u00e9", L"\u2591"}}};
  for (const auto& page : pages) {
    const std::string name = "code page " + std::to_string(page.page);
    for (const bool lines : {false, true}) {
      for (int shift = 0; shift < 8; ++shift) {
        Text text;
        for (int at = 0; at < shift; ++at) {
          text.add(page.page, L"b");
        }
        for (int cycle = 1; text.bytes.size() < 3 * kMost; ++cycle) {
          for (const std::wstring_view character : page.characters) {
            text.add(page.page, character);
          }
          if (lines && cycle % 1000 == 0) {
            text.add(page.page, L"\r");
            text.add(page.page, L"\n");
          }
        }
        check_parts(
            page.page, text,
            name + (lines ? ", lines" : ", one line") + ", shifted by " + std::to_string(shift));
      }
    }
    for (std::size_t line_end = kMost - 3; line_end <= kMost + 1; ++line_end) {
      Text text;
      while (text.bytes.size() < 2 * kMost) {
        const std::size_t size = text.bytes.size();
        text.add(page.page, size < line_end    ? L"a"
                            : size == line_end ? L"\n"
                                               : page.characters.back());
      }
      check_parts(page.page, text, name + ", a line end at " + std::to_string(line_end));
    }
  }
  // Text that is not UTF-8 in a UTF-8 console: a run of continuation bytes
  // up to the part's last byte, from each place around three bytes back
  // (the longest tail of a character). The cut is made before the run, or
  // three bytes back where the run starts there or before, never further.
  const windows::CodePage utf8 = windows::code_page(65001);
  for (std::size_t first = kMost - 6; first <= kMost; ++first) {
    std::string bytes(2 * kMost, 'a');
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(first),
              bytes.begin() + static_cast<std::ptrdiff_t>(kMost + 1), '\x80');
    const std::size_t part = windows::console_part(bytes.data(), bytes.size(), kMost, utf8);
    const std::size_t expected = first > kMost - 3 ? first - 1 : kMost - 3;
    check(part == expected, "continuation bytes from " + std::to_string(first) + " to " +
                                std::to_string(kMost) + ": " + std::to_string(part) +
                                " bytes, not " + std::to_string(expected));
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
  line.assign(3 * kMost, 'x');
  line[kMost - 1] = '\n';
  check(windows::console_part(line.data(), line.size(), kMost, unknown) == kMost,
        "an unknown code page: a line end that is the part's last byte");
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
