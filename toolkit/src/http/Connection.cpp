/*
 * Runs each accepted connection as a chain of asynchronous steps on its executor: skip empty
 * lines, read the header, perhaps send 100 Continue and read the body, answer, write the answer
 * piece by piece, then read the next request or close. Each step's completion handler holds a
 * shared_ptr to the connection, so a step that starts nothing lets it be destroyed, which closes
 * its socket and gives up its place under the connection limit. The Connection template holds the
 * request logic; PlainConnection and TlsConnection supply the transport and the way to close.
 * Before each phase the slot's state is set, and a false answer ends the connection.
 */
#include "http/Connection.h"

#include "core/Log.h"
#include "http/Framing.h"
#include "http/Responder.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <optional>

namespace Wt::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Also bounds how many empty-line bytes may come before a request line.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// After refusing a request we read and discard what the client still sends
// for a while before closing: closing with unread data makes the kernel reset
// the connection, and the client could lose our answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
// Caps what lingering reads, so a client that keeps sending cannot hold the connection beyond
// this.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string milliseconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

// Every Beast HTTP error shares one category, so this matches all of them, end_of_stream,
// partial_message and the size limits included; callers test those first.
bool isParserError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

// The client went away: nothing to answer and nothing worth a log line.
bool isDisconnect(const beast::error_code& ec) {
  // operation_aborted is also what pending operations see when the connection limit closes the
  // socket, so those closes stay silent too.
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == net::error::operation_aborted ||
         ec == net::ssl::error::stream_truncated;
}

// Beast encodes the version as major times ten plus minor: 11 gives "HTTP/1.1", 10 gives
// "HTTP/1.0".
std::string requestLine(const IncomingRequest& request) {
  std::string line(request.method_string());
  line += ' ';
  line.append(request.target().data(), request.target().size());
  line += " HTTP/";
  line += std::to_string(request.version() / 10);
  line += '.';
  line += std::to_string(request.version() % 10);
  return line;
}

// Derived must provide transport(), closeGracefully() and enable_shared_from_this; all steps run
// on the connection's executor, so members need no lock.
template <class Derived>
class Connection {
protected:
  Connection(std::shared_ptr<const ServerContext> context, std::string remoteAddress, bool secure,
             std::unique_ptr<ConnectionLimit::Slot> slot)
      : context_(std::move(context)), remote_(std::move(remoteAddress)), secure_(secure),
        slot_(std::move(slot)) {}

  // At the connection limit this connection may be closed, from the thread
  // that admits another, to make room while it waits or idles.
  void yieldToLimit() {
    // The closure holds only a weak pointer, so the limit never keeps a connection alive; until
    // this runs the limit passes the connection over, as it only picks entries with a close
    // function.
    slot_->onClose([weak = derived().weak_from_this()] {
      if (auto self = weak.lock())
        net::post(self->stream().get_executor(),
                  [self] { beast::get_lowest_layer(self->stream()).close(); });
    });
  }

  // The header must be complete within the header timeout from now: from the
  // connection's start for its first request, from the first byte for later ones.
  void readHeader() {
    // Setting Waiting moves the connection to the back of the waiting list, so its age for
    // eviction counts from this request.
    if (!slot_->set(ConnectionLimit::State::Waiting)) return;
    // A Beast parser serves one message only, so each request gets a fresh one with the limits set
    // again.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(context_->config.maxRequestSize);
    // Reset per request, so nothing of the previous request's line, status or size leaks into this
    // log line.
    entry_ = AccessLogEntry{};
    entry_.host = remote_;
    stream().expires_after(context_->config.headerTimeout);
    skipped_ = 0;
    skipEmptyLines();
  }

  // Empty lines before a request line are ignored; they may come in reads
  // of their own, so the parser starts only once something else has come.
  void skipEmptyLines() {
    auto received = buffer_.cdata();
    std::size_t skip = leadingEmptyLines({static_cast<const char*>(received.data()), received.size()});
    buffer_.consume(skip);
    skipped_ += skip;
    // skipped_ adds up over reads, so a client sending empty lines in many small pieces still hits
    // the limit.
    if (skipped_ > kHeaderLimit)
      return refuse(bhttp::status::bad_request, "only empty lines where a request line belongs");
    auto rest = buffer_.cdata();
    // A lone '\r' may be the first half of an empty line's CRLF, so more is read before the parser
    // sees it.
    if (rest.size() == 0 || (rest.size() == 1 && *static_cast<const char*>(rest.data()) == '\r')) {
      derived().transport().async_read_some(
          buffer_.prepare(kReadChunk),
          [self = derived().shared_from_this()](beast::error_code ec, std::size_t bytes) {
            // Bytes are committed even on error so the buffer stays consistent; onHeader then
            // sorts out the error.
            self->buffer_.commit(bytes);
            if (ec) return self->onHeader(ec);
            self->skipEmptyLines();
          });
      return;
    }
    bhttp::async_read_header(derived().transport(), buffer_, *parser_,
                             [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                               self->onHeader(ec);
                             });
  }

