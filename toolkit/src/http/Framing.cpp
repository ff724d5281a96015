/*
 * Checks a parsed request header for Host and Transfer-Encoding faults that make its framing
 * unsound, and counts the empty lines a client may send ahead of a request line. Both work only on
 * what Beast has already read and keep no state.
 */
#include "http/Framing.h"

#include "core/Text.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <cctype>

namespace Wt::http {

namespace bhttp = boost::beast::http;

namespace {

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

// uri-host [ ":" port ]: a registered name, an IPv4 address or a bracketed
// IP literal, so letters, digits and "-._~!$&'()*+,;=:[]%".
bool isValidHost(std::string_view host) {
  for (unsigned char c : host) {
    if (!std::isalnum(c) && std::string_view("-._~!$&'()*+,;=:[]%").find(static_cast<char>(c)) ==
                                std::string_view::npos)
      return false;
  }
  return true;
}

} // namespace

std::string framingError(const bhttp::request_header<>& header) {
  // Host is checked first, so a request that is faulty in both ways is refused for its Host.
  std::size_t hosts = header.count(bhttp::field::host);
  if (hosts > 1) return "more than one Host header";
  if (hosts == 0 && header.version() >= 11) return "no Host header in an HTTP/1.1 request";
  if (hosts == 1 && !isValidHost(view(header[bhttp::field::host])))
    return "an invalid Host header";

  auto encodings = header.equal_range(bhttp::field::transfer_encoding);
  if (encodings.first == encodings.second) return "";
  if (header.version() < 11) return "Transfer-Encoding in an HTTP/1.0 request";
  // The codings of all the fields, in order: the last must be chunked.
  std::string_view last;
  for (auto it = encodings.first; it != encodings.second; ++it) {
    // token_list splits each field's comma-separated codings and only the last one seen is kept.
    // For example, "gzip, chunked" followed by a second field "gzip" leaves gzip, and the request
    // is refused.
    for (auto coding : bhttp::token_list(it->value())) last = view(coding);
  }
  if (!equalsIgnoringCase(last, "chunked"))
    return "a Transfer-Encoding that does not end in chunked";
  return "";
}

std::size_t leadingEmptyLines(std::string_view received) {
  std::size_t skipped = 0;
  // Mixed endings are counted in turn: "\r\n\n\r\nGET" gives 2 + 1 + 2 = 5. Input that is empty or
  // all blank lines returns its whole length.
  for (;;) {
    if (received.substr(skipped, 2) == "\r\n")
      skipped += 2;
    else if (received.substr(skipped, 1) == "\n")
      skipped += 1;
    else
      return skipped;
  }
}

} // namespace Wt::http
