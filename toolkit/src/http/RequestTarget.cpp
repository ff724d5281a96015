/*
 * Splits a request target at its first '?', checks the whole target for control bytes and the path
 * for backslashes, then decodes the path one segment at a time. Any segment that decodes to a
 * separator, a control byte or a dot segment is refused. The first failure sets reason and returns
 * nothing.
 */
#include "http/RequestTarget.h"

#include "core/Hex.h"

namespace Wt::http {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool isDotSegment(std::string_view segment) {
  return segment == "." || segment == "..";
}

// Decodes one path segment; a decoded byte may never act as a separator, so
// "%2F", "%5C" and control characters are refused rather than passed on.
bool decodeSegment(std::string_view raw, std::string& out, std::string& reason) {
  std::size_t start = out.size();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // A '%' needs two hex digits after it within the segment, so "%4" at the end or "%zz" is
      // malformed.
      int high = i + 2 < raw.size() ? hexDigitValue(raw[i + 1]) : -1;
      int low = i + 2 < raw.size() ? hexDigitValue(raw[i + 2]) : -1;
      if (high < 0 || low < 0) {
        reason = "malformed percent-encoding";
        return false;
      }
      c = static_cast<char>(high * 16 + low);
      i += 2;
      if (c == '/' || c == '\\') {
        reason = "encoded path separator";
        return false;
      }
      if (isControl(static_cast<unsigned char>(c))) {
        reason = "encoded control character";
        return false;
      }
    }
    out += c;
  }
  // Checked after decoding, so "%2e%2E" is refused just like "..".
  if (isDotSegment(std::string_view(out).substr(start))) {
    reason = "dot segment";
    return false;
  }
  return true;
}

} // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view target,
                                                std::string& reason) {
  if (target.empty() || target.front() != '/') {
    reason = "not an absolute path";
    return std::nullopt;
  }
  std::string_view rawPath = target;
  RequestTarget result;
  if (auto question = target.find('?'); question != std::string_view::npos) {
    rawPath = target.substr(0, question);
    result.query = std::string(target.substr(question + 1));
  }
  // Control bytes are refused in the query too, even though the query is never decoded.
  for (unsigned char c : target) {
    if (isControl(c)) {
      reason = "control character";
      return std::nullopt;
    }
  }
  if (rawPath.find('\\') != std::string_view::npos) {
    reason = "backslash";
    return std::nullopt;
  }

  result.path.reserve(rawPath.size());
  // Empty segments are kept: "/a//b/" decodes to "/a//b/", and "/" to "/". "/a%20b?x=%41" gives
  // the path "/a b" and the query "x=%41".
  std::string_view rest = rawPath.substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    result.path += '/';
    if (!decodeSegment(segment, result.path, reason)) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return result;
}

} // namespace Wt::http
