// The text rules written as simply as they can be, for the fuzz targets to
// compare the program with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace readme::model {

using Lines = std::vector<std::string>;

// CR LF and a lone CR become LF, as a rewriting scan makes them.
inline std::string line_ends_made_lf(std::string_view text) {
  std::string unified;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      unified += text[i];
    }
  }
  return unified;
}

// The text ends at the first Ctrl-Z; CR LF and a lone CR become LF; LF ends
// a line; what follows the last LF is a line when it is not empty.
inline Lines lines_of(std::string_view text) {
  const std::string unified = line_ends_made_lf(text.substr(0, text.find('\x1A')));
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = unified.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(unified.substr(start, end - start));
  }
  if (start < unified.size()) {
    lines.push_back(unified.substr(start));
  }
  return lines;
}

}  // namespace readme::model
