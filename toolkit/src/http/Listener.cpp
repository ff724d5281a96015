/*
 * Opens a listening socket and runs one chain of accepts on the accepting io_context. Each
 * accepted socket is bound to the next worker's strand, passed through the connection limit, and
 * handed to a plain or TLS connection. Only one accept or retry wait is pending at a time, so the
 * retry timer, the worker index and the log counters belong to that chain alone. Handlers hold the
 * Listener through shared_from_this, so it must be owned by a shared_ptr before run.
 */
#include "http/Listener.h"

#include "core/Log.h"
#include "http/Connection.h"
#include "http/PlainHttpOnTls.h"
#include "http/ErrorAnswer.h"

#include <boost/asio/strand.hpp>

#include <chrono>
#include <system_error>

namespace Wt::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Too many open files and the like: give the process a moment instead of
// spinning on accept.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// Short, because a retry after making room only waits for the closed connections to give back
// their descriptors.
constexpr auto kAdmitRetryDelay = std::chrono::milliseconds(2);

std::string describe(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  // An IPv6 address is bracketed so that its colons are not read as the port separator.
  std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return text + ":" + std::to_string(endpoint.port());
}

[[noreturn]] void failListening(const tcp::endpoint& endpoint, const boost::system::error_code& ec) {
  throw std::system_error(std::error_code(ec), "wthttp: cannot listen on " + describe(endpoint));
}

std::string remoteAddressOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto address = socket.remote_endpoint(ec).address();
  if (ec) return "-";
  // A dual-stack socket reports IPv4 clients as IPv4-mapped IPv6 addresses; they are logged in
  // plain IPv4 form.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

} // namespace

Listener::Listener(net::io_context& ioContext, std::vector<net::io_context*> workers,
                   const tcp::endpoint& endpoint, std::shared_ptr<const ServerContext> context,
                   bool tls)
    : ioContext_(ioContext), workers_(std::move(workers)), acceptor_(ioContext),
      retryTimer_(ioContext),
      context_(std::move(context)), tls_(tls) {
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  // reuse_address lets a restarted server bind while earlier connections still linger in
  // TIME_WAIT. Each step runs only if the previous one succeeded, so ec holds the first failure.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) failListening(endpoint, ec);
  // Read back from the socket, so an endpoint with port 0 reports the port the system chose.
  port_ = acceptor_.local_endpoint().port();
}

void Listener::run() { accept(); }

void Listener::close() {
  boost::system::error_code ignored;
  // Cancelling the timer and closing the acceptor end the chain: their handlers see
  // operation_aborted or a closed acceptor and do not accept again.
  retryTimer_.cancel();
  acceptor_.close(ignored);
}

void Listener::accept() {
  net::io_context& worker = *workers_[nextWorker_];
  // Round robin: with three workers, successive accepts go to workers 0, 1, 2, 0 and so on.
  nextWorker_ = (nextWorker_ + 1) % workers_.size();
  acceptor_.async_accept(net::make_strand(worker),
                         [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                           self->onAccept(ec, std::move(socket));
                         });
}

void Listener::onAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
      ec == net::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system) {
    ++acceptErrors_;
    if (acceptErrorLog_.ready()) {
      log::error("wthttp: cannot accept a connection: " + ec.message() + " (" +
                 std::to_string(acceptErrors_) + " time(s) since the last such line); retrying");
      acceptErrors_ = 0;
    }
    retryTimer_.expires_after(kAcceptRetryDelay);
    retryTimer_.async_wait([self = shared_from_this()](boost::system::error_code waited) {
      if (!waited) self->accept();
    });
    return;
  }
  // Any other error, such as a connection reset before it was accepted, drops that socket and
  // accepts the next one at once. On success, accepting resumes unless admit chose to wait.
  if (ec || admit(socket)) accept();
}

bool Listener::admit(tcp::socket& socket) {
  ConnectionLimit::Admission admission = context_->connections->admit();
  boost::system::error_code ignored;
  if (admission.closedAnother) ++closedForRoom_;
  if (admission.retry) {
    // Accepting waits (the kernel holds what comes meanwhile) until the
    // connections closed to make room have given their descriptors back.
    auto waiting = std::make_shared<tcp::socket>(std::move(socket));
    retryTimer_.expires_after(kAdmitRetryDelay);
    retryTimer_.async_wait([self = shared_from_this(), waiting](boost::system::error_code waited) {
      if (!waited && self->admit(*waiting)) self->accept();
    });
    return false;
  }
  if (!admission.slot) ++refusedAtLimit_;
  if ((admission.closedAnother || !admission.slot) && limitLog_.ready()) {
    log::warning("wthttp: at the limit of " + std::to_string(context_->connections->max()) +
                 " connections: closed " + std::to_string(closedForRoom_) +
                 " idle or waiting one(s) to make room and refused " +
                 std::to_string(refusedAtLimit_) + " new one(s) since the last such line");
    closedForRoom_ = refusedAtLimit_ = 0;
  }
  if (!admission.slot) {
    // Every connection is being answered: say so, if it fits in the socket's
    // buffer at once, and close.
    if (!tls_) {
      // Built once, with its Content-Length taken from the same errorText the body uses. Nothing
      // is written on TLS, because that client expects a handshake rather than clear text.
      static const std::string busy =
          "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
          "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
          std::to_string(errorText(503).size()) + "\r\n\r\n" + errorText(503);
      // Non-blocking, so a full send buffer drops the answer instead of stalling the accepting
      // thread; errors are ignored.
      socket.non_blocking(true, ignored);
      socket.write_some(net::buffer(busy), ignored);
    }
    socket.close(ignored);
    return true;
  }
  socket.set_option(tcp::no_delay(true), ignored);
  std::string remote = remoteAddressOf(socket);
  if (tls_)
    startTlsUnlessPlainHttp(std::move(socket), std::move(remote), context_, std::move(admission.slot));
  else
    startPlainConnection(std::move(socket), std::move(remote), context_, std::move(admission.slot));
  return true;
}

} // namespace Wt::http