  // Reads and drops what the client still sends, up to a time and byte
  // budget, then closes. Used after the sending side was shut down.
  void lingerAndClose() {
    slot_->set(ConnectionLimit::State::Idle);
    stream().expires_after(kLingerTime);
    drain();
  }

  const std::shared_ptr<const ServerContext>& context() const { return context_; }
  const std::string& remote() const { return remote_; }

private:
  Derived& derived() { return static_cast<Derived&>(*this); }
  // The TCP layer under TLS or not: deadlines and closing.
  beast::tcp_stream& stream() { return beast::get_lowest_layer(derived().transport()); }
  const ServerConfig& config() const { return context_->config; }

  // Between requests of a persistent connection: wait for the first byte of
  // the next one for at most the idle timeout.
  void awaitNextRequest() {
    // Idle, this connection is the first the limit may close to admit another.
    if (!slot_->set(ConnectionLimit::State::Idle)) return;
    stream().expires_after(config().idleTimeout);
    derived().transport().async_read_some(
        buffer_.prepare(kReadChunk),
        [self = derived().shared_from_this()](beast::error_code ec, std::size_t bytes) {
          self->onNextRequest(ec, bytes);
        });
  }

  void onNextRequest(beast::error_code ec, std::size_t bytes) {
    // The first byte of the next request stays in buffer_, where readHeader will find it.
    buffer_.commit(bytes);
    if (ec == beast::error::timeout) {
      log::info("wthttp: " + remote_ + ": closed a connection idle for " +
                milliseconds(config().idleTimeout));
      return;
    }
    // Any other error, such as the peer closing, ends the connection without a log line.
    if (ec) return;
    readHeader();
  }

  void onHeader(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      log::warning("wthttp: " + remote_ + ": no complete request header within " +
                   milliseconds(config().headerTimeout) + "; connection closed");
      return;
    }
    // The size limits are Beast parser errors too, so they must be matched before the generic
    // parser-error test below.
    if (ec == bhttp::error::header_limit)
      return refuse(bhttp::status::request_header_fields_too_large,
                    "request header larger than " + std::to_string(kHeaderLimit) + " bytes");
    if (ec == bhttp::error::body_limit) return refuseLargeBody();
    // isDisconnect comes first because end_of_stream and partial_message share the parser category
    // and must not be answered with 400.
    if (ec && !isDisconnect(ec) && isParserError(ec))
      return refuse(bhttp::status::bad_request, "malformed request (" + ec.message() + ")");
    if (ec) return;

    entry_.requestLine = requestLine(parser_->get());
    // Checked on the header alone, before any body is read, so a request framed ambiguously is
    // refused without reading on.
    if (std::string why = framingError(parser_->get()); !why.empty())
      return refuse(bhttp::status::bad_request, why);
    // The parser is already done when the header announces no body.
    if (parser_->is_done()) return handleRequest();

