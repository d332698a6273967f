// The display routine: shows the read-me file README.ZK of the current
// directory on the screen, line by line, and ends the program.
#pragma once

#include <string_view>

#include "host.h"

namespace readme {

namespace routine {

constexpr int kReadmeFile = 1;
constexpr std::string_view kReadmeName = "README.ZK";
constexpr int kRecordLengthNotGiven = -1;
constexpr std::string_view kNoPrompt = "";
constexpr int kWholeLine = 0;
constexpr int kFromFile = 1;

}  // namespace routine

[[noreturn, gnu::always_inline]] inline void show_readme(Host& host) {
  using namespace routine;
  std::string_view line;

  host.open(Host::kSequentialInput, kReadmeFile, kReadmeName, kRecordLengthNotGiven);
  for (;;) {
    if (host.end_of_file(kReadmeFile) != 0) {
      host.close(Host::kAllFiles);
      host.end_program();
    }
    host.select_input(kReadmeFile);
    host.read_line(kNoPrompt, line, kWholeLine, kFromFile);
    host.print_line(line);
  }
}

}  // namespace readme
