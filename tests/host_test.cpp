// The host's answers to calls the display routine never makes: each is a
// clear error that ends the program, never undefined behaviour; and the
// calls it may make but does not: several files, read in turn, closed and
// opened again, and lines printed that are not the line read.
#include "host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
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

// Calls the routine never makes, followed to their output: each test runs
// the host in a folder of its own, with the files it is given there, and
// standard output going to a file, which is looked at once the host ends.
class HostInAFolderDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/readme-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    for (const std::string& name : names_) {
      std::remove((folder_ + "/" + name).c_str());
    }
    std::remove((folder_ + "/output").c_str());
    rmdir(folder_.c_str());
  }

  void add_file(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    names_.push_back(name);
  }

  // In the death test's child: into the folder, output to its file. A host
  // that writes or waits for ever is stopped: at 64 MiB of output, and
  // after a minute.
  void enter() const {
    const rlimit output_limit{rlim_t{64} << 20, rlim_t{64} << 20};
    if (setrlimit(RLIMIT_FSIZE, &output_limit) != 0) {
      std::abort();
    }
    alarm(60);
    const int output = open((folder_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(folder_.c_str()) != 0 || output < 0 || dup2(output, STDOUT_FILENO) < 0) {
      std::abort();
    }
    close(output);
  }

  [[nodiscard]] std::string output() const {
    std::ifstream file(folder_ + "/output", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  std::string folder_;
  std::vector<std::string> names_;
};

// Shows the next line of `file_number` as the routine does, the number
// selected first.
void show_next_line(Host& host, int file_number) {
  std::string_view line;
  host.select_input(file_number);
  host.read_line("", line, 0, 1);
  host.print_line(line);
}

// Lines may be printed with no file open: the output needs none.
TEST_F(HostInAFolderDeathTest, PrintsWithoutAnOpenFile) {
  EXPECT_EXIT(
      {
        enter();
        Host host;
        // Room past the text: the compiler cannot tell that only lines read
        // are copied in pieces of a fixed size, and would warn.
        const char text[sizeof "shown" + LineSplitter::kReadableAfterLine] = "shown";
        host.print_line({text, 5});
        host.end_program();
      },
      ExitedWithCode(0), "^$");
  EXPECT_EQ(output(), "shown\n");
}

// A line printed is the one given, though it is as long as the one read.
TEST_F(HostInAFolderDeathTest, PrintsTheLineGivenNotTheLineRead) {
  add_file("README.ZK", "read\nnext\n");  // lines that may stay where they were read
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "README.ZK", -1);
        std::string_view line;
        host.select_input(1);
        host.read_line("", line, 0, 1);
        const char other[sizeof "said" + LineSplitter::kReadableAfterLine] = "said";
        host.print_line({other, 4});
        show_next_line(host, 1);
        host.end_program();
      },
      ExitedWithCode(0), "^$");
  EXPECT_EQ(output(), "said\nnext\n");
}

// Lines that cannot stay where they were read (a lone CR is not the
// screen's line end) are copied wherever the lines before them went: after
// an empty line of the caller's, printed before any line is read, after a
// line of the caller's, and after another file is closed.
TEST_F(HostInAFolderDeathTest, CopiesLinesReadAfterTheCallersAndAfterAClose) {
  add_file("A", "a\rb\rc\r");
  add_file("B", "x\r");
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "A", -1);
        host.open("I", 2, "B", -1);
        host.print_line(std::string_view{});
        show_next_line(host, 1);
        const char said[sizeof "said" + LineSplitter::kReadableAfterLine] = "said";
        host.print_line({said, 4});
        show_next_line(host, 1);
        host.close(2);
        show_next_line(host, 1);
        host.end_program();
      },
      ExitedWithCode(0), "^$");
  EXPECT_EQ(output(), "\na\nsaid\nb\nc\n");
}

// Every number from 1 to 15 holds a file, and two are read in turn, each
// from where it was left.
TEST_F(HostInAFolderDeathTest, ReadsFilesInTurnUnderAnyNumber) {
  add_file("ONE.ZK", "one 1\r\none 2\r\none 3\r\n");
  add_file("TWO.ZK", "two 1\ntwo 2\ntwo 3\n");
  for (const auto& numbers :
       {std::pair{1, 2}, std::pair{Host::kHighestFileNumber, 1}, std::pair{7, 15}}) {
    EXPECT_EXIT(
        {
          enter();
          Host host;
          host.open("I", numbers.first, "ONE.ZK", -1);
          host.open("I", numbers.second, "TWO.ZK", -1);
          while (host.end_of_file(numbers.first) == 0) {
            show_next_line(host, numbers.first);
            show_next_line(host, numbers.second);
          }
          if (host.end_of_file(numbers.second) == 0) {
            std::abort();
          }
          host.close(numbers.first);
          host.close(Host::kAllFiles);
          host.end_program();
        },
        ExitedWithCode(0), "^$")
        << numbers.first << " and " << numbers.second;
    EXPECT_EQ(output(), "one 1\ntwo 1\none 2\ntwo 2\none 3\ntwo 3\n")
        << numbers.first << " and " << numbers.second;
  }
}

// Misuse ends the program with its message, after the lines shown: a read
// past the end, a file that cannot be opened, a number opened twice, and a
// number closed or never opened.
TEST_F(HostInAFolderDeathTest, FailsForAReadPastTheEndAfterTheLinesShown) {
  add_file("README.ZK", "only\r\n");
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "README.ZK", -1);
        show_next_line(host, 1);
        show_next_line(host, 1);
      },
      ExitedWithCode(1), "^readme: README.ZK: input past end of file\n$");
  EXPECT_EQ(output(), "only\n");
}