    // Only HTTP/1.1 or later clients get the interim response; an older client is not expected to
    // wait for it.
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue") &&
        parser_->get().version() >= 11) {
      net::async_write(derived().transport(), net::buffer(kContinue),
                       [self = derived().shared_from_this()](beast::error_code written, std::size_t) {
                         // If the interim write fails nothing further is started, so the
                         // connection ends here.
                         if (!written) self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    // The body gets a fresh deadline of the same length as the header's, counted from now.
    stream().expires_after(config().headerTimeout);
    bhttp::async_read(derived().transport(), buffer_, *parser_,
                      [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                        self->onBody(ec);
                      });
  }

  void onBody(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      log::warning("wthttp: " + remote_ + ": request body not complete within " +
                   milliseconds(config().headerTimeout) + "; connection closed");
      return;
    }
    if (ec == bhttp::error::body_limit) return refuseLargeBody();
    if (ec && !isDisconnect(ec) && isParserError(ec))
      return refuse(bhttp::status::bad_request, "malformed request body (" + ec.message() + ")");
    if (ec) return;
    handleRequest();
  }

  // Files and refusals are answered here; anything else goes to the handler,
  // whose answer comes back, from whatever thread, through the connection's
  // executor. Nothing is read meanwhile: requests are answered in order.
  void handleRequest() {
    // A connection chosen for closing while it waited is not answered; the close is already posted
    // to its executor.
    if (!slot_->set(ConnectionLimit::State::Busy)) return;
    // release moves the parsed request out, so parser_ holds nothing usable until readHeader
    // replaces it.
    Dispatched dispatched = dispatch(*context_, parser_->release(), remote_, secure_);
    if (dispatched.answer) return send(std::move(*dispatched.answer));
    // The shape is shared because the reply may run after this method returns, on another thread.
    auto shape = std::make_shared<const ReplyShape>(std::move(dispatched.shape));
    auto reply = [self = derived().shared_from_this(), executor = stream().get_executor(),
                  shape](Response&& response) {
      // Posting to the connection's executor keeps send and every member access on one thread,
      // whichever thread answers.
      net::post(executor, [self, shape, response = std::move(response)]() mutable {
        self->send(fromHandler(std::move(response), *shape));
      });
    };
    // Only exceptions thrown while the handler runs on this thread are caught; a handler that
    // failed to call reply leaves the connection held by its closure.
    try {
      context_->handler(std::move(dispatched.request), std::move(reply));
    } catch (const std::exception& e) {
      handlerFailed(*shape, e.what());
    } catch (...) {
      handlerFailed(*shape, "unknown exception");
    }
  }

  void handlerFailed(const ReplyShape& shape, const std::string& what) {
    log::error("wthttp: request handler failed for " + log::escape(shape.path) + ": " +
               log::escape(what) + "; answered 500");
    send(errorResponse(bhttp::status::internal_server_error, shape.version, shape.keepAlive,
                       shape.headOnly));
  }

  void refuseLargeBody() {
    refuse(bhttp::status::payload_too_large,
           "request body larger than " + std::to_string(config().maxRequestSize) + " bytes");
  }

  // Answers a request we cannot read on, then closes the connection.
  void refuse(bhttp::status status, const std::string& why) {
    // A refusal counts as Busy, so the limit will not pick this connection while its error answer
    // goes out.
    if (!slot_->set(ConnectionLimit::State::Busy)) return;
    const IncomingRequest& partial = parser_->get();
    // A target is present only once the request line was parsed; otherwise the log entry keeps an
    // empty request line.
    if (!partial.target().empty()) entry_.requestLine = requestLine(partial);
    log::warning("wthttp: " + remote_ + ": " + why + "; answered " +
                 std::to_string(static_cast<unsigned>(status)) + " and closed the connection");
    bool headOnly = partial.method() == bhttp::verb::head;
    // The request's own version and keep-alive are not relied on: the refusal is always HTTP/1.1
    // with keep-alive off.
    send(errorResponse(status, 11, false, headOnly));
  }

  void send(OutgoingResponse&& response) {
    // The message lives in response_ because the serializer built below refers to it until the
    // last write completes.
    response_ = std::move(response);
    std::visit(
        [this](auto& message) {
          entry_.status = message.result_int();
          // A payload of unknown size is logged as 0 bytes, and so is a header-only response.
          if constexpr (!std::is_same_v<std::decay_t<decltype(message)>, HeaderOnlyResponse>)
            entry_.bodyBytes = message.payload_size().value_or(0);
          using Message = std::decay_t<decltype(message)>;
          writeSome(std::make_shared<bhttp::response_serializer<typename Message::body_type>>(message));
        },
        *response_);
  }

  // Written piece by piece, each with its own deadline: a large file may take
  // long on a slow link, but a client that takes nothing for the idle timeout
  // is dropped.
  template <class Serializer>
  void writeSome(std::shared_ptr<Serializer> serializer) {
    // The deadline restarts for each piece, so only a stall of a whole idle timeout ends the
    // write.
    stream().expires_after(config().idleTimeout);
    bhttp::async_write_some(derived().transport(), *serializer,
                            [self = derived().shared_from_this(), serializer](beast::error_code ec,
                                                                              std::size_t) {
                              // The serializer moves into the next step's closure, which keeps it
                              // alive across partial writes.
                              if (!ec && !serializer->is_done())
                                return self->writeSome(std::move(serializer));
                              self->onSent(ec);
                            });
  }

  void onSent(beast::error_code ec) {
    // Logged once per response, whether the write finished, failed or timed out.
    context_->accessLog->write(entry_);
    if (ec == beast::error::timeout) {
      log::info("wthttp: " + remote_ + ": the client did not take the response within " +
                milliseconds(config().idleTimeout) + "; connection closed");
      return;
    }
    if (ec) return;
    // need_eof follows the response's version and keep-alive; response_ is released before the
    // next read either way.
    bool close = std::visit([](auto& message) { return message.need_eof(); }, *response_);
    response_.reset();
    if (close) return derived().closeGracefully();
    // A pipelined request may already be waiting in the buffer.
    if (buffer_.size() > 0)
      readHeader();
    else
      awaitNextRequest();
  }

  void drain() {
    // Each read reuses one chunk of buffer space, so draining never grows memory.
    buffer_.clear();
    derived().transport().async_read_some(
        buffer_.prepare(kReadChunk),
        [self = derived().shared_from_this()](beast::error_code ec, std::size_t bytes) {
          self->lingered_ += bytes;
          // The error includes the linger deadline and the peer's own close; both end with the
          // socket closed.
          if (ec || self->lingered_ >= kLingerBytes) {
            self->stream().close();
            return;
          }
          self->drain();
        });
  }

  std::shared_ptr<const ServerContext> context_;
  std::string remote_;
  bool secure_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  // Must outlive the serializer writing it; reset only in onSent.
  std::optional<OutgoingResponse> response_;
  AccessLogEntry entry_;
  // Never reset: lingering happens once, at the connection's end.
  std::size_t lingered_ = 0;
  std::size_t skipped_ = 0;  // empty lines before the request line
  // Destroyed with the connection, which frees its place under the limit.
  std::unique_ptr<ConnectionLimit::Slot> slot_;
};

