// One keep-alive HTTP/1.1 connection to the server under test, used from a
// coroutine on a single-threaded io_context. Every operation has a deadline,
// so a stuck server fails the run instead of hanging it.
#pragma once

#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Wt::bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;
  std::string contentType;
  std::string contentEncoding;
  std::string body;
};

class HttpConnection {
public:
  HttpConnection(net::any_io_executor executor, tcp::endpoint server,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Connects first when there is no open connection (at the start, after the
  // server asked to close, or after close()). Throws boost::system::system_error
  // on a network error or time-out; the connection is closed then.
  // Arguments are taken by value: the coroutine runs after the call returns.
  net::awaitable<HttpReply> get(std::string target, HeaderList headers = {});
  net::awaitable<HttpReply> post(std::string target, std::string body, std::string contentType);

  void close();
  bool isOpen() const { return open_; }
  // Connections opened so far: more than one means the server closed some.
  std::size_t connects() const { return connects_; }

private:
  net::awaitable<HttpReply> exchange(const char* method, std::string target, HeaderList headers,
                                     std::string body);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  tcp::endpoint server_;
  std::chrono::milliseconds timeout_;
  std::string host_;
  bool open_ = false;
  std::size_t connects_ = 0;
};

} // namespace Wt::bench
