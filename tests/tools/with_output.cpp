// with_output append|protected NAME PROGRAM: runs PROGRAM with standard
// output NAME, opened by this program as another Windows program may open
// it, and ends with PROGRAM's status. `append`: NAME as it is, opened to
// append to it only (FILE_APPEND_DATA), so that PROGRAM is handed a
// Windows handle whose file it can tell, which an output inherited from
// the shell under Wine is not. `protected`: NAME made afresh, its handle
// protected from close, so that PROGRAM's close of it fails. Standard
// input and error are this program's own.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "with_output: %s: Windows error %lu\n", what,
               static_cast<unsigned long>(GetLastError()));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool append = argc == 4 && std::strcmp(argv[1], "append") == 0;
  if (argc != 4 || (!append && std::strcmp(argv[1], "protected") != 0)) {
    std::fputs("usage: with_output append|protected NAME PROGRAM\n", stderr);
    return 2;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE output = CreateFileA(
      argv[2], append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &inherited, append ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    return fail(argv[2]);
  }
  if (!append && SetHandleInformation(output, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                      HANDLE_FLAG_PROTECT_FROM_CLOSE) == 0) {
    return fail("protect from close");
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = output;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string command = std::string("\"") + argv[3] + "\"";
  PROCESS_INFORMATION started;
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                     &started) == 0) {
    return fail(argv[3]);
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(started.hProcess, &status);
  return static_cast<int>(status);
}