class PlainConnection : public Connection<PlainConnection>,
                        public std::enable_shared_from_this<PlainConnection> {
public:
  PlainConnection(tcp::socket&& socket, std::string remoteAddress,
                  std::shared_ptr<const ServerContext> context,
                  std::unique_ptr<ConnectionLimit::Slot> slot)
      : Connection(std::move(context), std::move(remoteAddress), false, std::move(slot)),
        stream_(std::move(socket)) {}

  beast::tcp_stream& transport() { return stream_; }

  void run() {
    yieldToLimit();
    // Dispatched so that the first read starts on the connection's own executor.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  void closeGracefully() {
    beast::error_code ec;
    // Sends FIN after the answer; an error here is ignored, since lingering closes the socket
    // anyway.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    lingerAndClose();
  }

private:
  beast::tcp_stream stream_;
};

class TlsConnection : public Connection<TlsConnection>,
                      public std::enable_shared_from_this<TlsConnection> {
public:
  // context is copied, not moved, into the base: the base is built first and stream_ still reads
  // context->tls afterwards.
  TlsConnection(tcp::socket&& socket, std::string remoteAddress,
                std::shared_ptr<const ServerContext> context,
                std::unique_ptr<ConnectionLimit::Slot> slot)
      : Connection(context, std::move(remoteAddress), true, std::move(slot)),
        stream_(std::move(socket), *context->tls) {}

  beast::ssl_stream<beast::tcp_stream>& transport() { return stream_; }

  void run() {
    yieldToLimit();
    // The slot is already Waiting from admission, so a stalled handshake can be chosen for closing
    // at the limit.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->handshake(); });
  }

  void closeGracefully() {
    // close_notify, and the peer's if it answers in time; then the socket.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {
      beast::get_lowest_layer(self->stream_).close();
    });
  }

private:
  void handshake() {
    // The handshake gets the header timeout, and readHeader then sets a fresh one for the request.
    beast::get_lowest_layer(stream_).expires_after(context()->config.headerTimeout);
    stream_.async_handshake(net::ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (ec) {
                                // Handshake failures other than disconnects are logged only at
                                // info level, and the connection then ends.
                                if (!isDisconnect(ec))
                                  log::info("wthttp: " + self->remote() +
                                            ": TLS handshake failed: " + log::escape(ec.message()));
                                return;
                              }
                              self->readHeader();
                            });
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
};

} // namespace

// The temporary shared_ptr ends here; the closure passed to dispatch in run keeps the connection
// alive.
void startPlainConnection(tcp::socket&& socket, std::string remoteAddress,
                          std::shared_ptr<const ServerContext> context,
                          std::unique_ptr<ConnectionLimit::Slot> slot) {
  std::make_shared<PlainConnection>(std::move(socket), std::move(remoteAddress), std::move(context),
                                    std::move(slot))
      ->run();
}

void startTlsConnection(tcp::socket&& socket, std::string remoteAddress,
                        std::shared_ptr<const ServerContext> context,
                        std::unique_ptr<ConnectionLimit::Slot> slot) {
  std::make_shared<TlsConnection>(std::move(socket), std::move(remoteAddress), std::move(context),
                                  std::move(slot))
      ->run();
}

} // namespace Wt::http
