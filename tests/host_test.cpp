// The host's answers to calls the display routine never makes: each is a
// clear error that ends the program, never undefined behaviour.
#include "host.h"

#include <gtest/gtest.h>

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
        ExitedWithCode(1), "^readme: bad file number")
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
  EXPECT_EXIT(
      {
        Host host;
        host.select_input(1);
      },
      ExitedWithCode(1), "^readme: bad file number");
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

}  // namespace
}  // namespace readme
