/*
 * Builds the message in a fixed stack buffer, so that reporting a failure needs no heap even when
 * memory has run out.
 */
#include "failure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace readme {

void fail(std::string_view subject, std::string_view reason) {
  constexpr std::size_t kLongestMessage = 512;
  char message[kLongestMessage];
  std::size_t size = 0;
  const std::string_view line_end = sys::kScreenLineEnd;
  const auto append = [&message, &size, &line_end](std::string_view part) {
    // Text too long is cut, with room kept for the line end: with a two-byte one, it stops at 510
    // bytes. `size` never passes that limit, so the subtraction cannot wrap.
    const std::size_t taken = std::min(part.size(), sizeof message - line_end.size() - size);
    std::memcpy(message + size, part.data(), taken);
    size += taken;
  };
  append(kProgramName);
  append(": ");
  append(subject);
  append(": ");
  append(reason);
  std::memcpy(message + size, line_end.data(), line_end.size());
  size += line_end.size();
  sys::write_message({message, size});
  sys::end_process(EXIT_FAILURE);
}

}  // namespace readme
