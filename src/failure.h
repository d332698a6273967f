// The program's one error path.
#pragma once

#include <string_view>

namespace readme {

inline constexpr std::string_view kProgramName = "readme";

// Writes "readme: SUBJECT: REASON" and the screen's line end to standard
// error, and ends the program with status 1. Whatever is still queued for
// the screen is the caller's to write out first.
[[noreturn]] void fail(std::string_view subject, std::string_view reason);

}  // namespace readme
