// kernel_hooks.dll: stands between a program and the system calls it makes
// itself, where Wine cannot show what Windows may do; loaded into the
// program by with_hooks before it starts. On load it points the program's
// own imports (its import address table, not the system's) of a few
// functions here, so the program under test is the one built, unchanged.
// Set by the environment:
//   HOOK_SHORT_WRITE=K  every WriteFile to standard output writes at most K
//                       bytes
//   HOOK_ZERO_WRITE=N   the Nth WriteFile to standard output writes nothing
//                       and tells success
//   HOOK_OUTPUT_ID=SERIAL:HIGH:LOW  GetFileInformationByHandle tells this
//                       volume serial number and file index, high and low
//                       half, for standard output
//   HOOK_INPUT_ID=SERIAL:HIGH:LOW   and this for any other handle
//   HOOK_FILE_SIZE=N    GetFileSizeEx tells N bytes
//   HOOK_OPEN_FAIL=N:CODE  the Nth CreateFileA fails with CODE
//   HOOK_READ_FAIL=N:CODE  the Nth ReadFile fails with CODE
//   HOOK_SEARCH_FAIL=N:CODE  the Nth FindFirstFileA fails with CODE (a
//                       folder that may be entered but not listed)
//   HOOK_NO_DOT_ENTRIES=1  searches pass over "." and "..", as in the root
//                       folder of a FAT disk, where the first entry is a name
//   HOOK_HANDLES=1      the files CreateFileA opens and the searches
//                       FindFirstFileA starts that are still open when the
//                       program ends are told, on standard error
//   HOOK_CONSOLE=OUTPUT:INPUT  standard output is a console (GetFileType
//                       tells FILE_TYPE_CHAR) whose output code page
//                       (GetConsoleOutputCP) is OUTPUT and whose input code
//                       page (GetConsoleCP) is INPUT; the bytes still go
//                       where standard output goes
//   HOOK_WRITE_SIZES=1  the size of every WriteFile to standard output is
//                       told as it is asked, on standard error, as a line
//                       "kernel_hooks: write N"
// Numbers are decimal, or hexadecimal after 0x. Always: a block that
// _aligned_malloc gave, given to free(), or one it did not give, given to
// _aligned_free(), is told at once.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFileCall = decltype(&WriteFile);
using FileInformationCall = decltype(&GetFileInformationByHandle);
using FileSizeCall = decltype(&GetFileSizeEx);
using CreateFileCall = decltype(&CreateFileA);
using ReadFileCall = decltype(&ReadFile);
using FindFirstFileCall = decltype(&FindFirstFileA);
using FindCloseCall = decltype(&FindClose);
using FindNextFileCall = decltype(&FindNextFileA);
using AlignedMallocCall = void* (*)(std::size_t, std::size_t);
using FreeCall = void (*)(void*);
using FileTypeCall = decltype(&GetFileType);
using CodePageCall = decltype(&GetConsoleOutputCP);

// The handles and blocks the program holds, each slot empty or one; the
// program holds a few at a time.
template <typename Item>
struct Held {
  std::array<Item, 64> items{};

  void add(const Item& item) {
    const auto slot = std::find(items.begin(), items.end(), Item{});
    if (slot != items.end()) {
      *slot = item;
    }
  }
  bool remove(const Item& item) {
    const auto slot = std::find(items.begin(), items.end(), item);
    if (slot == items.end()) {
      return false;
    }
    *slot = Item{};
    return true;
  }
};

struct FileId {
  DWORD serial;
  DWORD high;
  DWORD low;
};