// The line waits in the screen, as no read has made it write yet.
TEST_F(HostInAFolderDeathTest, FailsForAMissingFileAfterTheLinesShown) {
  add_file("README.ZK", "only\r\n");
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "README.ZK", -1);
        show_next_line(host, 1);
        host.open("I", 2, "MISSING.ZK", -1);
      },
      ExitedWithCode(1), "^readme: MISSING.ZK: No such file or directory\n$");
  EXPECT_EQ(output(), "only\n");
}

TEST_F(HostInAFolderDeathTest, FailsForANumberOpenedTwice) {
  add_file("README.ZK", "only\r\n");
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 2, "README.ZK", -1);
        host.open("I", 2, "README.ZK", -1);
      },
      ExitedWithCode(1), "^readme: file already open: ");
}

TEST_F(HostInAFolderDeathTest, FailsForANumberNotOpenOrClosed) {
  add_file("README.ZK", "only\r\n");
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "README.ZK", -1);
        host.close(3);
      },
      ExitedWithCode(1), "^readme: bad file number: no file is open under that number\n$");
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "README.ZK", -1);
        host.close(1);
        host.end_of_file(1);
      },
      ExitedWithCode(1), "^readme: bad file number: no file is open under that number\n$");
}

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

TEST_F(HostInAFolderDeathTest, ReadsTwoFilesInTurnAcrossBlocks) {
  const std::vector<std::string> a = many_lines('a', 400);  // 600 KB
  const std::vector<std::string> b = many_lines('b', 300);
  add_file("A", joined(a, "\r\n"));
  add_file("B", joined(b, "\n"));
  std::string expected;
  for (std::size_t i = 0; i < a.size(); ++i) {
    expected += a[i] + "\n" + (i < b.size() ? b[i] + "\n" : "");
  }
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "A", -1);
        host.open("I", 2, "B", -1);
        while (host.end_of_file(1) == 0) {
          for (const int number : {1, 2}) {
            if (host.end_of_file(number) == 0) {
              show_next_line(host, number);
            }
          }
        }
        host.close(Host::kAllFiles);
        host.end_program();
      },
      ExitedWithCode(0), "^$");
  EXPECT_EQ(output(), expected);
}

// A number closed may be opened again, on another file or the same, which
// is then read from its start.
TEST_F(HostInAFolderDeathTest, ReadsANumberClosedAndOpenedAgain) {
  const std::vector<std::string> b = many_lines('b', 300);
  add_file("A", "first\nsecond\n");
  add_file("B", joined(b, "\r\n"));
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, "A", -1);
        show_next_line(host, 1);
        host.close(1);
        for (const char* name : {"B", "A"}) {
          host.open("I", 1, name, -1);
          while (host.end_of_file(1) == 0) {
            show_next_line(host, 1);
          }
          host.close(1);
        }
        host.end_program();
      },
      ExitedWithCode(0), "^$");
  EXPECT_EQ(output(), "first\n" + joined(b, "\n") + "first\nsecond\n");
}

// A file closed gives its descriptor back: opened and closed far more often
// than the few descriptors left free allow, it is read each time.
TEST_F(HostInAFolderDeathTest, ClosesTheDescriptorsItOpens) {
  add_file("README.ZK", "again\r\n");
  EXPECT_EXIT(
      {
        enter();
        const int lowest_free = dup(STDIN_FILENO);
        const rlim_t limit = static_cast<rlim_t>(lowest_free) + 4;
        rlimit few_descriptors;
        few_descriptors.rlim_cur = limit;
        few_descriptors.rlim_max = limit;
        if (lowest_free < 0 || close(lowest_free) != 0 ||
            setrlimit(RLIMIT_NOFILE, &few_descriptors) != 0) {
          std::abort();
        }
        Host host;
        for (int round = 0; round < 64; ++round) {
          host.open("I", 1 + round % Host::kHighestFileNumber, "README.ZK", -1);
          host.close(Host::kAllFiles);
        }
        host.open("I", 1, "README.ZK", -1);
        show_next_line(host, 1);
        host.end_program();
      },
      ExitedWithCode(0), "^$");
  EXPECT_EQ(output(), "again\n");
}

// A message too long for the host's buffer is cut, and still ends its line:
// a name of 600 bytes, refused by the file system.
TEST_F(HostInAFolderDeathTest, CutsAMessageTooLongAndEndsItsLine) {
  const std::string name(600, 'n');
  const std::string told = "readme: " + name + ": File name too long";
  EXPECT_EXIT(
      {
        enter();
        Host host;
        host.open("I", 1, name.c_str(), -1);
      },
      ExitedWithCode(1), "^" + told.substr(0, 511) + "\n$");
}

// Only the line read itself is known for one that may be left in the block:
// a part of it, or an empty line of the caller's, is shown as it is. Its
// start comes first, where the whole line would join the lines left there.
TEST_F(HostInAFolderDeathTest, PrintsPartsOfTheLineReadAsGiven) {
  add_file("A", "ab\ncd\n");
  EXPECT_EXIT(
      {
        enter();
        Host host;
        std::string_view line;
        host.open("I", 1, "A", -1);
        show_next_line(host, 1);
        host.read_line("", line, 0, 1);
        host.print_line(line.substr(0, 1));
        host.print_line(line.substr(1));
        host.print_line(std::string_view{});
        host.print_line(line);
        host.end_program();
      },
      ExitedWithCode(0), "^$");
  EXPECT_EQ(output(), "ab\nc\nd\n\ncd\n");
}

}  // namespace
}  // namespace readme
