/*
 * Picks a session locale from an Accept-Language header: parseQualityList reads the entries,
 * negotiateLocale keeps the first one of highest quality, and isWellFormedLanguageTag checks that
 * winner before it is returned.
 */
#include "core/LocaleNegotiation.h"

#include "core/QualityList.h"

#include <cctype>
#include <vector>

namespace Wt {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    // With no separator left, substr with npos takes the rest, so "a--b" yields "a", "", "b".
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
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
  std::optional<std::vector<QualityItem>> items = parseQualityList(acceptLanguage);
  if (!items) return std::nullopt;
  std::string_view best;
  int bestQuality = 0;
  for (const QualityItem& item : *items) {
    // Strict > keeps the earlier of equal qualities, and an entry of quality 0 never beats the
    // starting 0.
    if (item.quality > bestQuality) {
      best = item.value;
      bestQuality = item.quality;
    }
  }
  // No entry won, so the locale is empty.
  if (best.empty()) return std::string();
  if (!isWellFormedLanguageTag(best)) return std::nullopt;
  return std::string(best);
}

} // namespace Wt