// The hooks' state: the program calls them as it calls the system, with
// nothing of their own, so it lives here, set once as the DLL loads.
struct State {
  WriteFileCall write_file;
  FileInformationCall file_information;
  FileSizeCall file_size;
  CreateFileCall create_file;
  FindFirstFileCall find_first_file;
  FindCloseCall find_close;
  FindNextFileCall find_next_file;
  unsigned long long search_fail;
  DWORD search_fail_code;
  unsigned long long searches_started;
  bool no_dot_entries;
  AlignedMallocCall aligned_malloc;
  FreeCall aligned_free;
  FreeCall free;
  FileTypeCall file_type;
  CodePageCall output_code_page;
  CodePageCall input_code_page;
  HANDLE output;
  HANDLE error;
  unsigned long long short_write;
  unsigned long long zero_write;
  unsigned long long writes;
  unsigned long long open_fail;
  DWORD open_fail_code;
  unsigned long long opens;
  ReadFileCall read_file;
  unsigned long long read_fail;
  DWORD read_fail_code;
  unsigned long long reads;
  bool output_id_set;
  bool input_id_set;
  FileId output_id;
  FileId input_id;
  bool size_set;
  LONGLONG size;
  bool count_handles;
  bool console_set;
  UINT console_output_page;
  UINT console_input_page;
  bool tell_write_sizes;
  Held<HANDLE> files;
  Held<HANDLE> searches;
  Held<void*> aligned_blocks;
};

State state;

// The value of environment `variable`, false where it is not set.
bool setting(const char* variable, char (&value)[64]) {
  const DWORD length = GetEnvironmentVariableA(variable, value, sizeof value);
  return length > 0 && length < sizeof value;
}

unsigned long long number_setting(const char* variable) {
  char value[64];
  return setting(variable, value) ? std::strtoull(value, nullptr, 0) : 0;
}

// Reads "A:B:C", or "N:CODE" into the first two, from `variable`.
bool numbers_setting(const char* variable, unsigned long long* numbers, int count) {
  char value[64];
  if (!setting(variable, value)) {
    return false;
  }
  char* rest = value;
  for (int at = 0; at < count; ++at) {
    numbers[at] = std::strtoull(rest, &rest, 0);
    if (at + 1 < count && *rest++ != ':') {
      return false;
    }
  }
  return *rest == '\0';
}

bool id_setting(const char* variable, FileId& id) {
  unsigned long long numbers[3];
  if (!numbers_setting(variable, numbers, 3)) {
    return false;
  }
  id = {static_cast<DWORD>(numbers[0]), static_cast<DWORD>(numbers[1]),
        static_cast<DWORD>(numbers[2])};
  return true;
}

