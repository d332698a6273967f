// The host's answers to calls the display routine never makes: each is a
// clear error that ends the program, never undefined behaviour; and the
// calls it may make but does not: several files, read in turn, closed and
// opened again, and lines printed that are not the line read.
#include "host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace readme {
namespace {

using testing::ExitedWithCode;

TEST(HostDeathTest, RefusesModesOtherThanSequentialInput) {
  EXPECT_EXIT(
      {
        Host host;
        host.open("O", 1, "README.ZK", -1);
      },
      ExitedWithCode(1), "^readme: bad file mode: only sequential input");
}

TEST(HostDeathTest, RefusesFileNumbersOutsideTheTable) {
  for (const int number : {0, -1, Host::kHighestFileNumber + 1}) {
    EXPECT_EXIT(
        {
          Host host;
          host.open("I", number, "README.ZK", -1);
        },
        ExitedWithCode(1),
        "^readme: bad file number: file numbers run from 1 to " +
            std::to_string(Host::kHighestFileNumber) + "\n$")
        << number;
  }
}

TEST(HostDeathTest, RefusesFileNumbersNotOpen) {
  EXPECT_EXIT(
      {
        Host host;
        host.end_of_file(2);
      },
      ExitedWithCode(1), "^readme: bad file number: no file is open under that number");
  for (const int number : {0, 1}) {  // 0 is no file's, though none is active
    EXPECT_EXIT(
        {
          Host host;
          host.select_input(number);
          std::_Exit(0);
        },
        ExitedWithCode(1), "^readme: bad file number")
        << number;
  }
  EXPECT_EXIT(
      {
        Host host;
        std::string_view line;
        host.read_line("", line, 0, 1);
      },
      ExitedWithCode(1), "^readme: bad file number");
}

// Lines may be printed with no file open: the output needs none.
TEST(HostDeathTest, PrintsWithoutAnOpenFile) {
  EXPECT_EXIT(
      {
        Host host;
        // Room past the text: the compiler cannot tell that only lines read
        // are copied in pieces of a fixed size, and would warn.
        const char text[sizeof "shown" + LineSplitter::kReadableAfterLine] = "shown";
        host.print_line({text, 5});
        host.end_program();
      },
      ExitedWithCode(0), "");
}

// A folder for files the host opens, and a file for what it shows.
class HostFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/host_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }

  // What `calls` show, run in a child in the folder, with standard output
  // to a file; the child ends with end_program().
  std::string shown(const std::function<void(Host&)>& calls) const {
    const std::string output = folder_ + "/shown";
    EXPECT_EXIT(
        {
          const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (file < 0 || dup2(file, 1) < 0 || chdir(folder_.c_str()) != 0) {
            std::_Exit(2);
          }
          Host host;
          calls(host);
          host.end_program();
        },
        ExitedWithCode(0), "");
    std::ostringstream text;
    text << std::ifstream(output, std::ios::binary).rdbuf();
    return text.str();
  }

  std::string folder_;
};

// Lines of many lengths, so that some lie across the host's read blocks.
std::vector<std::string> many_lines(char letter, std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    lines.push_back(std::string(i * 37 % 3000, letter) + std::to_string(i));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& line_end) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + line_end;
  }
  return text;
}

TEST_F(HostFilesTest, ReadsTwoFilesInTurn) {
  const std::vector<std::string> a = many_lines('a', 400);  // 600 KB
  const std::vector<std::string> b = many_lines('b', 300);
  write("A", joined(a, "\r\n"));
  write("B", joined(b, "\n"));
  std::string expected;
  for (std::size_t i = 0; i < a.size(); ++i) {
    expected += a[i] + "\n" + (i < b.size() ? b[i] + "\n" : "");
  }
  EXPECT_EQ(shown([](Host& host) {
              host.open("I", 1, "A", -1);
              host.open("I", 2, "B", -1);
              std::string_view line;
              while (host.end_of_file(1) == 0) {
                for (const int number : {1, 2}) {
                  if (host.end_of_file(number) == 0) {
                    host.select_input(number);
                    host.read_line("", line, 0, 1);
                    host.print_line(line);
                  }
                }
              }
              host.close(0);
            }),
            expected);
}

TEST_F(HostFilesTest, ReadsANumberClosedAndOpenedAgain) {
  const std::vector<std::string> b = many_lines('b', 300);
  write("A", "first\nsecond\n");
  write("B", joined(b, "\r\n"));
  EXPECT_EQ(shown([](Host& host) {
              std::string_view line;
              host.open("I", 1, "A", -1);
              host.select_input(1);
              host.read_line("", line, 0, 1);
              host.print_line(line);
              host.close(1);
              for (const char* name : {"B", "A"}) {
                host.open("I", 1, name, -1);
                while (host.end_of_file(1) == 0) {
                  host.select_input(1);
                  host.read_line("", line, 0, 1);
                  host.print_line(line);
                }
                host.close(1);
              }
            }),
            "first\n" + joined(b, "\n") + "first\nsecond\n");
}

// Only the line read itself is known for one that may be left in the block:
// a part of it, or an empty line of the caller's, is shown as it is.
TEST_F(HostFilesTest, PrintsWhatItIsGivenNotTheLineRead) {
  write("A", "ab\ncd\n");
  EXPECT_EQ(shown([](Host& host) {
              std::string_view line;
              host.open("I", 1, "A", -1);
              host.select_input(1);
              host.read_line("", line, 0, 1);
              host.print_line(line);
              host.read_line("", line, 0, 1);
              host.print_line(line.substr(1));
              host.print_line(line.substr(0, 1));
              host.print_line(std::string_view{});
              host.print_line(line);
            }),
            "ab\nd\nc\n\ncd\n");
}

}  // namespace
}  // namespace readme
