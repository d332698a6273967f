// with_hooks PROGRAM [ARG...]: runs PROGRAM with kernel_hooks.dll, the DLL
// beside this program, loaded into it before its own code runs, and ends
// with PROGRAM's status (2 where the hooks cannot be set). PROGRAM is
// started suspended; a thread of its own is made to load the DLL, which
// hooks its imports as it loads; then PROGRAM goes on. Standard input,
// output and error are this program's own.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "with_hooks: %s: Windows error %lu\n", what,
               static_cast<unsigned long>(GetLastError()));
  return 2;
}

// The DLL's full name: this program's, with its last part replaced.
std::string hooks_path() {
  char own[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
  std::string path(own, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + "kernel_hooks.dll";
}

// Loads `library` into `process` in a thread made there; false where it
// does not load.
bool load_into(HANDLE process, const std::string& library) {
  void* const name = VirtualAllocEx(process, nullptr, library.size() + 1, MEM_COMMIT | MEM_RESERVE,
                                    PAGE_READWRITE);
  if (name == nullptr ||
      WriteProcessMemory(process, name, library.c_str(), library.size() + 1, nullptr) == 0) {
    return false;
  }
  // kernel32.dll lies at the same address in every process of a session.
  const auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
  const HANDLE thread = CreateRemoteThread(process, nullptr, 0, load, name, 0, nullptr);
  if (thread == nullptr) {
    return false;
  }
  WaitForSingleObject(thread, INFINITE);
  // The low half of the DLL's address, or 0 where its start refused.
  DWORD loaded = 0;
  GetExitCodeThread(thread, &loaded);
  CloseHandle(thread);
  return loaded != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: with_hooks PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  std::string command;
  for (int at = 1; at < argc; ++at) {
    command += (at > 1 ? " \"" : "\"") + std::string(argv[at]) + "\"";
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started;
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                     nullptr, &start, &started) == 0) {
    return fail(argv[1]);
  }
  if (!load_into(started.hProcess, hooks_path())) {
    const int status = fail("kernel_hooks.dll not loaded, or its hooks not set");
    TerminateProcess(started.hProcess, 2);
    return status;
  }
  // Its own code has not run yet: its thread was held from the start.
  if (ResumeThread(started.hThread) != 1) {
    const int status = fail("the program was not held before its start");
    TerminateProcess(started.hProcess, 2);
    return status;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(started.hProcess, &status);
  return static_cast<int>(status);
}