void tell(const char* text) {
  DWORD written = 0;
  state.write_file(state.error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

BOOL WINAPI hooked_write_file(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped) {
  if (file != state.output) {
    return state.write_file(file, bytes, size, written, overlapped);
  }
  if (state.tell_write_sizes) {
    char text[64];
    std::snprintf(text, sizeof text, "kernel_hooks: write %lu\r\n",
                  static_cast<unsigned long>(size));
    tell(text);
  }
  if (++state.writes == state.zero_write) {
    *written = 0;
    return TRUE;
  }
  if (state.short_write != 0 && size > state.short_write) {
    size = static_cast<DWORD>(state.short_write);
  }
  return state.write_file(file, bytes, size, written, overlapped);
}

BOOL WINAPI hooked_file_information(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  const bool output = file == state.output;
  if (!(output ? state.output_id_set : state.input_id_set)) {
    return state.file_information(file, information);
  }
  // Told whatever Wine knows of the file (of an output a Unix shell opened
  // it may know nothing), with the identity asked for.
  if (state.file_information(file, information) == 0) {
    *information = BY_HANDLE_FILE_INFORMATION{};
  }
  const FileId& id = output ? state.output_id : state.input_id;
  information->dwVolumeSerialNumber = id.serial;
  information->nFileIndexHigh = id.high;
  information->nFileIndexLow = id.low;
  return TRUE;
}

BOOL WINAPI hooked_file_size(HANDLE file, PLARGE_INTEGER size) {
  if (!state.size_set) {
    return state.file_size(file, size);
  }
  size->QuadPart = state.size;
  return TRUE;
}

HANDLE WINAPI hooked_create_file(LPCSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
  if (++state.opens == state.open_fail) {
    SetLastError(state.open_fail_code);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file = state.create_file(name, access, share, security, disposition, flags, model);
  if (file != INVALID_HANDLE_VALUE) {
    state.files.add(file);
  }
  return file;
}

BOOL WINAPI hooked_read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD count,
                             LPOVERLAPPED overlapped) {
  if (++state.reads == state.read_fail) {
    SetLastError(state.read_fail_code);
    return FALSE;
  }
  return state.read_file(file, buffer, size, count, overlapped);
}

bool is_dot_entry(const WIN32_FIND_DATAA& found) {
  return std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0;
}

BOOL WINAPI hooked_find_next_file(HANDLE search, LPWIN32_FIND_DATAA found) {
  BOOL more = state.find_next_file(search, found);
  while (more != 0 && state.no_dot_entries && is_dot_entry(*found)) {
    more = state.find_next_file(search, found);
  }
  return more;
}

HANDLE WINAPI hooked_find_first_file(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
  if (++state.searches_started == state.search_fail) {
    SetLastError(state.search_fail_code);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE search = state.find_first_file(pattern, found);
  if (search != INVALID_HANDLE_VALUE && state.no_dot_entries && is_dot_entry(*found) &&
      hooked_find_next_file(search, found) == 0) {
    state.find_close(search);  // only dot entries: no name found
    SetLastError(ERROR_FILE_NOT_FOUND);
    search = INVALID_HANDLE_VALUE;
  }
  if (search != INVALID_HANDLE_VALUE) {
    state.searches.add(search);
  }
  return search;
}

BOOL WINAPI hooked_find_close(HANDLE search) {
  state.searches.remove(search);
  return state.find_close(search);
}

DWORD WINAPI hooked_file_type(HANDLE file) {
  return state.console_set && file == state.output ? FILE_TYPE_CHAR : state.file_type(file);
}

UINT WINAPI hooked_output_code_page() {
  return state.console_set ? state.console_output_page : state.output_code_page();
}

UINT WINAPI hooked_input_code_page() {
  return state.console_set ? state.console_input_page : state.input_code_page();
}

void* hooked_aligned_malloc(std::size_t size, std::size_t alignment) {
  void* const block = state.aligned_malloc(size, alignment);
  if (block != nullptr) {
    state.aligned_blocks.add(block);
  }
  return block;
}

void hooked_aligned_free(void* block) {
  if (block != nullptr && !state.aligned_blocks.remove(block)) {
    tell("kernel_hooks: _aligned_free() of a block _aligned_malloc() did not give\r\n");
    return;
  }
  state.aligned_free(block);
}

void hooked_free(void* block) {
  if (block != nullptr && state.aligned_blocks.remove(block)) {
    tell("kernel_hooks: free() of a block _aligned_malloc() gave\r\n");
    return;
  }
  state.free(block);
}

// Points every slot of `module`'s import address table that holds `real`
// to `hook`; returns how many it changed.
int redirect_imports(HMODULE module, const void* real, void* hook) {
  auto* const base = reinterpret_cast<BYTE*>(module);
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int changed = 0;
  for (auto* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       imports.VirtualAddress != 0 && library->Name != 0; ++library) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
         slot->u1.Function != 0; ++slot) {
      if (reinterpret_cast<const void*>(slot->u1.Function) != real) {
        continue;
      }
      DWORD protection = 0;
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      ++changed;
    }
  }
  return changed;
}

// Takes `function` of `library` into `real` and hooks the program's imports
// of it; false where the program imports none, which no test means.
template <typename Call>
bool hook(const char* library, const char* function, Call& real, Call hooked) {
  real = reinterpret_cast<Call>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(library), function)));
  return real != nullptr &&
         redirect_imports(GetModuleHandleA(nullptr), reinterpret_cast<void*>(real),
                          reinterpret_cast<void*>(hooked)) > 0;
}

