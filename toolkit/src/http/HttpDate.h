// Dates as HTTP writes them (IMF-fixdate) and as the access log writes them.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace Wt::http {

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string formatHttpDate(std::time_t time);

// Reads an IMF-fixdate; the obsolete forms are not accepted, which only
// makes a conditional request fall back to a full answer.
std::optional<std::time_t> parseHttpDate(std::string_view text);

// The Date header for now; formatted once a second per thread.
const std::string& currentHttpDate();

// "14/Dec/2026:14:28:47 +0000", in local time with its offset.
std::string formatCommonLogDate(std::time_t time);

} // namespace Wt::http
