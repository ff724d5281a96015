/*
 * Formats and reads HTTP dates in GMT and formats access-log dates in local time, all sharing the
 * English day and month names. currentHttpDate caches one formatted Date value per thread and
 * formats it again only when the second changes.
 */
#include "http/HttpDate.h"

#include <array>
#include <cstdio>

namespace Wt::http {

namespace {

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly digits decimal digits starting at position, so ("...1994...", 12, 4) gives 1994.
// It returns nullopt if the text is too short or any of those characters is not a digit.
std::optional<int> readNumber(std::string_view text, std::size_t position, std::size_t digits) {
  if (position + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = position; i < position + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

} // namespace

std::string formatHttpDate(std::time_t time) {
  std::tm utc{};
  // gmtime_r writes into the caller's tm, so threads formatting at the same time do not share a
  // static buffer.
  gmtime_r(&time, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  //  0123456789012345678901234567890
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
      text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':')
    return std::nullopt;
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    // The month name must match the table exactly, case included. With no match, month stays at -1
    // and the date is refused.
    if (text.substr(8, 3) == kMonths[i]) month = i;
  }
  auto day = readNumber(text, 5, 2), year = readNumber(text, 12, 4),
       hour = readNumber(text, 17, 2), minute = readNumber(text, 20, 2),
       second = readNumber(text, 23, 2);
  if (month < 0 || !day || !year || !hour || !minute || !second) return std::nullopt;
  std::tm utc{};
  utc.tm_year = *year - 1900;
  utc.tm_mon = month;
  utc.tm_mday = *day;
  utc.tm_hour = *hour;
  utc.tm_min = *minute;
  utc.tm_sec = *second;
  // timegm reads the fields as UTC, unlike mktime, which would apply the local zone.
  return timegm(&utc);
}

const std::string& currentHttpDate() {
  // formattedAt starts at 0, so the first call in each thread formats. Later calls in the same
  // second return the cached string, and the returned reference stays valid until that thread's
  // next call in a later second.
  thread_local std::time_t formattedAt = 0;
  thread_local std::string formatted;
  std::time_t now = std::time(nullptr);
  if (now != formattedAt) {
    formatted = formatHttpDate(now);
    formattedAt = now;
  }
  return formatted;
}

std::string formatCommonLogDate(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  // tm_gmtoff is in seconds east of UTC. For example, -18000 becomes -300 minutes and is printed
  // as -0500.
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, sign, offset / 60, offset % 60);
  return text;
}

} // namespace Wt::http
