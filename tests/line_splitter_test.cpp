#include "line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace readme {
namespace {

using Lines = std::vector<std::string>;

// Splits `text` fed in blocks of at most `block_size` bytes.
Lines split(const std::string& text, std::size_t block_size) {
  LineSplitter splitter;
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
    {"bytes pass unchanged",
     std::string("\0\t\a\x1B[1m\x80\xFF\xEF\xBB\xBF", 12) + "\r\n",
     {std::string("\0\t\a\x1B[1m\x80\xFF\xEF\xBB\xBF", 12)}},
};

TEST(LineSplitter, SplitsByTheRules) {
  for (const Case& c : kCases) {
    EXPECT_EQ(split(c.text, c.text.size() + 1), c.lines) << c.what;
  }
}

// However the bytes are cut into blocks, the lines are the same.
TEST(LineSplitter, BlockCutsChangeNothing) {
  for (const Case& c : kCases) {
    for (std::size_t block_size = 1; block_size <= c.text.size(); ++block_size) {
      EXPECT_EQ(split(c.text, block_size), c.lines) << c.what << ", blocks of " << block_size;
    }
  }
}

TEST(LineSplitter, CrAndLfInSeparateBlocksAreOneLineEnd) {
  LineSplitter splitter;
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
  LineSplitter splitter;
  std::string_view line;
  splitter.feed("a\x1A");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(splitter.next(line), LineSplitter::Status::kEnd);  // no further input asked for
}

// The bytes that ended a line are told only where they follow it in the block.
TEST(LineSplitter, TellsLineEndsThatFollowTheirLine) {
  LineSplitter splitter;
  std::string_view line;
  const std::string_view block = "a\nb\r\nc\rd\x1A";
  splitter.feed(block);
  for (const std::string_view end : {"\n", "\r\n", "\r", ""}) {
    ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
    EXPECT_EQ(splitter.line_end(), end) << line;
    if (!end.empty()) {
      EXPECT_EQ(splitter.line_end().data(), line.data() + line.size()) << line;
    }
  }

  LineSplitter across;
  across.feed("begun ");
  ASSERT_EQ(across.next(line), LineSplitter::Status::kNeedInput);
  across.feed("ended\n");
  ASSERT_EQ(across.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "begun ended");
  EXPECT_EQ(across.line_end(), "");  // the line is not in the block
}

TEST(LineSplitter, ResetStartsAfresh) {
  LineSplitter splitter;
  std::string_view line;
  splitter.feed("half\r");
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  splitter.reset();
  splitter.feed("\nnew");
  splitter.finish();
  ASSERT_EQ(splitter.next(line), LineSplitter::Status::kLine);
  EXPECT_EQ(line, "");  // the LF no longer belongs to the old CR
}

}  // namespace
}  // namespace readme
