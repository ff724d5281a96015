// Accepts connections on one address and hands each to a plain or TLS
// connection.
#pragma once

#include "core/LogThrottle.h"
#include "http/ServerContext.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <vector>

namespace Wt::http {

class Listener : public std::enable_shared_from_this<Listener> {
public:
  // Opens, binds and listens at once. Throws std::system_error carrying the
  // system's reason (e.g. "Address already in use").
  // Accepts on ioContext; each connection then lives on one of workers, in
  // turn, each of which one thread runs.
  Listener(boost::asio::io_context& ioContext, std::vector<boost::asio::io_context*> workers,
           const boost::asio::ip::tcp::endpoint& endpoint,
           std::shared_ptr<const ServerContext> context, bool tls);

  unsigned short port() const { return port_; }
  void run();
  // Only while no thread runs the io_context.
  void close();

private:
  void accept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  // Hands an accepted socket to a connection, or refuses it; false when
  // accepting is to wait, the socket kept, until room is made.
  bool admit(boost::asio::ip::tcp::socket& socket);

  boost::asio::io_context& ioContext_;
  std::vector<boost::asio::io_context*> workers_;
  std::size_t nextWorker_ = 0;  // touched only by the accepting handler
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  std::shared_ptr<const ServerContext> context_;
  bool tls_;
  unsigned short port_ = 0;
  // What a flood makes happen many times a second is logged once a second
  // at most, with counts; touched only by the accepting handler.
  log::Throttle acceptErrorLog_, limitLog_;
  std::size_t acceptErrors_ = 0, closedForRoom_ = 0, refusedAtLimit_ = 0;
};

} // namespace Wt::http
