/*
 * Adds browser-protection headers to a Response whose content type is HTML or JSON, plus HSTS when
 * the connection is secure. The media type is compared case-insensitively after it is cut at ';'
 * and stripped of trailing blanks. A header is added only when no header of the same name, in any
 * letter case, is already present, so a value the handler set wins.
 */
#include "http/SecurityHeaders.h"

#include "core/Text.h"

#include <algorithm>
#include <string_view>

namespace Wt::http {

namespace {

struct Header {
  std::string_view name;
  std::string_view value;
};

constexpr Header kEveryAnswer[] = {
    {"X-Content-Type-Options", "nosniff"},
    // The session id travels in URLs.
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", "frame-ancestors 'self'"},
    // For browsers that know no frame-ancestors.
    {"X-Frame-Options", "SAMEORIGIN"},
};

// A year, without subdomains: we do not know what else runs under the name.
constexpr Header kSecureAnswer{"Strict-Transport-Security", "max-age=31536000"};

// The part before any ';', without trailing spaces or tabs; e.g. "text/html ; charset=utf-8" gives
// "text/html". Leading blanks are kept.
std::string_view mediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type;
}

bool isPage(std::string_view contentType) {
  std::string_view type = mediaType(contentType);
  return equalsIgnoringCase(type, "text/html") || equalsIgnoringCase(type, "application/json");
}

// A linear scan over the existing headers, so this never adds a second header of a name that is
// already set.
void addUnlessSet(Response& response, const Header& header) {
  bool set = std::any_of(response.headers.begin(), response.headers.end(),
                         [&](const auto& field) { return equalsIgnoringCase(field.first, header.name); });
  if (!set) response.headers.emplace_back(header.name, header.value);
}

} // namespace

void addSecurityHeaders(Response& response, bool secure) {
  if (!isPage(response.contentType)) return;
  for (const Header& header : kEveryAnswer) addUnlessSet(response, header);
  if (secure) addUnlessSet(response, kSecureAnswer);
}

} // namespace Wt::http
