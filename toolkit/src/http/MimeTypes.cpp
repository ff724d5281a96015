/*
 * Maps the last extension of a file name, compared without regard to case, to a Content-Type from
 * a fixed table. It also tells which of those types gzip is applied to.
 */
#include "http/MimeTypes.h"

#include "core/Text.h"

#include <array>
#include <utility>

namespace Wt::http {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
  {"html", "text/html; charset=utf-8"},
  {"htm", "text/html; charset=utf-8"},
  {"js", "application/javascript"},
  {"css", "text/css"},
  {"json", "application/json"},
  {"txt", "text/plain; charset=utf-8"},
  {"xml", "application/xml"},
  {"svg", "image/svg+xml"},
  {"png", "image/png"},
  {"jpg", "image/jpeg"},
  {"jpeg", "image/jpeg"},
  {"gif", "image/gif"},
  {"ico", "image/x-icon"},
  {"woff", "font/woff"},
  {"woff2", "font/woff2"},
}};

constexpr std::string_view kDefaultType = "application/octet-stream";

} // namespace

std::string_view mimeTypeForPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // Only the last path segment is searched, so "/v1.2/README" finds no dot and gets the default
  // type.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultType;
  // The extension is the text after the last dot, so "app.min.JS" gives "JS" and matches js. A
  // trailing dot gives an empty extension and the default type.
  std::string_view extension = name.substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    if (equalsIgnoringCase(extension, known)) return type;
  }
  return kDefaultType;
}

bool isCompressible(std::string_view mimeType) {
  // Parameters are cut at ';', so "text/html; charset=utf-8" is judged as text/html. Without a
  // ';', the whole type is kept.
  std::string_view essence = mimeType.substr(0, mimeType.find(';'));
  return essence.starts_with("text/") || essence == "application/javascript" ||
         essence == "application/json" || essence == "application/xml" ||
         essence == "image/svg+xml";
}

} // namespace Wt::http
