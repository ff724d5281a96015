#include "core/LocaleNegotiation.h"

#include <cctype>
#include <vector>

namespace Wt {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A quality value in thousandths: "0", "0.5", "1", "1.000"; nullopt otherwise.
std::optional<int> parseQuality(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int whole = text[0] - '0';
  if (text.size() == 1) return whole * 1000;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int thousandths = 0, scale = 100;
  for (char c : text.substr(2)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  if (whole == 1 && thousandths != 0) return std::nullopt;
  return whole * 1000 + thousandths;
}

} // namespace

bool isWellFormedLanguageTag(std::string_view tag) {
  if (tag.empty()) return false;
  for (std::string_view subtag : split(tag, '-')) {
    if (subtag.empty() || subtag.size() > 8) return false;
    for (char c : subtag)
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<std::string> negotiateLocale(std::string_view acceptLanguage) {
  std::string_view best;
  int bestQuality = 0;
  for (std::string_view element : split(acceptLanguage, ',')) {
    element = trim(element);
    if (element.empty()) continue;  // empty list elements are allowed
    std::vector<std::string_view> fields = split(element, ';');
    std::string_view tag = trim(fields[0]);
    if (tag.empty()) return std::nullopt;
    int quality = 1000;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string_view parameter = trim(fields[i]);
      if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
          parameter[1] == '=') {
        std::optional<int> q = parseQuality(trim(parameter.substr(2)));
        if (!q) return std::nullopt;
        quality = *q;
      } else if (parameter.find('=') == std::string_view::npos) {
        return std::nullopt;
      }
    }
    if (quality > bestQuality) {
      best = tag;
      bestQuality = quality;
    }
  }
  if (best.empty()) return std::string();
  if (!isWellFormedLanguageTag(best)) return std::nullopt;
  return std::string(best);
}

} // namespace Wt
