/*
 * dispatch validates the target, then serves a static file for GET or HEAD when one exists.
 * Otherwise it builds the handler's Request, together with a ReplyShape holding what the answer
 * will need from the request. fromHandler later turns the handler's Response into a Beast message
 * using that shape. Refusals, static files and handler answers all pass through fromMemory or
 * fromFile, which choose a header-only, in-memory or file body, and then through finish, which
 * adds the version, Date and keep-alive last.
 */
#include "http/Responder.h"

#include "http/MemoryFile.h"

#include "core/Log.h"
#include "http/ErrorAnswer.h"
#include "http/HttpDate.h"
#include "http/RequestTarget.h"
#include "core/Text.h"
#include "http/SecurityHeaders.h"

#include <boost/beast/http/field.hpp>

#include <cctype>
#include <optional>
#include <string_view>

namespace Wt::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view toBeast(std::string_view text) { return {text.data(), text.size()}; }

// These statuses carry no body and get no Content-Length.
bool hasNoContent(unsigned status) { return status == 204 || status == 304; }

template <class Message>
void finish(Message& message, unsigned version, bool keepAlive) {
  message.version(version);
  message.set(bhttp::field::date, currentHttpDate());
  // Beast's keep_alive sets or clears the Connection field as the version requires, for example
  // close for an HTTP/1.1 connection that is not kept alive.
  message.keep_alive(keepAlive);
}

OutgoingResponse fromMemory(bhttp::response_header<>&& header,
                            std::shared_ptr<const std::string> body, bool headOnly,
                            unsigned version, bool keepAlive) {
  if (headOnly || hasNoContent(header.result_int())) {
    HeaderOnlyResponse response{std::move(header)};
    // A HEAD answer gets the Content-Length that the GET body would have.
    if (!hasNoContent(response.result_int())) response.content_length(SharedBody::size(body));
    finish(response, version, keepAlive);
    return response;
  }
  MemoryResponse response{std::move(header), std::move(body)};
  // prepare_payload sets Content-Length from the shared body.
  response.prepare_payload();
  finish(response, version, keepAlive);
  return response;
}

