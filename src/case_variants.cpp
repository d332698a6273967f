/*
 * Kept names lie in one heap block of equal entries, so qsort() can order them in place and each
 * is a C string ready to open. offer() fills the block while the folder is read; open_first() then
 * sorts it and stops at the first name that opens.
 */
#include "case_variants.h"

#include <cstdlib>
#include <cstring>

namespace readme::sys {
namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a to z are folded ('a', 97, becomes 65); other bytes, UTF-8 ones included, must match
    // exactly.
    auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

CaseVariants::~CaseVariants() {
  std::free(names_);
}

void CaseVariants::offer(std::string_view candidate) {
  if (candidate == name_ || !same_ignoring_ascii_case(candidate, name_)) {
    return;
  }
  if (count_ == capacity_) {
    const std::size_t capacity = capacity_ == 0 ? 8 : 2 * capacity_;
    char* const grown = static_cast<char*>(std::realloc(names_, capacity * entry_size()));
    // A failed realloc() leaves the old block valid, so names_ and capacity_ must stay unchanged.
    if (grown == nullptr) {
      return;
    }
    names_ = grown;
    capacity_ = capacity;
  }
  char* const entry = names_ + count_++ * entry_size();
  // This fits the entry, as the comparison above let through only candidates of the name's own
  // size.
  std::memcpy(entry, candidate.data(), candidate.size());
  entry[candidate.size()] = '\0';
}

int CaseVariants::open_first(int (*open)(const char* path, int& error), char* spelling) {
  if (count_ > 1) {
    std::qsort(names_, count_, entry_size(), [](const void* a, const void* b) {
      return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
    });
  }
  for (std::size_t at = 0; at < count_; ++at) {
    const char* const candidate = names_ + at * entry_size();
    int error = 0;
    const int file = open(candidate, error);
    if (file >= 0) {
      // No NUL is copied: `spelling` needs room for name_.size() bytes only.
      std::memcpy(spelling, candidate, name_.size());
      return file;
    }
  }
  return -1;
}

}  // namespace readme::sys
