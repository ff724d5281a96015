// Small text helpers shared by the parsers of every layer.
#pragma once

#include <string_view>

namespace Wt {

// The optional white space of HTTP header lists.
inline constexpr std::string_view kHeaderWhitespace = " \t";
// White space of XML text and template placeholders.
inline constexpr std::string_view kTextWhitespace = " \t\r\n";

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Without the blanks at either end.
inline std::string_view trim(std::string_view text, std::string_view blanks = kHeaderWhitespace) {
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace Wt