bool isTokenChar(unsigned char c) {
  // The tchar set of RFC 7230, the only characters allowed in a field name.
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

bool isValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool isValidFieldValue(std::string_view value) {
  for (unsigned char c : value) {
    // CR, LF and the other control bytes except tab are refused, so a value cannot end its line
    // and start another field.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Framing is the server's business, whatever the handler says.
bool isFramingField(std::string_view name) {
  // These fields are dropped silently when a handler sets them; prepare_payload and finish set
  // them to match the body actually sent.
  return equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding") ||
         equalsIgnoringCase(name, "Connection");
}

OutgoingResponse fromFile(FileAnswer&& answer, bhttp::response_header<>&& header, bool headOnly,
                          unsigned version, bool keepAlive) {
  header.result(answer.kind == FileAnswer::Kind::NotModified ? bhttp::status::not_modified
                                                             : bhttp::status::ok);
  // ETag, Last-Modified and Vary also go on a 304, while Content-Type and Content-Encoding are set
  // only for content.
  header.set(bhttp::field::etag, answer.etag);
  header.set(bhttp::field::last_modified, answer.lastModified);
  if (answer.varyOnEncoding) header.set(bhttp::field::vary, "Accept-Encoding");
  if (answer.kind == FileAnswer::Kind::NotModified)
    return fromMemory(std::move(header), nullptr, headOnly, version, keepAlive);

  header.set(bhttp::field::content_type, answer.contentType);
  if (answer.gzip) header.set(bhttp::field::content_encoding, "gzip");
  // With no in-memory body, the answer carries a file that is sent through FileResponse; for HEAD
  // only its size is reported.
  if (answer.body) return fromMemory(std::move(header), std::move(answer.body), headOnly, version, keepAlive);

  if (headOnly) {
    HeaderOnlyResponse response{std::move(header)};
    response.content_length(answer.size);
    finish(response, version, keepAlive);
    return response;
  }
  FileResponse response{std::move(header), std::move(answer.file)};
  response.prepare_payload();
  finish(response, version, keepAlive);
  return response;
}

// errorResponse for request, as its version, connection and method ask.
OutgoingResponse refusal(bhttp::status status, const IncomingRequest& request) {
  // Keeps the client's version, keep-alive and HEAD, so a refusal does not by itself close the
  // connection.
  return errorResponse(status, request.version(), request.keep_alive(),
                       request.method() == bhttp::verb::head);
}

// The file under the document root that path names, or the refusal of it;
// nullopt when there is no file, so the request is the handler's.
std::optional<OutgoingResponse> serveFile(StaticFiles& files, const IncomingRequest& request,
                                          const std::string& path,
                                          const std::string& remoteAddress) {
  FileAnswer answer = files.lookup({
      .path = path,
      .ifNoneMatch = view(request[bhttp::field::if_none_match]),
      .ifModifiedSince = view(request[bhttp::field::if_modified_since]),
      .acceptEncoding = view(request[bhttp::field::accept_encoding]),
  });
  switch (answer.kind) {
  case FileAnswer::Kind::NotAFile:
    return std::nullopt;
  // Answered like a missing file, so the reply does not show that the path resolved outside the
  // root; only the log says why.
  case FileAnswer::Kind::OutsideRoot:
    log::secure("wthttp: " + remoteAddress + ": refused " + log::escape(path) +
                ": it resolves outside the document root; answered 404");
    return refusal(bhttp::status::not_found, request);
  case FileAnswer::Kind::Unreadable:
    log::warning("wthttp: " + remoteAddress + ": cannot read the file " + log::escape(path) +
                 "; answered 403");
    return refusal(bhttp::status::forbidden, request);
  case FileAnswer::Kind::NotModified:
  case FileAnswer::Kind::Content:
    break;
  }
  return fromFile(std::move(answer), {}, request.method() == bhttp::verb::head, request.version(),
                  request.keep_alive());
}

// The request as the handler sees it; takes the body over from request.
Request handlerRequest(IncomingRequest&& request, RequestTarget&& target,
                       const std::string& remoteAddress, bool secure) {
  Request incoming;
  incoming.method = std::string(view(request.method_string()));
  incoming.target = std::string(view(request.target()));
  incoming.path = std::move(target.path);
  incoming.query = std::move(target.query);
  // Fields are copied in the order they were received, repeated names included.
  for (const auto& field : request)
    incoming.headers.emplace_back(std::string(view(field.name_string())),
                                  std::string(view(field.value())));
  incoming.body = std::move(request.body());
  incoming.remoteAddress = remoteAddress;
  incoming.secure = secure;
  return incoming;
}

} // namespace

OutgoingResponse errorResponse(bhttp::status status, unsigned version, bool keepAlive,
                               bool headOnly) {
  bhttp::response_header<> header;
  header.result(status);
  // Field for field what fromHandler makes of errorAnswer(status).
  header.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  // The same no-store that fromHandler adds when a handler sets no Cache-Control.
  header.set(bhttp::field::cache_control, "no-store");
  auto body = std::make_shared<const std::string>(errorText(static_cast<unsigned>(status)));
  return fromMemory(std::move(header), std::move(body), headOnly, version, keepAlive);
}

OutgoingResponse fromHandler(Response&& reply, const ReplyShape& shape) {
  addSecurityHeaders(reply, shape.secure);
  unsigned version = shape.version;
  bool keepAlive = shape.keepAlive;
  bool headOnly = shape.headOnly;
  const std::string& path = shape.path;
  // Only final statuses are passed on, so a handler status of 101 or 0 becomes a 500.
  if (reply.status < 200 || reply.status > 599) {
    log::error("wthttp: request handler answered an invalid status " +
               std::to_string(reply.status) + " for " + log::escape(path) + "; answered 500");
    return errorResponse(bhttp::status::internal_server_error, version, keepAlive, headOnly);
  }

  bhttp::response_header<> header;
  header.result(static_cast<unsigned>(reply.status));
  bool hasCacheControl = false;
  auto add = [&](std::string_view name, std::string_view value) {
    if (!isValidFieldName(name) || !isValidFieldValue(value)) {
      log::error("wthttp: dropped a response header with invalid characters: " +
                 log::escape(name));
      return;
    }
    if (isFramingField(name)) return;
    if (equalsIgnoringCase(name, "Cache-Control")) hasCacheControl = true;
    // Content-Type replaces rather than adds, and reply.contentType is added before reply.headers,
    // so a Content-Type among the headers wins. Other names are inserted, so repeated fields such
    // as several Set-Cookie lines are all kept.
    if (equalsIgnoringCase(name, "Content-Type"))
      header.set(bhttp::field::content_type, toBeast(value));
    else
      header.insert(toBeast(name), toBeast(value));
  };
  if (!reply.contentType.empty()) add("Content-Type", reply.contentType);
  for (const auto& [name, value] : reply.headers) add(name, value);
  // Handler answers belong to one user and one moment: never cached unless
  // the handler says otherwise.
  if (!hasCacheControl) header.set(bhttp::field::cache_control, "no-store");

  // A file answer keeps the handler's fields, no-store included. It takes its conditional fields
  // from the shape, because the request itself was given to the handler.
  if (reply.file) {
    FileAnswer answer = reply.file->answer({
        .path = path,
        .ifNoneMatch = shape.ifNoneMatch,
        .ifModifiedSince = shape.ifModifiedSince,
        .acceptEncoding = shape.acceptEncoding,
    });
    return fromFile(std::move(answer), std::move(header), headOnly, version, keepAlive);
  }
  auto body = std::make_shared<const std::string>(std::move(reply.body));
  return fromMemory(std::move(header), std::move(body), headOnly, version, keepAlive);
}

Dispatched dispatch(const ServerContext& context, IncomingRequest&& request,
                    const std::string& remoteAddress, bool secure) {
  std::string reason;
  std::optional<RequestTarget> target = parseRequestTarget(view(request.target()), reason);
  if (!target) {
    log::secure("wthttp: " + remoteAddress + ": refused the request target " +
                log::escape(view(request.target())) + " (" + reason + "); answered 400");
    return {refusal(bhttp::status::bad_request, request)};
  }
  bool headOnly = request.method() == bhttp::verb::head;
  // Other methods skip the files, so a POST to a file's path goes to the handler.
  if (context.staticFiles && (request.method() == bhttp::verb::get || headOnly)) {
    if (std::optional<OutgoingResponse> file =
            serveFile(*context.staticFiles, request, target->path, remoteAddress))
      return {std::move(*file)};
  }
  // With no handler, anything not served as a file gets a 404.
  if (!context.handler) return {refusal(bhttp::status::not_found, request)};

  Dispatched dispatched;
  // The conditional and encoding fields are copied into strings here because handlerRequest moves
  // the request, and views into it would not survive.
  dispatched.shape = {
      .version = request.version(),
      .keepAlive = request.keep_alive(),
      .headOnly = headOnly,
      .path = target->path,
      .ifNoneMatch = std::string(view(request[bhttp::field::if_none_match])),
      .ifModifiedSince = std::string(view(request[bhttp::field::if_modified_since])),
      .acceptEncoding = std::string(view(request[bhttp::field::accept_encoding])),
      .secure = secure,
  };
  // Built last because it moves the request, so every read of request has to come before it.
  dispatched.request = handlerRequest(std::move(request), std::move(*target), remoteAddress, secure);
  return dispatched;
}

} // namespace Wt::http
