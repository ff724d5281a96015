// Turns one complete request into the Beast message the connection writes:
// a static file or a refusal at once, or else the request the handler
// answers and, later, the handler's response.
#pragma once

#include "http/ServerContext.h"
#include "http/SharedBody.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <variant>

namespace Wt::http {

using IncomingRequest = boost::beast::http::request<boost::beast::http::string_body>;

using MemoryResponse = boost::beast::http::response<SharedBody>;
using FileResponse = boost::beast::http::response<boost::beast::http::file_body>;
// HEAD answers, 304s and other answers without content.
using HeaderOnlyResponse = boost::beast::http::response<boost::beast::http::empty_body>;
using OutgoingResponse = std::variant<MemoryResponse, FileResponse, HeaderOnlyResponse>;

// What the handler's answer needs of its request.
struct ReplyShape {
  unsigned version = 11;
  bool keepAlive = true;
  bool headOnly = false;
  std::string path;
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  std::string acceptEncoding;
  bool secure = false;  // HTTPS answers carry HSTS
};

// Either the answer itself, or the request for the handler with the shape of
// its reply.
struct Dispatched {
  std::optional<OutgoingResponse> answer;
  Request request = {};
  ReplyShape shape = {};
};

Dispatched dispatch(const ServerContext& context, IncomingRequest&& request,
                    const std::string& remoteAddress, bool secure);

OutgoingResponse fromHandler(Response&& reply, const ReplyShape& shape);

// A short plain-text answer for a request we refuse (400, 404, 413, 500...).
OutgoingResponse errorResponse(boost::beast::http::status status, unsigned version,
                               bool keepAlive, bool headOnly);

} // namespace Wt::http