bool start() {
  state.output = GetStdHandle(STD_OUTPUT_HANDLE);
  state.error = GetStdHandle(STD_ERROR_HANDLE);
  state.short_write = number_setting("HOOK_SHORT_WRITE");
  state.zero_write = number_setting("HOOK_ZERO_WRITE");
  unsigned long long fail[2] = {};
  if (numbers_setting("HOOK_OPEN_FAIL", fail, 2)) {
    state.open_fail = fail[0];
    state.open_fail_code = static_cast<DWORD>(fail[1]);
  }
  if (numbers_setting("HOOK_READ_FAIL", fail, 2)) {
    state.read_fail = fail[0];
    state.read_fail_code = static_cast<DWORD>(fail[1]);
  }
  if (numbers_setting("HOOK_SEARCH_FAIL", fail, 2)) {
    state.search_fail = fail[0];
    state.search_fail_code = static_cast<DWORD>(fail[1]);
  }
  state.no_dot_entries = number_setting("HOOK_NO_DOT_ENTRIES") != 0;
  state.output_id_set = id_setting("HOOK_OUTPUT_ID", state.output_id);
  state.input_id_set = id_setting("HOOK_INPUT_ID", state.input_id);
  char value[64];
  state.size_set = setting("HOOK_FILE_SIZE", value);
  state.size = static_cast<LONGLONG>(std::strtoull(value, nullptr, 0));
  state.count_handles = number_setting("HOOK_HANDLES") != 0;
  unsigned long long pages[2] = {};
  state.console_set = numbers_setting("HOOK_CONSOLE", pages, 2);
  state.console_output_page = static_cast<UINT>(pages[0]);
  state.console_input_page = static_cast<UINT>(pages[1]);
  state.tell_write_sizes = number_setting("HOOK_WRITE_SIZES") != 0;
  // Every one is hooked, set or not: a program that no longer makes a call
  // fails here, not in a test that then shows nothing. All but
  // _aligned_free, which a program that frees its blocks wrongly may not
  // import: then free() tells it; and the console's two code pages, of
  // which a program imports the one it asks, the wrong one where it is
  // wrong: then what it writes to a console tells it.
  hook("msvcrt.dll", "_aligned_free", state.aligned_free, &hooked_aligned_free);
  hook("kernel32.dll", "GetConsoleCP", state.input_code_page, &hooked_input_code_page);
  hook("kernel32.dll", "GetConsoleOutputCP", state.output_code_page, &hooked_output_code_page);
  return hook("kernel32.dll", "WriteFile", state.write_file, &hooked_write_file) &&
         hook("kernel32.dll", "GetFileInformationByHandle", state.file_information,
              &hooked_file_information) &&
         hook("kernel32.dll", "GetFileSizeEx", state.file_size, &hooked_file_size) &&
         hook("kernel32.dll", "CreateFileA", state.create_file, &hooked_create_file) &&
         hook("kernel32.dll", "ReadFile", state.read_file, &hooked_read_file) &&
         hook("kernel32.dll", "FindFirstFileA", state.find_first_file, &hooked_find_first_file) &&
         hook("kernel32.dll", "FindClose", state.find_close, &hooked_find_close) &&
         hook("kernel32.dll", "FindNextFileA", state.find_next_file, &hooked_find_next_file) &&
         hook("msvcrt.dll", "_aligned_malloc", state.aligned_malloc, &hooked_aligned_malloc) &&
         hook("msvcrt.dll", "free", state.free, &hooked_free) &&
         hook("kernel32.dll", "GetFileType", state.file_type, &hooked_file_type);
}

// As the program ends: the files and searches it left open.
void count_left_open() {
  const auto files =
      std::count_if(state.files.items.begin(), state.files.items.end(), [](HANDLE file) {
        DWORD flags = 0;
        return file != nullptr && GetHandleInformation(file, &flags) != 0;
      });
  const auto searches = std::count_if(state.searches.items.begin(), state.searches.items.end(),
                                      [](HANDLE search) { return search != nullptr; });
  if (files + searches > 0) {
    char text[128];
    std::snprintf(text, sizeof text, "kernel_hooks: left open: %d files, %d searches\r\n",
                  static_cast<int>(files), static_cast<int>(searches));
    tell(text);
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    return start() ? TRUE : FALSE;
  }
  if (reason == DLL_PROCESS_DETACH && state.count_handles) {
    count_left_open();
  }
  return TRUE;
}
