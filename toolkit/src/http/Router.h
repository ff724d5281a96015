// Answers one complete request: a static file, a refusal, or the handler's
// response, as the Beast message the connection writes.
#pragma once

#include "http/ServerContext.h"
#include "http/SharedBody.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>
#include <variant>

namespace Wt::http {

using IncomingRequest = boost::beast::http::request<boost::beast::http::string_body>;

using MemoryResponse = boost::beast::http::response<SharedBody>;
using FileResponse = boost::beast::http::response<boost::beast::http::file_body>;
// HEAD answers, 304s and other answers without content.
using HeaderOnlyResponse = boost::beast::http::response<boost::beast::http::empty_body>;
using OutgoingResponse = std::variant<MemoryResponse, FileResponse, HeaderOnlyResponse>;

OutgoingResponse route(const ServerContext& context, IncomingRequest&& request,
                       const std::string& remoteAddress, bool secure);

// A short plain-text answer for a request we refuse (400, 404, 413, 500...).
OutgoingResponse errorResponse(boost::beast::http::status status, unsigned version,
                               bool keepAlive, bool headOnly);

} // namespace Wt::http
