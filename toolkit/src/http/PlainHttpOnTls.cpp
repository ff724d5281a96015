/*
 * Screen peeks at the first byte of a new TLS-port connection under the header timeout. A TLS
 * record passes the socket, address, context and slot on to startTlsConnection. Plain HTTP gets a
 * fixed 400 in clear, then a send shutdown and a time-bounded drain. Each async step holds the
 * Screen through shared_from_this, and the timer ends any stalled step by closing the socket.
 */
#include "http/PlainHttpOnTls.h"

#include "core/Log.h"
#include "http/Connection.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <string_view>

namespace Wt::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 52\r\n"
    "Connection: close\r\n"
    "\r\n"
    "400 Bad Request: plain HTTP sent to the HTTPS port\r\n";
// After the answer we read and drop what the client still sends for a while:
// closing with unread data resets the connection, which can lose the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);

// A request line starts with a method in capitals, a TLS handshake record
// with 0x16.
bool beginsPlainHttp(unsigned char first) { return first >= 'A' && first <= 'Z'; }

class Screen : public std::enable_shared_from_this<Screen> {
public:
  Screen(tcp::socket&& socket, std::string remote, std::shared_ptr<const ServerContext> context,
         std::unique_ptr<ConnectionLimit::Slot> slot)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), remote_(std::move(remote)),
        context_(std::move(context)), slot_(std::move(slot)) {}

  void run() {
    expireAfter(context_->config.headerTimeout);
    // message_peek leaves the byte in the socket, so the TLS handshake still reads it.
    socket_.async_receive(net::buffer(first_), tcp::socket::message_peek,
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->onPeek(ec, n);
                          });
  }

private:
  void expireAfter(std::chrono::steady_clock::duration duration) {
    timer_.expires_after(duration);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // Only a real expiry closes the socket; a cancelled or reset wait gets operation_aborted.
      // Closing makes the pending receive fail, and its handler runs finish.
      if (!ec) self->socket_.close(ec);
    });
  }

  void onPeek(boost::system::error_code peeked, std::size_t bytes) {
    // Zero bytes means the client closed before sending anything.
    if (peeked || bytes == 0) return finish();
    if (!beginsPlainHttp(first_[0])) {
      // Cancelled so that the pending wait, which holds the Screen, ends now rather than at the
      // timeout.
      timer_.cancel();
      return startTlsConnection(std::move(socket_), std::move(remote_), std::move(context_),
                                std::move(slot_));
    }
    log::info("wthttp: " + remote_ + ": plain HTTP on the HTTPS port; answered 400");
    net::async_write(socket_, net::buffer(kAnswer.data(), kAnswer.size()),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       if (ec) return self->finish();
                       // Sending FIN tells the client the answer is complete, while its remaining
                       // bytes are still read.
                       self->socket_.shutdown(tcp::socket::shutdown_send, ec);
                       // Replacing the header timeout with kLingerTime bounds how long the drain
                       // can last.
                       self->expireAfter(kLingerTime);
                       self->drain();
                     });
  }

  void drain() {
    socket_.async_receive(net::buffer(scratch_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                            // Ends on end of stream, on a read error, or when the linger timer
                            // closes the socket.
                            if (ec) return self->finish();
                            self->drain();
                          });
  }

  void finish() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  std::string remote_;
  std::shared_ptr<const ServerContext> context_;
  // Held while we look, so that the screened connection counts too.
  std::unique_ptr<ConnectionLimit::Slot> slot_;
  // One byte is all the peek needs to tell the two apart.
  std::array<unsigned char, 1> first_{};
  std::array<char, 4096> scratch_{};
};

} // namespace

void startTlsUnlessPlainHttp(tcp::socket&& socket, std::string remoteAddress,
                             std::shared_ptr<const ServerContext> context,
                             std::unique_ptr<ConnectionLimit::Slot> slot) {
  std::make_shared<Screen>(std::move(socket), std::move(remoteAddress), std::move(context),
                           std::move(slot))
      ->run();
}

} // namespace Wt::http
