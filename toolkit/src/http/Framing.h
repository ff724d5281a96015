// The framing rules of HTTP/1.1 that Beast's parser leaves to its user:
// where the body ends, which host is meant, and the empty lines a client may
// send before a request line.
#pragma once

#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace Wt::http {

// Why a request whose header was read must be refused with 400 and its
// connection closed; "" when its framing is sound:
//   - a Transfer-Encoding whose last coding is not chunked (the body's end
//     cannot be known, whatever Content-Length says), or any
//     Transfer-Encoding in an HTTP/1.0 request;
//   - more than one Host field, one with an invalid value, or, in HTTP/1.1,
//     none.
std::string framingError(const boost::beast::http::request_header<>& header);

// How many bytes at the start of what was received are empty lines (CRLF or
// a bare LF) that come before a request line and are to be ignored.
std::size_t leadingEmptyLines(std::string_view received);

} // namespace Wt::http
