/*
 * Copies template text to out, replacing each ${...} placeholder with what the handler writes into
 * the same string. A name without a colon goes to variable, and a name followed by a colon and
 * blank-separated arguments goes to function.
 */
#include "widgets/TemplateParser.h"

#include "core/Text.h"

namespace Wt {

namespace {

bool isBlank(char c) { return kTextWhitespace.find(c) != std::string_view::npos; }

// Runs of blanks separate arguments and yield no empty entries, so " a  b " gives {"a", "b"} and
// an all-blank text gives none.
std::vector<std::string> splitArguments(std::string_view text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) args.emplace_back(text.substr(start, i - start));
  }
  return args;
}

} // namespace

void expandTemplate(std::string_view text, std::string& out, TemplateHandler& handler) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos || dollar + 1 >= text.size()) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, dollar - i));
    char next = text[dollar + 1];
    if (next == '$') {
      out += '$';
      i = dollar + 2;
      continue;
    }
    // Only "${" with a later "}" is a placeholder. For "$x" or an unclosed "${a", the "$" is kept
    // as text and scanning resumes just after it.
    std::size_t close = next == '{' ? text.find('}', dollar + 2) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += '$';
      i = dollar + 1;
      continue;
    }
    std::string_view placeholder = text.substr(dollar + 2, close - dollar - 2);
    std::size_t colon = placeholder.find(':');
    if (colon == std::string_view::npos) {
      handler.variable(trim(placeholder, kTextWhitespace), out);
    } else {
      handler.function(trim(placeholder.substr(0, colon), kTextWhitespace),
                       splitArguments(placeholder.substr(colon + 1)), out);
    }
    i = close + 1;
  }
}

} // namespace Wt
