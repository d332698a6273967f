// Splits standard input into lines with one way of scanning, in 128 KiB
// blocks as the program reads them, and prints the count: bench/run counts
// its instructions with each scan the processor has, so that the SSE2 scan
// is measured beside the AVX2 one. --list names the scans this processor
// has.
//   split --list | split SCAN < FILE
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "line_splitter.h"

int main(int argc, char** argv) {
  using readme::LineSplitter;
  const std::string_view name = argc > 1 ? argv[1] : "";
  if (name == "--list") {
    for (const readme::Scan& scan : readme::built_scans()) {
      if (scan.processor_has()) {
        std::printf("%s\n", scan.name);
      }
    }
    return 0;
  }
  const readme::Scan* chosen = nullptr;
  for (const readme::Scan& scan : readme::built_scans()) {
    if (name == scan.name && scan.processor_has()) {
      chosen = &scan;
    }
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "split: this processor cannot scan that way\n");
    return 2;
  }
  LineSplitter splitter(*chosen);
  std::vector<char> block(std::size_t{128} * 1024 + LineSplitter::kReadableAfterLine);
  LineSplitter::Cursor cursor = splitter.reset();
  std::size_t lines = 0;
  std::size_t bytes = 0;
  for (;;) {
    std::string_view line;
    LineSplitter::LineEnd end;
    const LineSplitter::Status status = splitter.next(cursor, line, end);
    if (status == LineSplitter::Status::kLine) {
      ++lines;
      bytes += line.size();
    } else if (status == LineSplitter::Status::kNeedInput) {
      const ssize_t count = read(0, block.data(), block.size() - LineSplitter::kReadableAfterLine);
      if (count <= 0) {
        splitter.finish();
      } else {
        cursor = splitter.feed(block.data(), static_cast<std::size_t>(count));  // as on Linux
      }
    } else {
      break;
    }
  }
  std::printf("%zu lines, %zu bytes\n", lines, bytes);
  return 0;
}
