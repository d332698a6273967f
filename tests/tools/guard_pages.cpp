// Puts a page that cannot be read or written right after every block the
// program gets from aligned_alloc() (its read blocks and output buffer), so
// that a use past a block's end stops it where no sanitizer watches. Loaded
// with LD_PRELOAD, never beside a sanitizer's own allocator.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>

extern "C" void __libc_free(void* memory);

namespace {

// The blocks handed out, to be unmapped when freed.
struct Guarded {
  void* start;
  size_t size;  // with the guard page
};
Guarded guarded[64];

}  // namespace

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t rounded = (size + page - 1) / page * page;
  void* start =
      mmap(nullptr, rounded + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    return nullptr;
  }
  mprotect(static_cast<char*>(start) + rounded, page, PROT_NONE);
  Guarded* const entry = std::find_if(std::begin(guarded), std::end(guarded),
                                      [](const Guarded& each) { return each.start == nullptr; });
  if (entry == std::end(guarded)) {
    munmap(start, rounded + page);
    errno = ENOMEM;
    return nullptr;
  }
  *entry = {start, rounded + page};
  // The block ends where the guard begins, at the size asked for.
  return static_cast<char*>(start) + (rounded - size) / alignment * alignment;
}

extern "C" void free(void* memory) {
  Guarded* const entry =
      std::find_if(std::begin(guarded), std::end(guarded), [memory](const Guarded& each) {
        return memory != nullptr && each.start != nullptr && memory >= each.start &&
               memory < static_cast<char*>(each.start) + each.size;
      });
  if (entry == std::end(guarded)) {
    __libc_free(memory);
    return;
  }
  munmap(entry->start, entry->size);
  *entry = {};
}
