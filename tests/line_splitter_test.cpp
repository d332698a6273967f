#include "line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>  // malloc_usable_size
#endif

namespace readme {
namespace {

using Lines = std::vector<std::string>;

// How a splitter is fed: read-only bytes, or bytes it may rewrite.
enum class LineEnds { kAsRead, kRewritten };
constexpr LineEnds kBothWays[] = {LineEnds::kAsRead, LineEnds::kRewritten};

// A splitter with the cursor and the last line end that its user keeps;
// fed copies of the blocks it is given, which it may rewrite, or the blocks
// themselves.
struct Reader {
  explicit Reader(const Scan& scan = fastest_scan(), LineEnds line_ends = LineEnds::kAsRead)
      : splitter(scan), rewritable(line_ends == LineEnds::kRewritten) {}
  void feed(std::string_view block) {
    if (rewritable) {
      held.assign(block);
      cursor = splitter.feed(held.data(), held.size());
    } else {
      cursor = splitter.feed(block);
    }
  }
  void finish() { splitter.finish(); }
  void reset() { cursor = splitter.reset(); }
  LineSplitter::Status next(std::string_view& line) { return splitter.next(cursor, line, end); }
  [[nodiscard]] LineSplitter::LineEnd line_end() const { return end; }

  std::string held;
  LineSplitter splitter;
  bool rewritable;
  LineSplitter::Cursor cursor;
  LineSplitter::LineEnd end = LineSplitter::LineEnd::kNotInBlock;
};

// Every way of scanning this build and processor have.
std::vector<Scan> available_scans() {
  std::vector<Scan> scans;
  for (const Scan& scan : built_scans()) {
    if (scan.processor_has()) {
      scans.push_back(scan);
    }
  }
  return scans;
}

// Splits `text` fed in blocks of at most `block_size` bytes.
Lines split(const std::string& text, std::size_t block_size, const Scan& scan = fastest_scan(),
            LineEnds line_ends = LineEnds::kAsRead) {
  Reader splitter(scan, line_ends);
  Lines lines;
  std::size_t offset = 0;
  std::string_view line;
  for (;;) {
    const LineSplitter::Status status = splitter.next(line);
    if (status == LineSplitter::Status::kLine) {
      lines.emplace_back(line);
    } else if (status == LineSplitter::Status::kNeedInput) {
      if (offset == text.size()) {
        splitter.finish();
      } else {
        const std::size_t size = std::min(block_size, text.size() - offset);
        splitter.feed(std::string_view(text).substr(offset, size));
        offset += size;
      }
    } else {
      EXPECT_EQ(status, LineSplitter::Status::kEnd);
      return lines;
    }
  }
}

struct Case {
  const char* what;
  std::string text;
  Lines lines;
};

const Case kCases[] = {
    {"empty text", "", {}},
    {"CR LF ends", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
    {"LF ends", "one\ntwo\n", {"one", "two"}},
    {"lone CR ends", "one\rtwo\r", {"one", "two"}},
    {"mixed ends", "a\r\nb\nc\rd\n\re", {"a", "b", "c", "d", "", "e"}},
    {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
    {"CR CR LF is two ends", "a\r\r\nb", {"a", "", "b"}},
    {"empty lines", "\r\n\r\n\n", {"", "", ""}},
    {"last line without end", "one\r\ntwo", {"one", "two"}},
    {"Ctrl-Z after the last line", "one\r\ntwo\r\n\x1A", {"one", "two"}},
    {"Ctrl-Z mid-line", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
    {"Ctrl-Z first",
     "\x1A"
     "one\r\n",
     {}},
    {"Ctrl-Z on an empty line", "one\r\n\r\n\x1A", {"one", ""}},
    {"only the first Ctrl-Z counts",
     "a\x1A\x1A"
     "b",
     {"a"}},
    {"CR before Ctrl-Z", "a\r\x1A", {"a"}},
    {"CR LF across a vector step's edge",
     std::string(63, 'x') + "\r\n" + std::string(62, 'y') + "\r\r\nz",
     {std::string(63, 'x'), std::string(62, 'y'), "", "z"}},
    {"lone CR at a vector step's edge",
     std::string(63, 'x') + "\r" + std::string(63, 'y') + "\r\n",
     {std::string(63, 'x'), std::string(63, 'y')}},
    {"bytes pass unchanged",
     std::string("\0\t\a\x1B[1m\x80\xFF\xEF\xBB\xBF", 12) + "\r\n",
     {std::string("\0\t\a\x1B[1m\x80\xFF\xEF\xBB\xBF", 12)}},
};

// Each scan, with the line ends kept and rewritten where the scan can.
TEST(LineSplitter, SplitsByTheRules) {
  for (const Scan& scan : available_scans()) {
    for (const LineEnds line_ends : kBothWays) {
      for (const Case& c : kCases) {
        EXPECT_EQ(split(c.text, c.text.size() + 1, scan, line_ends), c.lines)
            << c.what << ", scan " << scan.name << (scan.rewrite ? ", rewriting" : "");
      }
    }
  }
}

// However the bytes are cut into blocks, the lines are the same.
TEST(LineSplitter, BlockCutsChangeNothing) {
  for (const LineEnds line_ends : kBothWays) {
    for (const Case& c : kCases) {
      for (std::size_t block_size = 1; block_size <= c.text.size(); ++block_size) {
        EXPECT_EQ(split(c.text, block_size, fastest_scan(), line_ends), c.lines)
            << c.what << ", blocks of " << block_size;
      }
    }
  }
}

// A splitter that rewrites hands out every line of a block followed there
// by an LF, and the next line right after it, as the screen takes them;
// a CR at a block's end is an LF there, and an LF starting the next block
// is its own. Where the scan cannot rewrite, the ends stay as read.
TEST(LineSplitter, RewrittenLinesEndInLineFeeds) {
  using LineEnd = LineSplitter::LineEnd;
  for (const Scan& scan : available_scans()) {
    Reader splitter(scan, LineEnds::kRewritten);
    std::string_view line;
    splitter.feed("a\r\nb\rc\n\r\r\nd\r");
    const char* next_start = splitter.held.data();
    for (const char* expected : {"a", "b", "c", "", "", "d"}) {
      ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine) << scan.name;
      EXPECT_EQ(line, expected) << scan.name;
      if (scan.rewrite == nullptr) {
        continue;
      }
      EXPECT_EQ(splitter.line_end(), LineEnd::kLineFeed) << scan.name << ", " << expected;
      EXPECT_EQ(line.data(), next_start) << scan.name << ", " << expected;
      EXPECT_EQ(line.data()[line.size()], '\n') << scan.name << ", " << expected;
      next_start = line.data() + line.size() + 1;
    }
    ASSERT_EQ(splitter.next(line), LineSplitter::Status::kNeedInput) << scan.name;
    splitter.feed("\n\ne");
    splitter.finish();
    for (const char* expected : {"", "e"}) {
      ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine) << scan.name;
      EXPECT_EQ(line, expected) << scan.name;
    }
  }
}

// The vector scans look at 64 bytes a step and at the rest one by one:
// line ends on both sides of each step's edge are all found.
TEST(LineSplitter, EveryScanFindsEndsAtEveryOffset) {
  for (const Scan& scan : available_scans()) {
    for (const LineEnds line_ends : kBothWays) {
      for (std::size_t size = 1; size <= 100; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
          for (const char end : {'\n', '\r', '\x1A'}) {
            std::string text(size, 'x');
            text[at] = end;
            Lines expected;
            if (end != '\x1A' || at > 0) {  // the text ends at Ctrl-Z
              expected.push_back(text.substr(0, at));
            }
            if (end != '\x1A' && at + 1 < size) {
              expected.push_back(text.substr(at + 1));
            }
            ASSERT_EQ(split(text, size, scan, line_ends), expected)
                << "scan " << scan.name << ", " << int{end} << " at " << at << " of " << size;
          }
        }
      }
    }
  }
}

TEST(LineSplitter, CrAndLfInSeparateBlocksAreOneLineEnd) {
  Reader splitter;
  std::string_view line;
  splitter.feed("a\r");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "a");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kNeedInput);
  splitter.feed("\nb\r");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "b");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kNeedInput);
  splitter.feed("\r");  // a second CR is a second, empty line
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "");
}

