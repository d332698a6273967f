// Fuzz target for the line splitter: the input chooses how its text is cut
// into blocks, and the lines must match a plain model of the rules.
//
// Input: byte 0 gives the count k (0 to 15) of block-size bytes that follow;
// each gives a block size of 1 to 256, used in turn; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "line_splitter.h"
#include "model.h"

namespace {

using readme::model::Lines;
using readme::model::lines_of;

[[noreturn]] void mismatch(const char* what) {
  std::fprintf(stderr, "line splitter: %s\n", what);
  std::abort();
}

// The lines `splitter` makes of `text` fed in blocks of `block_sizes`, in
// turn, as bytes it may rewrite or not.
Lines split(readme::LineSplitter& splitter, std::string_view text,
            const std::vector<std::size_t>& block_sizes, bool rewritable) {
  Lines lines;
  std::size_t offset = 0;
  std::size_t next_size = 0;
  std::string block;  // a copy, so that reads past a block's end are caught
  readme::LineSplitter::Cursor cursor;
  readme::LineSplitter::LineEnd end;
  for (;;) {
    std::string_view line;
    const readme::LineSplitter::Status status = splitter.next(cursor, line, end);
    if (status == readme::LineSplitter::Status::kLine) {
      if (line.find_first_of("\r\n\x1A") != std::string_view::npos) {
        mismatch("a line holds a line end or a Ctrl-Z");
      }
      lines.emplace_back(line);
    } else if (status == readme::LineSplitter::Status::kNeedInput) {
      if (offset == text.size()) {
        splitter.finish();
        continue;
      }
      const std::size_t block_size =
          std::min(block_sizes[next_size++ % block_sizes.size()], text.size() - offset);
      block.assign(text.substr(offset, block_size));
      block.shrink_to_fit();
      offset += block_size;
      cursor = rewritable ? splitter.feed(block.data(), block.size()) : splitter.feed(block);
    } else if (status == readme::LineSplitter::Status::kEnd) {
      return lines;
    } else {
      mismatch("ran out of memory");
    }
  }
}

// The offsets `scan` finds in `text` copied to `at` bytes past an aligned
// address, so that the word and vector steps meet the text at every edge.
std::vector<std::uint32_t> ends_found(const readme::Scan& scan, std::string_view text,
                                      std::size_t at) {
  std::vector<std::uint64_t> aligned((at + text.size()) / sizeof(std::uint64_t) + 1);
  char* const bytes = reinterpret_cast<char*>(aligned.data()) + at;
  std::copy(text.begin(), text.end(), bytes);
  std::vector<std::uint32_t> ends(text.size() + readme::kEndsWrittenAhead);
  ends.resize(
      static_cast<std::size_t>(scan.function(bytes, text.size(), ends.data()) - ends.data()));
  return ends;
}

// The text `scan` rewrites from `text` copied to `at` bytes past an
// aligned address.
std::string rewritten(const readme::Scan& scan, std::string_view text, std::size_t at) {
  std::vector<std::uint64_t> aligned((at + text.size()) / sizeof(std::uint64_t) + 1);
  char* const bytes = reinterpret_cast<char*>(aligned.data()) + at;
  std::copy(text.begin(), text.end(), bytes);
  std::vector<std::uint32_t> ends(text.size() + readme::kEndsWrittenAhead);
  return {bytes, scan.rewrite(bytes, text.size(), ends.data()).size};
}

}  // namespace

// Every way of scanning that this build and processor have is tried.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t sizes_count = std::min<std::size_t>(data[0] % 16, size - 1);
  std::vector<std::size_t> block_sizes;
  for (std::size_t i = 0; i < sizes_count; ++i) {
    block_sizes.push_back(std::size_t{data[1 + i]} + 1);
  }
  if (block_sizes.empty()) {
    block_sizes.push_back(size);
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + sizes_count,
                              size - 1 - sizes_count);

  const Lines expected = lines_of(text);
  const readme::ScanList scans = readme::built_scans();  // the bytewise scan first
  for (std::size_t at = 0; at < 8; ++at) {
    const std::vector<std::uint32_t> bytewise = ends_found(*scans.begin(), text, at);
    for (const readme::Scan& scan : scans) {
      if (scan.processor_has() && ends_found(scan, text, at) != bytewise) {
        mismatch("a scan finds other line ends than the bytewise one");
      }
      if (scan.processor_has() && scan.rewrite != nullptr &&
          rewritten(scan, text, at) != readme::model::line_ends_made_lf(text)) {
        mismatch("a scan rewrites line ends otherwise than the model");
      }
    }
  }
  for (const readme::Scan& scan : scans) {
    for (const bool rewritable : {false, true}) {
      if (scan.processor_has()) {
        readme::LineSplitter splitter(scan);
        if (split(splitter, text, block_sizes, rewritable) != expected) {
          mismatch("lines differ from the model");
        }
      }
    }
  }
  return 0;
}
