/*
 * Splits a header list at commas and trims each element. The text before the first semicolon is
 * the value, and the parameters after it are scanned. Only q, in either case, is interpreted,
 * through parseQuality; any other parameter merely has to contain "=". The values are views into
 * the input, so the input must outlive the result.
 */
#include "core/QualityList.h"

#include "core/Text.h"

#include <cctype>

namespace Wt {

namespace {

// A quality value in thousandths: "0", "0.5", "1", "1.000"; nullopt otherwise.
std::optional<int> parseQuality(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int whole = text[0] - '0';
  if (text.size() == 1) return whole * 1000;
  // At most three decimals: "0.5" gives 500 and "0.125" gives 125, while "0.1250" has six
  // characters and is rejected. "0." is accepted as 0.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int thousandths = 0, scale = 100;
  for (char c : text.substr(2)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  // Rejects "1.5" and the like; "1.000" stays 1000.
  if (whole == 1 && thousandths != 0) return std::nullopt;
  return whole * 1000 + thousandths;
}

// The part of text before separator; text moves past it.
std::string_view next(std::string_view& text, char separator) {
  std::size_t at = text.find(separator);
  std::string_view part = text.substr(0, at);
  // When there is no separator, text becomes empty, which ends the caller's loop.
  text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
  return part;
}

} // namespace

std::optional<std::vector<QualityItem>> parseQualityList(std::string_view list) {
  std::vector<QualityItem> items;
  while (!list.empty()) {
    std::string_view element = trim(next(list, ','));
    // "a,,b" gives two items.
    if (element.empty()) continue;  // empty list elements are allowed
    QualityItem item;
    std::size_t semicolon = element.find(';');
    item.value = trim(element.substr(0, semicolon));
    if (item.value.empty()) return std::nullopt;
    while (semicolon != std::string_view::npos) {
      element.remove_prefix(semicolon + 1);
      semicolon = element.find(';');
      std::string_view parameter = trim(element.substr(0, semicolon));
      if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
          parameter[1] == '=') {
        std::optional<int> quality = parseQuality(trim(parameter.substr(2)));
        if (!quality) return std::nullopt;
        // When q appears more than once, the last one counts.
        item.quality = *quality;
      } else if (parameter.find('=') == std::string_view::npos) {
        return std::nullopt;
      }
    }
    items.push_back(item);
  }
  return items;
}

} // namespace Wt
