// The names of a folder that differ from one name only in ASCII case, for
// the systems whose folders may hold several (POSIX, Wine): offered one by
// one as the folder is read, then opened in byte order.
#pragma once

#include <cstddef>
#include <string_view>

namespace readme::sys {

class CaseVariants {
 public:
  explicit CaseVariants(std::string_view name) : name_(name) {}
  ~CaseVariants();
  CaseVariants(const CaseVariants&) = delete;
  CaseVariants& operator=(const CaseVariants&) = delete;

  // Keeps `candidate` where it is not the name but differs from it only in
  // ASCII case; where memory is short, the names kept so far are tried.
  void offer(std::string_view candidate);

  // Opens the names kept, in byte order, with `open`, and returns the first
  // that opens (its error is not kept), its name copied to `spelling` (as
  // long as the name), or -1.
  int open_first(int (*open)(const char* path, int& error), char* spelling);

 private:
  [[nodiscard]] std::size_t entry_size() const { return name_.size() + 1; }

  std::string_view name_;
  char* names_ = nullptr;  // each as long as the name, NUL-ended, side by side
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace readme::sys
