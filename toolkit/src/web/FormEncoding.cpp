/*
 * Turns urlencoded text into name/value pairs kept in order, and looks values up by name.
 * parseUrlEncoded decodes each name and value with percentDecode, and one bad escape anywhere
 * fails the whole parse.
 */
#include "web/FormEncoding.h"

#include "core/Hex.h"

namespace Wt::web {

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more characters: in "a%4" the '%' is at index 1, and 1 + 2 is not
      // below the size 3, so the text is malformed.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      result += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      result += ' ';
    } else {
      result += c;
    }
  }
  return result;
}

std::optional<FormFields> parseUrlEncoded(std::string_view text) {
  FormFields fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    start = end + 1;
    // "&&" and a trailing '&' give empty pairs, which are skipped. A pair without '=' gets an
    // empty value, so "a=1&&b" yields ("a","1") and ("b","").
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    std::optional<std::string> name = percentDecode(pair.substr(0, equals), true);
    std::optional<std::string> value =
        percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

// Returns the first match only. A missing name and an empty value both give "".
std::string fieldValue(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return std::string();
}

} // namespace Wt::web
