// Accepts connections on one address and hands each to a plain or TLS
// connection.
#pragma once

#include "http/ServerContext.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace Wt::http {

class Listener : public std::enable_shared_from_this<Listener> {
public:
  // Opens, binds and listens at once. Throws std::system_error carrying the
  // system's reason (e.g. "Address already in use").
  Listener(boost::asio::io_context& ioContext, const boost::asio::ip::tcp::endpoint& endpoint,
           std::shared_ptr<const ServerContext> context, bool tls);

  unsigned short port() const { return port_; }
  void run();
  // Only while no thread runs the io_context.
  void close();

private:
  void accept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& ioContext_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  std::shared_ptr<const ServerContext> context_;
  bool tls_;
  unsigned short port_ = 0;
};

} // namespace Wt::http
