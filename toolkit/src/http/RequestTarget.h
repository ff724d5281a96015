// Splits a request target into its percent-decoded path and raw query, and
// refuses every form that could name something outside the document root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Wt::http {

struct RequestTarget {
  std::string path;   // "/" followed by the decoded segments
  std::string query;  // after the first '?', as sent
};

// Returns nothing, with a short reason for the log, when the target is not an
// absolute path, holds a control character or backslash, has malformed
// percent-encoding, a "." or ".." segment (literal or encoded), or a segment
// whose decoding holds '/', '\' or a control character. Such a request must
// be answered 400 and reach neither the static files nor the handler.
std::optional<RequestTarget> parseRequestTarget(std::string_view target,
                                                std::string& reason);

} // namespace Wt::http