TEST(LineSplitter, LineAcrossManyBlocksIsWhole) {
  const std::string long_line(1 << 20, 'x');
  EXPECT_EQ(split(long_line + "\r\nnext", 4096), (Lines{long_line, "next"}));
}

TEST(LineSplitter, StopsReadingAtCtrlZ) {
  Reader splitter;
  std::string_view line;
  splitter.feed("a\x1A");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(splitter.next(line), LineSplitter::Status::kEnd);  // no further input asked for
}

// The bytes that ended a line are told only where they follow it in the block.
TEST(LineSplitter, TellsLineEndsThatFollowTheirLine) {
  using LineEnd = LineSplitter::LineEnd;
  Reader splitter;
  std::string_view line;
  splitter.feed("a\nb\r\nc\rd\x1A");
  for (const LineEnd end :
       {LineEnd::kLineFeed, LineEnd::kCrLf, LineEnd::kCarriageReturn, LineEnd::kNotInBlock}) {
    ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
    EXPECT_EQ(splitter.line_end(), end) << line;
  }

  Reader across;
  across.feed("begun ");
  ASSERT_EQ(across.next(line), LineSplitter::Status::kNeedInput);
  across.feed("ended\n");
  ASSERT_EQ(across.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "begun ended");
  EXPECT_EQ(across.line_end(), LineEnd::kNotInBlock);  // the line is not in the block
  across.feed("a\r");
  ASSERT_EQ(across.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(across.line_end(), LineEnd::kCarriageReturn);  // an LF may follow in the next block
}

// The host copies short lines in pieces of a fixed size, reading past their
// end: a line held in the splitter's own buffer has those bytes behind it
// (the sanitizer build catches a read past its memory).
TEST(LineSplitter, LinesAcrossBlocksHaveReadableBytesAfterThem) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{256}, std::size_t{4096}}) {
    const std::string text(size, 'x');
    Reader splitter;
    std::string_view line;
    splitter.feed(std::string_view(text).substr(0, size / 2));
    ASSERT_EQ(splitter.next(line), LineSplitter::Status::kNeedInput);
    splitter.feed(std::string_view(text).substr(size / 2));
    splitter.finish();
    ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
    ASSERT_EQ(line.size(), size);
    // The line is the start of the splitter's own buffer: its memory goes
    // on past the line (and the sanitizers see every byte read).
    const volatile char* after = line.data() + line.size();
    for (std::size_t i = 0; i < LineSplitter::kReadableAfterLine; ++i) {
      static_cast<void>(after[i]);
    }
#ifdef __GLIBC__
    EXPECT_GE(malloc_usable_size(const_cast<char*>(line.data())),
              line.size() + LineSplitter::kReadableAfterLine);
#endif
  }
}

TEST(LineSplitter, ResetStartsAfresh) {
  Reader splitter;
  std::string_view line;
  splitter.feed("half\r");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  splitter.reset();
  splitter.feed("\nnew");
  splitter.finish();
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "");  // the LF no longer belongs to the old CR

  // A text ended by a Ctrl-Z, read to its end: the next text is read anew.
  splitter.reset();
  splitter.feed("old\x1A");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kEnd);
  splitter.reset();
  splitter.feed("x\ny");
  splitter.finish();
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "x");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);  // the last, taken with care
  EXPECT_EQ(line, "y");
  EXPECT_EQ(splitter.next(line), LineSplitter::Status::kEnd);
}

}  // namespace
}  // namespace readme
