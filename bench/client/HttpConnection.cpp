/*
 * Sends one request at a time over a Beast tcp_stream and reads the whole response into an
 * HttpReply. get and post both go through exchange, which builds the request, connects when no
 * connection is open, writes, reads within a body limit and closes on any error or when the server
 * will not keep the connection alive. buffer_ lives across exchanges, and connects_ counts each
 * (re)opening.
 */
#include "HttpConnection.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

namespace Wt::bench {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// Large enough for any answer of the application or its static files.
constexpr std::uint64_t kBodyLimit = 64 * 1024 * 1024;
constexpr std::size_t kReadBufferSize = 64 * 1024;

beast::string_view toBeast(std::string_view text) { return {text.data(), text.size()}; }

std::string field(const bhttp::response<bhttp::string_body>& response, bhttp::field name) {
  // An absent header yields an empty string.
  auto value = response[name];
  return std::string(value.data(), value.size());
}

} // namespace

HttpConnection::HttpConnection(net::any_io_executor executor, tcp::endpoint server,
                               std::chrono::milliseconds timeout)
    : stream_(std::move(executor)), server_(std::move(server)), timeout_(timeout) {
  host_ = server_.address().to_string() + ":" + std::to_string(server_.port());
  // Beast reads no more than the buffer's free capacity at a time, and the
  // parser empties the buffer as it goes: without room up front a large body
  // arrives in reads of a few hundred bytes.
  buffer_.reserve(kReadBufferSize);
}

net::awaitable<HttpReply> HttpConnection::get(std::string target, HeaderList headers) {
  return exchange("GET", std::move(target), std::move(headers), std::string());
}

net::awaitable<HttpReply> HttpConnection::post(std::string target, std::string body,
                                               std::string contentType) {
  return exchange("POST", std::move(target), {{"Content-Type", std::move(contentType)}},
                  std::move(body));
}

void HttpConnection::close() {
  beast::error_code ignored;
  // A shutdown error is ignored: the socket may already be down.
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  // Leftover bytes belonged to the closed connection and must not be parsed as the next reply.
  buffer_.clear();
  open_ = false;
}

net::awaitable<HttpReply> HttpConnection::exchange(const char* method, std::string target,
                                                   HeaderList headers, std::string body) {
  bhttp::request<bhttp::string_body> request;
  request.method_string(toBeast(method));
  request.target(toBeast(target));
  request.version(11);
  request.set(bhttp::field::host, host_);
  for (const auto& [name, value] : headers) request.set(toBeast(name), toBeast(value));
  // A POST always gets a Content-Length, 0 for the empty unload body; a bodiless GET gets none.
  if (!body.empty() || std::string_view(method) == "POST") {
    request.body() = std::move(body);
    request.prepare_payload();
  }

  try {
    if (!open_) {
      // The connect has its own deadline; the write and the read below share the next one.
      stream_.expires_after(timeout_);
      co_await stream_.async_connect(server_, net::use_awaitable);
      stream_.socket().set_option(tcp::no_delay(true));
      open_ = true;
      ++connects_;
    }
    stream_.expires_after(timeout_);
    co_await bhttp::async_write(stream_, request, net::use_awaitable);

    bhttp::response_parser<bhttp::string_body> parser;
    // A larger body fails the read and lands in the catch.
    parser.body_limit(kBodyLimit);
    co_await bhttp::async_read(stream_, buffer_, parser, net::use_awaitable);
    bhttp::response<bhttp::string_body> response = parser.release();

    HttpReply reply;
    reply.status = response.result_int();
    reply.contentType = field(response, bhttp::field::content_type);
    reply.contentEncoding = field(response, bhttp::field::content_encoding);
    reply.body = std::move(response.body());
    // Closing now makes the next exchange reconnect and count one more connect.
    if (!response.keep_alive()) close();
    co_return reply;
  } catch (...) {
    // Any failure closes the stream, so the next call starts on a fresh connection; the exception
    // still reaches the caller.
    close();
    throw;
  }
}

} // namespace Wt::bench
