// The screen: lines copied and lines left in a lent block come out in the
// order they were queued, only once a block is taken back or the screen is
// flushed, and whole whatever their length and wherever the buffer fills.
#include "screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace readme {
namespace {

constexpr std::string_view kLineEnd = sys::kScreenLineEnd;

// Standard output sent to a file while a test runs, and read back.
class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/readme-screen-test-XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    name_ = name;
    std::fflush(stdout);
    saved_output_ = dup(STDOUT_FILENO);
    ASSERT_GE(saved_output_, 0);
    ASSERT_GE(dup2(file, STDOUT_FILENO), 0);
    close(file);
  }
  void TearDown() override {
    dup2(saved_output_, STDOUT_FILENO);
    close(saved_output_);
    std::remove(name_.c_str());
  }

  [[nodiscard]] std::string written() const {
    std::string text;
    std::FILE* file = std::fopen(name_.c_str(), "rb");
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
      text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return text;
  }

 private:
  std::string name_;
  int saved_output_ = -1;
};

// A block as the host lends it: its text, then bytes that may be read.
std::vector<char> block_of(std::string_view text) {
  std::vector<char> block(text.begin(), text.end());
  block.resize(text.size() + LineSplitter::kReadableAfterLine, '#');
  return block;
}

TEST_F(ScreenTest, WritesLinesInTheOrderQueuedOnlyWhenABlockIsTakenBack) {
  const std::string text = "one" + std::string(kLineEnd) + "two\rthree" + std::string(kLineEnd);
  std::vector<char> block = block_of(text);
  const char* const at = block.data();
  const std::size_t two = 3 + kLineEnd.size();
  const std::size_t three = two + 4;
  {
    Screen screen;
    ASSERT_TRUE(screen.get_buffer());
    screen.lend(at);
    screen.print_read({at, 3}, at + two, at);                          // left in the block
    const char said[sizeof "said" + Screen::kShortLine] = "said";      // room to copy in pieces
    screen.print({said, 4});                                           // copied after it
    screen.print_read({at + two, 3}, at + three, nullptr);             // a lone CR: copied
    screen.print_read({at + three, 5}, at + text.size(), at + three);  // joins again
    EXPECT_EQ(written(), "");
    // Another block lent: what waits in the first is written out first.
    const std::vector<char> other = block_of("four" + std::string(kLineEnd));
    screen.lend(other.data());
    screen.print_read({other.data(), 4}, other.data() + 4 + kLineEnd.size(), other.data());
    screen.take_back_blocks();
    const std::string expected = "one" + std::string(kLineEnd) + "said" + std::string(kLineEnd) +
                                 "two" + std::string(kLineEnd) + "three" + std::string(kLineEnd) +
                                 "four" + std::string(kLineEnd);
    EXPECT_EQ(written(), expected);
    // The block is refilled: nothing waits in it any more.
    std::fill(block.begin(), block.end(), 'x');
    screen.flush();
    EXPECT_EQ(written(), expected);
  }
}

// Lines of every length up to past a short line, and one longer than the
// buffer, copied until the buffer has filled many times: each comes out
// whole, in order, as do the lines left in the block between them.
TEST_F(ScreenTest, CopiesLinesOfEveryLengthWhereverTheBufferFills) {
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  for (std::size_t round = 0; total < 3 * sys::kOutputBufferSize; ++round) {
    for (std::size_t size = 0; size <= Screen::kShortLine + 4; ++size) {
      sizes.push_back(size + round % 7);
      total += sizes.back() + 1;
    }
    if (round == 2) {
      sizes.push_back(sys::kOutputBufferSize + 10);
    }
  }
  // Every third line ends with the screen's line end and may stay in the
  // block; the others end with a lone CR and are copied, the long one too.
  const auto stays = [&](std::size_t i) { return i % 3 == 0 && sizes[i] <= Screen::kShortLine; };
  std::string text;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    text += std::string(sizes[i], static_cast<char>('a' + i % 26));
    text += stays(i) ? std::string(kLineEnd) : std::string("\r");
  }
  const std::vector<char> block = block_of(text);
  std::string expected;
  {
    Screen screen;
    ASSERT_TRUE(screen.get_buffer());
    screen.lend(block.data());
    const char* start = block.data();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const char* const next = start + sizes[i] + (stays(i) ? kLineEnd.size() : 1);
      screen.print_read({start, sizes[i]}, next, stays(i) ? start : nullptr);
      expected += std::string(start, sizes[i]) + std::string(kLineEnd);
      start = next;
    }
    screen.take_back_blocks();
  }
  EXPECT_EQ(written(), expected);
}

}  // namespace
}  // namespace readme
