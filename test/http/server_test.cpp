// The listeners on a loopback port, driven by a real client socket.
#include "http/ErrorAnswer.h"
#include "http/Server.h"

#include "../support/TempFolder.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace Wt::http {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using Reply = bhttp::response<bhttp::string_body>;

// Every client operation gets its own deadline of this length; releaseHeldWhen uses it too.
constexpr auto kClientTimeout = 5s;
// The content of a file beside the document root; every reply body is searched for it.
constexpr std::string_view kSecret = "TOP-SECRET";

// Beast gives an empty value for a field that is not present, so absent headers compare equal to
// "".
std::string field(const Reply& reply, std::string_view name) {
  auto value = reply[beast::string_view(name.data(), name.size())];
  return std::string(value.data(), value.size());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Window bits 15 + 16 make zlib accept only the gzip format, so a body in another format fails the
// test.
std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  char chunk[16384];
  // zlib's next_in is not const; inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // Each round refills the 16 KB output chunk; the loop ends on Z_STREAM_END or an error, and only
  // Z_STREAM_END passes the check below.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  EXPECT_EQ(result, Z_STREAM_END);
  return out;
}

// A blocking-style client on its own io_context, so that every operation has
// a deadline and a broken server fails the test instead of hanging it.
class Client {
public:
  // Connects a plain TCP stream, then, when a TLS context is given, moves that connected stream
  // into an SSL stream and does the client handshake; errors are kept for error() instead of being
  // thrown.
  explicit Client(unsigned short port, net::ssl::context* tls = nullptr) {
    plain_.emplace(io_);
    error_ = await([&](auto done) {
      plain_->async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), done);
    });
    if (tls && !error_) {
      secure_.emplace(std::move(*plain_), *tls);
      // After the move only secure_ is set, which is what withStream and lowest() test.
      plain_.reset();
      error_ = await([&](auto done) {
        secure_->async_handshake(net::ssl::stream_base::client, done);
      });
    }
  }

  beast::error_code error() const { return error_; }

  void send(std::string_view raw) {
    withStream([&](auto& stream) {
      error_ = await([&](auto done) { net::async_write(stream, net::buffer(raw), done); });
    });
  }

  // buffer_ outlives the call, so bytes of a later reply that arrive with this one stay for the
  // next receive, as pipelining needs.
  std::optional<Reply> receive(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // Tells the parser that the reply is to HEAD, so a Content-Length does not make it wait for a
    // body.
    parser.skip(head);
    withStream([&](auto& stream) {
      error_ = await([&](auto done) { bhttp::async_read(stream, buffer_, parser, done); });
    });
    // error_ is also set on timeout, which then gives nothing instead of a partial reply.
    if (error_) return std::nullopt;
    return parser.release();
  }

  // A send that fails ends the exchange without trying to read.
  std::optional<Reply> exchange(std::string_view raw, bool head = false) {
    send(raw);
    if (error_) return std::nullopt;
    return receive(head);
  }

  // How long until the server closed the connection; nothing if it still
  // had not after the client's deadline. Whatever arrives meanwhile is dropped.
  std::optional<std::chrono::milliseconds> waitForClose() {
    // Each read has its own deadline, so a server that keeps sending can make this wait longer
    // than kClientTimeout; only a read that times out counts as no close.
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      buffer_.clear();
      withStream([&](auto& stream) {
        error_ = await([&](auto done) { stream.async_read_some(buffer_.prepare(4096), done); });
      });
      if (error_ == beast::error::timeout) return std::nullopt;
      // End of stream, a reset or any error other than a timeout counts as the server having
      // closed.
      if (error_) break;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

private:
  // f is a generic lambda, instantiated once for each stream type.
  template <class F>
  void withStream(F f) {
    if (secure_)
      f(*secure_);
    else
      f(*plain_);
  }

  // The deadline lives on the TCP stream at the bottom of either stack.
  beast::tcp_stream& lowest() {
    return secure_ ? beast::get_lowest_layer(*secure_) : *plain_;
  }

  // Runs one asynchronous operation to completion as if it blocked: the handler only records the
  // error, and run() returns once no work is left.
  template <class Start>
  beast::error_code await(Start start) {
    beast::error_code result;
    // The timer is set before the operation starts, so a silent server ends in
    // beast::error::timeout.
    lowest().expires_after(kClientTimeout);
    // Extra handler arguments, such as byte counts, are ignored.
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // A previous run() left the io_context stopped; without restart() run() would return at once.
    io_.restart();
    io_.run();
    return result;
  }

  net::io_context io_;
  std::optional<beast::tcp_stream> plain_;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure_;
  beast::flat_buffer buffer_;
  beast::error_code error_;
};

// extraHeaders must end each header with CRLF; the final CRLF ends the request head.
std::string get(std::string_view target, std::string_view extraHeaders = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extraHeaders) +
         "\r\n";
}

// Starts a real server on a loopback port chosen by the system, over a temporary tree with a
// secret next to the document root and symbolic links that lead both inside and outside it.
class ServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The document root, and next to it a secret that must never be served.
    fs::path root = tree_ / "root";
    // secret.txt is outside root and must never be served.
    tree_.write("secret.txt", kSecret);
    tree_.write("root/hello.html", helloHtml_);
    // 800 near-identical lines compress well, so the gzip test can require a smaller body.
    for (int i = 0; i < 800; ++i) appJs_ += "function f" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
    tree_.write("root/app.js", appJs_);
    // A PNG name with 4096 equal bytes, to show that a type judged not compressible is sent as is
    // even to a gzip client.
    tree_.write("root/logo.png", std::string(4096, '\x89'));
    fs::create_directory(root / "sub");
    // Resolves to root/hello.html, inside the document root.
    fs::create_symlink("../hello.html", root / "sub" / "link.html");
    // Resolves to the secret outside the document root.
    fs::create_symlink("../secret.txt", root / "outside.txt");
    // A folder link to the parent of root, so /up/secret.txt names the secret through it.
    fs::create_symlink("..", root / "up");

    config_.docroot = root.string();
    config_.httpAddress = "127.0.0.1";
    // Port 0 lets the system choose; startServer reads the real port from boundPorts().
    config_.httpPort = 0;
    config_.numThreads = 2;
    // The limit the RefusedInput table and BodyOfExactlyTheLimitIsHandled are built around.
    config_.maxRequestSize = 1024;
    // CutsOffSlowHeadersAndIdleConnections checks closings against these two timeouts.
    config_.headerTimeout = 300ms;
    config_.idleTimeout = 400ms;
    config_.accessLog = (tree_ / "access.log").string();
  }

  void startServer() {
    // Records each request, then throws for /throw, holds /hold for releaseHeldWhen, answers
    // /bad-status with status 42, and otherwise answers 201 with "handled " and the path.
    Handler recording = [this](Request&& request, std::function<void(Response&&)> reply) {
      std::lock_guard lock(mutex_);
      // Recorded before any branch, so a throwing or held request is still seen by handled().
      requests_.push_back(request);
      if (request.path == "/throw") throw std::runtime_error("broken handler");
      // Answered later, from another thread, when the test says so.
      if (request.path == "/hold") {
        // Keeping the reply function and returning leaves that connection waiting for its answer.
        held_.push_back(std::move(reply));
        heldChanged_.notify_all();
        return;
      }
      Response response;
      if (request.path == "/bad-status") {
        response.status = 42;
        return reply(std::move(response));
      }
      response.status = 201;
      response.contentType = "text/plain";
      // Two Set-Cookie headers check that repeated headers are all sent.
      response.headers = {{"X-Reply", "yes"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
      if (request.path == "/cached") response.headers.emplace_back("Cache-Control", "max-age=60");
      response.body = "handled " + request.path;
      reply(std::move(response));
    };
    // A handler set by the test replaces the recording one, which then records nothing.
    server_ = std::make_unique<Server>(config_, handler_ ? handler_ : recording);
    server_->start();
    // at(0) throws if the server bound no port.
    port_ = server_->boundPorts().at(0);
  }

  // Returns a copy taken under the lock, since handler threads may add to it meanwhile.
  std::vector<Request> handled() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Each call opens a new connection.
  std::optional<Reply> request(std::string_view raw, bool head = false) {
    Client client(port_);
    return client.exchange(raw, head);
  }

  testsupport::TempFolder tree_{"wthttp-test"};
  std::string helloHtml_ = "<p>hello</p>\n";
  std::string appJs_;
  ServerConfig config_;
  Handler handler_;  // when set, instead of the recording one
  std::unique_ptr<Server> server_;
  unsigned short port_ = 0;
  // Waits until count requests are held, then answers them from a thread of
  // the test's own.
  void releaseHeldWhen(std::size_t count) {
    // Waits up to kClientTimeout for count held replies; on timeout the ASSERT returns from this
    // function and fails the test.
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(heldChanged_.wait_for(lock, kClientTimeout, [&] { return held_.size() >= count; }));
    // Moved out under the lock, so that held replies are not called while the lock is taken.
    auto held = std::move(held_);
    held_.clear();
    lock.unlock();
    // The thread is joined, so every held reply has been called when this function returns.
    std::thread([held = std::move(held)]() mutable {
      for (auto& reply : held) {
        Response response;
        response.body = "released";
        reply(std::move(response));
      }
    }).join();
  }

  // Guards requests_ and held_, which handler threads and the test thread share.
  std::mutex mutex_;
  std::condition_variable heldChanged_;
  std::vector<Request> requests_;
  std::vector<std::function<void(Response&&)>> held_;
};

// Static files are served without the handler, with a quoted ETag and a Last-Modified date that
// conditional requests are then checked against.
TEST_F(ServerTest, ServesStaticFileWithTypeAndValidators) {
  startServer();
  auto reply = request(get("/hello.html"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200u);
  EXPECT_EQ(reply->body(), helloHtml_);
  EXPECT_EQ(field(*reply, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(field(*reply, "Content-Length"), std::to_string(helloHtml_.size()));
  std::string etag = field(*reply, "ETag"), lastModified = field(*reply, "Last-Modified");
  EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
  EXPECT_FALSE(lastModified.empty());

  struct Case {
    std::string headers;
    unsigned status;
  };
  // A weak W/ tag or "*" in If-None-Match matches too; when If-None-Match is present but matches
  // nothing, If-Modified-Since is not used, as the sixth case requires.
  const Case conditionals[] = {
      {"If-None-Match: " + etag + "\r\n", 304},
      {"If-None-Match: \"other\", W/" + etag + "\r\n", 304},
      {"If-None-Match: *\r\n", 304},
      {"If-Modified-Since: " + lastModified + "\r\n", 304},
      {"If-None-Match: \"other\"\r\n", 200},
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + lastModified + "\r\n", 200},
      {"If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", 200},
  };
  for (const auto& c : conditionals) {
    auto conditional = request(get("/hello.html", c.headers));
    ASSERT_TRUE(conditional) << c.headers;
    EXPECT_EQ(conditional->result_int(), c.status) << c.headers;
    // A 304 still carries the ETag.
    EXPECT_EQ(field(*conditional, "ETag"), etag) << c.headers;
    EXPECT_EQ(conditional->body(), c.status == 304 ? "" : helloHtml_) << c.headers;
  }

  // HEAD gives the Content-Length of the GET body but no body.
  auto head = request("HEAD /hello.html HTTP/1.1\r\nHost: test\r\n\r\n", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result_int(), 200u);
  EXPECT_EQ(field(*head, "Content-Length"), std::to_string(helloHtml_.size()));
  EXPECT_TRUE(head->body().empty());

  auto png = request(get("/logo.png", "Accept-Encoding: gzip\r\n"));
  ASSERT_TRUE(png);
  EXPECT_EQ(field(*png, "Content-Type"), "image/png");
  // Not compressed despite Accept-Encoding: gzip, because image/png is not compressible.
  EXPECT_EQ(field(*png, "Content-Encoding"), "");
  EXPECT_EQ(png->body().size(), 4096u);

  // A symbolic link that stays inside the document root is followed.
  auto throughLinkInside = request(get("/sub/link.html"));
  ASSERT_TRUE(throughLinkInside);
  EXPECT_EQ(throughLinkInside->body(), helloHtml_);
  // None of these requests may reach the handler.
  EXPECT_TRUE(handled().empty());
}

// Compressible files go out gzipped when the client accepts gzip, with Vary set; other clients get
// the identity body under a different ETag.
TEST_F(ServerTest, GzipsCompressibleFilesForClientsThatAcceptIt) {
  startServer();
  std::string etag;
  for (int round = 0; round < 2; ++round) {  // the second comes from the cache
    auto reply = request(get("/app.js", "Accept-Encoding: deflate, gzip\r\n"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200u);
    EXPECT_EQ(field(*reply, "Content-Type"), "application/javascript");
    EXPECT_EQ(field(*reply, "Content-Encoding"), "gzip");
    EXPECT_EQ(field(*reply, "Vary"), "Accept-Encoding");
    // Gzip must make the body smaller, which the repetitive app.js guarantees.
    EXPECT_LT(reply->body().size(), appJs_.size());
    EXPECT_EQ(gunzip(reply->body()), appJs_);
    etag = field(*reply, "ETag");
  }
  // The ETag of the gzipped form revalidates a gzip request.
  auto revalidated = request(get("/app.js", "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n"));
  ASSERT_TRUE(revalidated);
  EXPECT_EQ(revalidated->result_int(), 304u);

  // No Accept-Encoding, gzip with q=0, and only br all get the identity form.
  for (std::string_view refusal : {"", "Accept-Encoding: gzip;q=0\r\n", "Accept-Encoding: br\r\n"}) {
    auto identity = request(get("/app.js", refusal));
    ASSERT_TRUE(identity);
    EXPECT_EQ(field(*identity, "Content-Encoding"), "") << refusal;
    EXPECT_EQ(field(*identity, "Vary"), "Accept-Encoding") << refusal;
    // Each form has its own ETag, so a cache cannot take one for the other.
    EXPECT_NE(field(*identity, "ETag"), etag) << refusal;
    EXPECT_EQ(identity->body(), appJs_) << refusal;
  }
}

// Every form of escape is refused in the request target and static file
// tests; here one of each kind goes through the listener.
TEST_F(ServerTest, EscapesNeitherLeaveTheDocrootNorReachTheHandler) {
  startServer();
  // One escape of each kind: encoded dot segments with GET and POST, a file link out and a folder
  // link out.
  const std::string_view attempts[] = {
      "GET /%2e%2e/secret.txt",   // refused with the target
      "POST /%2e%2e/secret.txt",  // also when it is no file request
      "GET /outside.txt",         // a symbolic link that leads out
      "HEAD /up/secret.txt",      // a folder link that leads out
  };
  for (auto attempt : attempts) {
    bool head = attempt.starts_with("HEAD");
    // Content-Length: 0 gives the POST a defined empty body, so the only reason to refuse it is
    // its target.
    auto reply = request(std::string(attempt) + " HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n", head);
    ASSERT_TRUE(reply) << attempt;
    unsigned status = reply->result_int();
    // Whichever of 400, 403 or 404 the server gives, it must not serve the file or reveal the
    // secret.
    EXPECT_TRUE(status == 400 || status == 403 || status == 404) << attempt << " got " << status;
    EXPECT_EQ(reply->body().find(kSecret), std::string::npos) << attempt;
  }
  // gtest evaluates the message only when the check fails, so front() runs only on a non-empty
  // list.
  EXPECT_TRUE(handled().empty()) << handled().front().target;
}

// The handler gets the decoded path, the raw query, the headers and the body; the reply keeps the
// handler's headers.
TEST_F(ServerTest, HandlerGetsTheRequestAndItsAnswerIsSentWhole) {
  startServer();
  auto reply = request(
      "POST /app/x%20y?a=1&b=%20 HTTP/1.1\r\nHost: test\r\nX-Test: Value\r\n"
      "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 201u);
  EXPECT_EQ(reply->body(), "handled /app/x y");
  EXPECT_EQ(field(*reply, "Content-Type"), "text/plain");
  EXPECT_EQ(field(*reply, "Content-Length"), std::to_string(reply->body().size()));
  // The handler set no Cache-Control, and the reply carries no-store; /cached below keeps the
  // value the handler set.
  EXPECT_EQ(field(*reply, "Cache-Control"), "no-store");
  EXPECT_EQ(field(*reply, "X-Reply"), "yes");
  EXPECT_EQ(std::distance(reply->find("Set-Cookie"), reply->end()) >= 2, true);

  auto requests = handled();
  ASSERT_EQ(requests.size(), 1u);
  const Request& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  // target is passed as it was received, with its percent escapes still in it.
  EXPECT_EQ(seen.target, "/app/x%20y?a=1&b=%20");
  EXPECT_EQ(seen.path, "/app/x y");
  EXPECT_EQ(seen.query, "a=1&b=%20");
  // Asked in lowercase, so header lookup ignores case here too.
  EXPECT_EQ(seen.header("x-test"), "Value");
  EXPECT_EQ(seen.body, "hello");
  // The client always connects to 127.0.0.1.
  EXPECT_EQ(seen.remoteAddress, "127.0.0.1");
  EXPECT_FALSE(seen.secure);

  // A directory and a missing file are the handler's too; so is HEAD there.
  for (std::string_view target : {"/", "/sub", "/missing.js"}) {
    // "/" and "/sub" are folders and missing.js does not exist; all three go to the handler.
    auto handledReply = request(get(target));
    ASSERT_TRUE(handledReply);
    EXPECT_EQ(handledReply->body(), "handled " + std::string(target));
  }
  auto cached = request(get("/cached"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(field(*cached, "Cache-Control"), "max-age=60");
  auto head = request("HEAD /app HTTP/1.1\r\nHost: test\r\n\r\n", true);
  ASSERT_TRUE(head);
  // Matches the GET body "handled /app", which HEAD does not send.
  EXPECT_EQ(field(*head, "Content-Length"), std::to_string(std::string("handled /app").size()));
  EXPECT_TRUE(head->body().empty());
}

// A handler that throws or gives an invalid status yields a 500 without the exception text, and
// the same connection serves the next request.
TEST_F(ServerTest, FailingHandlerGets500AndTheConnectionGoesOn) {
  startServer();
  Client client(port_);
  for (std::string_view target : {"/throw", "/bad-status"}) {
    auto failed = client.exchange(get(target));
    ASSERT_TRUE(failed) << target;
    EXPECT_EQ(failed->result_int(), 500u) << target;
    // "broken" comes from the exception's message.
    EXPECT_EQ(failed->body().find("broken"), std::string::npos) << "internals leaked";
  }
  auto next = client.exchange(get("/hello.html"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result_int(), 200u);
}

// A handler still working on one request holds up neither files nor other
// requests, even with a single I/O thread; its answer, given from another
// thread, still reaches its client.
TEST_F(ServerTest, PendingHandlerWorkDelaysNoOtherConnection) {
  // With a single I/O thread, a handler that is still working must not take that thread.
  config_.numThreads = 1;
  startServer();
  Client busy(port_);
  // Only sent; the answer stays pending until releaseHeldWhen.
  busy.send(get("/hold"));
  ASSERT_FALSE(busy.error());

  // A second connection gets both files and handler answers while /hold is unanswered.
  Client other(port_);
  for (int round = 0; round < 3; ++round) {
    auto file = other.exchange(get("/hello.html"));
    ASSERT_TRUE(file) << round;
    EXPECT_EQ(file->body(), helloHtml_);
    auto handledReply = other.exchange(get("/other"));
    ASSERT_TRUE(handledReply) << round;
    EXPECT_EQ(handledReply->body(), "handled /other");
  }
  releaseHeldWhen(1);
  // The answer given from the test's thread arrives on the waiting connection.
  auto released = busy.receive();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->body(), "released");
  // The connection reads its next request only after answering this one.
  auto next = busy.exchange(get("/hello.html"));
  // The busy connection still serves requests after its held answer.
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result_int(), 200u);
}

// Several requests in turn on one connection, then two requests in a single write, answered in
// order.
TEST_F(ServerTest, PersistentConnectionServesRequestsInTurn) {
  startServer();
  Client client(port_);
  for (int i = 0; i < 3; ++i) {
    auto reply = client.exchange(get("/hello.html"));
    ASSERT_TRUE(reply) << client.error().message();
    EXPECT_EQ(reply->body(), helloHtml_);
  }
  // Two pipelined requests in one write.
  client.send(get("/hello.html") + get("/app"));
  // The second receive can take bytes that arrived with the first, because they stay in the
  // client's buffer.
  auto first = client.receive(), second = client.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body(), helloHtml_);
  EXPECT_EQ(second->body(), "handled /app");
}

// What a client may not send, against max-request-size 1024: the full table;
// the binary's suite sends one or two of these through the configuration.
struct BadInput {
  // The instance's test name, so it must be unique and valid for gtest.
  const char* name;
  std::string raw;
  unsigned status;
};

// Each BadInput runs against a fresh server from the ServerTest fixture.
class RefusedInput : public ServerTest, public ::testing::WithParamInterface<BadInput> {};

// A refused request gets its status, the server signals it will close, closes the connection, and
// the handler never sees the request.
TEST_P(RefusedInput, GetsItsStatusAndTheConnectionCloses) {
  startServer();
  Client client(port_);
  auto reply = client.exchange(GetParam().raw);
  ASSERT_TRUE(reply) << client.error().message();
  EXPECT_EQ(reply->result_int(), GetParam().status);
  // The reply says it does not keep the connection alive, and the next line checks that the server
  // really closes it.
  EXPECT_FALSE(reply->keep_alive());
  EXPECT_TRUE(client.waitForClose());
  EXPECT_TRUE(handled().empty());
}

// Content-Length always equals the body length, so only the size decides; 1024 fits and 1025 does
// not.
std::string postOf(std::size_t length) {
  return "POST /app HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n" + std::string(length, 'x');
}

// Chunked: two chunks of 0x300 = 768 bytes each make 1536, over the 1024 limit although each chunk
// fits alone; a declared length far over the limit is refused on the header alone; the binary
// inputs carry explicit lengths so their NUL bytes stay in.
const BadInput badInputs[] = {
    {"BodyOneByteTooLarge", postOf(1025), 413},
    {"BodyTooLarge", postOf(2000), 413},
    {"BodyFourTimesTooLarge", postOf(4096), 413},
    {"DeclaredLengthFarOverBeforeAnyBody",
     "POST /app HTTP/1.1\r\nHost: test\r\nContent-Length: 99999999999\r\n\r\n", 413},
    {"ChunkedBodyTooLarge",
     "POST /app HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
     "300\r\n" + std::string(0x300, 'x') + "\r\n300\r\n" + std::string(0x300, 'x') + "\r\n0\r\n\r\n",
     413},
    {"Garbage", "GARBAGE\r\n\r\n", 400},
    {"RequestLineWithoutVersion", "GET /\r\n\r\n", 400},
    {"BinaryBytes", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
    {"BinaryMethod", std::string("\x00\x01\x02 / HTTP/1.1\r\n\r\n", 19), 400},
    {"HeaderLineWithoutColon", "GET / HTTP/1.1\r\nHost: test\r\nno colon here\r\n\r\n", 400},
    {"BadContentLength", "POST /app HTTP/1.1\r\nHost: test\r\nContent-Length: abc\r\n\r\n", 400},
    {"HeaderTooLarge",
     "GET / HTTP/1.1\r\nHost: test\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
    // Read as bodiless, its body would be taken for a second request.
    {"TransferCodingNotEndingInChunked",
     "POST /app HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip\r\n\r\n"
     "GET /smuggled HTTP/1.1\r\nHost: test\r\n\r\n",
     400},
    {"NoHost", "GET /app HTTP/1.1\r\n\r\n", 400},
    {"TwoHosts", "GET /app HTTP/1.1\r\nHost: test\r\nHost: other\r\n\r\n", 400},
};

// Uses each entry's name field as its test name.
INSTANTIATE_TEST_SUITE_P(Limits, RefusedInput, ::testing::ValuesIn(badInputs),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The limit is inclusive: a body of exactly 1024 bytes reaches the handler.
TEST_F(ServerTest, BodyOfExactlyTheLimitIsHandled) {
  startServer();
  auto fits = request(postOf(1024));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->result_int(), 201u);
  EXPECT_EQ(handled().size(), 1u);
}

TEST_F(ServerTest, EmptyLinesBeforeARequestLineAreIgnored) {
  startServer();
  Client client(port_);
  // A leading empty line before the first request is skipped.
  auto first = client.exchange("\r\n" + get("/hello.html"));
  ASSERT_TRUE(first) << client.error().message();
  EXPECT_EQ(first->result_int(), 200u);
  // On a persistent connection, and arriving apart from the request.
  client.send("\r\n\r");
  // The pauses let "\r\n\r" and "\n\n" arrive in separate reads, so an empty line split across
  // reads must also be skipped.
  std::this_thread::sleep_for(50ms);
  client.send("\n\n");
  std::this_thread::sleep_for(50ms);
  auto second = client.exchange(get("/app"));
  ASSERT_TRUE(second) << client.error().message();
  EXPECT_EQ(second->body(), "handled /app");
  // Nothing but empty lines is no request.
  Client blank(port_);
  // 20000 newlines and no request line must end in 400, not in endless skipping.
  auto refused = blank.exchange(std::string(20000, '\n'));
  ASSERT_TRUE(refused) << blank.error().message();
  EXPECT_EQ(refused->result_int(), 400u);
}

// A symbolic link that leads out gets the same bytes as a missing file, so a reply does not reveal
// that a file exists outside the document root.
TEST_F(ServerTest, ARefusedFileAndAMissingOneGetTheSame404) {
  // The handler refuses what it does not know with the server's own answer.
  handler_ = [](Request&&, std::function<void(Response&&)> reply) { reply(errorAnswer(404)); };
  startServer();
  // Returns the whole reply as text, header and body, to compare byte for byte.
  auto raw = [this](std::string_view target) {
    auto reply = request(get(target));
    EXPECT_TRUE(reply) << target;
    // On a failed request an empty string is returned, which then does not equal the other
    // replies.
    if (!reply) return std::string();
    EXPECT_EQ(reply->result_int(), 404u) << target;
    // Date differs between replies and would spoil the byte comparison.
    reply->erase(bhttp::field::date);
    std::ostringstream bytes;
    bytes << *reply;
    return bytes.str();
  };
  std::string missing = raw("/missing.txt");
  // The server refuses this link itself; the handler's 404 must be identical.
  EXPECT_EQ(raw("/outside.txt"), missing);  // a symlink out of the document root
  EXPECT_EQ(raw("/up/secret.txt"), missing);
  EXPECT_NE(missing.find("404 Not Found\n"), std::string::npos) << missing;
}

// The header timeout is 300 ms and the idle timeout 400 ms; the lower bounds leave 50 ms of slack,
// and 2 s is the upper bound for all three cases.
TEST_F(ServerTest, CutsOffSlowHeadersAndIdleConnections) {
  startServer();
  {
    Client slow(port_);
    // A head that never gets its ending blank line.
    slow.send("GET /app HTTP/1.1\r\nHost: test\r\n");
    auto closedAfter = slow.waitForClose();
    ASSERT_TRUE(closedAfter);
    EXPECT_GE(*closedAfter, 250ms);
    EXPECT_LT(*closedAfter, 2s);
  }
  {
    // A connection that sends nothing at all is also closed.
    Client silent(port_);
    auto closedAfter = silent.waitForClose();
    ASSERT_TRUE(closedAfter);
    EXPECT_LT(*closedAfter, 2s);
  }
  {
    // After a complete exchange, the idle timeout applies.
    Client idle(port_);
    ASSERT_TRUE(idle.exchange(get("/hello.html")));
    auto closedAfter = idle.waitForClose();
    ASSERT_TRUE(closedAfter);
    EXPECT_GE(*closedAfter, 350ms);
    EXPECT_LT(*closedAfter, 2s);
  }
  // None of the three reached the handler.
  EXPECT_TRUE(handled().empty());
}

// Each request gives one log line in Common Log Format, also a request refused with 400.
TEST_F(ServerTest, WritesOneCommonLogFormatLinePerRequest) {
  startServer();
  ASSERT_TRUE(request(get("/hello.html?x=1")));
  ASSERT_TRUE(request(get("/..")));
  // Lines are written once the responses are out, in batches at most a second
  // late, and not necessarily in the order the requests came.
  std::string log;
  // Polls for up to 250 × 20 ms = 5 s, until the file has two lines.
  for (int i = 0; i < 250 && std::count(log.begin(), log.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    log = readFile(config_.accessLog);
  }
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  // The time stamp must be day/month/year:hh:mm:ss with a numeric zone; the size is the length of
  // hello.html.
  std::regex hello(
      R"((^|\n)127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET /hello\.html\?x=1 HTTP/1\.1" 200 )" +
      std::to_string(helloHtml_.size()) + R"(\n)");
  // "/.." is refused and still logged, with its status and a numeric size.
  std::regex refused(R"((^|\n)127\.0\.0\.1 - - \[[^\]]+\] "GET /\.\. HTTP/1\.1" 400 \d+\n)");
  EXPECT_TRUE(std::regex_search(log, hello)) << log;
  EXPECT_TRUE(std::regex_search(log, refused)) << log;
}

// stop() closes open connections and the listener, and a second call is harmless.
TEST_F(ServerTest, StopClosesConnectionsAndMayBeRepeated) {
  startServer();
  Client open(port_);
  ASSERT_TRUE(open.exchange(get("/hello.html")));
  server_->stop();
  EXPECT_TRUE(open.waitForClose());
  server_->stop();
  Client refused(port_);
  // Nothing listens on the port after stop(), so connecting fails.
  EXPECT_TRUE(refused.error());
}

// The port is held by another acceptor, so start() must throw a system_error carrying
// address_in_use.
TEST_F(ServerTest, BindingAPortInUseThrowsWithTheSystemReason) {
  net::io_context io;
  // Port 0 gives a free port, which this acceptor keeps bound while the test runs.
  tcp::acceptor taken(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  config_.httpPort = taken.local_endpoint().port();
  // The handler is never called, since start() fails.
  Server server(config_, nullptr);
  try {
    server.start();
    FAIL() << "start() did not throw";
  } catch (const std::system_error& e) {
    // The code compares equal to the errc value, and what() must carry the system's reason.
    EXPECT_EQ(e.code(), std::errc::address_in_use);
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
}

// Runs the same server with only a TLS listener, on a self-signed certificate made for each test.
class HttpsTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    certificate_ = (tree_ / "cert.pem").string();
    key_ = (tree_ / "key.pem").string();
    // Needs openssl on the PATH; an EC key on prime256v1 with CN localhost, valid for one day.
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                          "-nodes -days 1 -subj /CN=localhost -keyout '" + key_ + "' -out '" +
                          certificate_ + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test certificate";
    // Clearing httpAddress leaves the TLS listener alone, so port_ is its port.
    config_.httpAddress.clear();
    config_.httpsAddress = "127.0.0.1";
    config_.httpsPort = 0;
    config_.sslCertificate = certificate_;
    config_.sslPrivateKey = key_;
  }
  std::string certificate_, key_;
};

TEST_F(HttpsTest, ServesFilesAndHandlerOverTls) {
  startServer();
  net::ssl::context tls(net::ssl::context::tls_client);
  // The client trusts exactly the generated certificate; no host name is checked.
  tls.load_verify_file(certificate_);
  tls.set_verify_mode(net::ssl::verify_peer);
  Client client(port_, &tls);
  ASSERT_FALSE(client.error()) << client.error().message();
  auto file = client.exchange(get("/hello.html"));
  ASSERT_TRUE(file) << client.error().message();
  EXPECT_EQ(file->body(), helloHtml_);
  auto handledReply = client.exchange(get("/app?q"));
  ASSERT_TRUE(handledReply);
  EXPECT_EQ(handledReply->body(), "handled /app");
  ASSERT_EQ(handled().size(), 1u);
  // A request that came over TLS reaches the handler marked secure.
  EXPECT_TRUE(handled()[0].secure);

  // Plain HTTP on the TLS port is answered in clear, and the file is not served.
  Client plainToTls(port_);
  // This client connects with no TLS at all.
  auto refused = plainToTls.exchange(get("/hello.html"));
  ASSERT_TRUE(refused) << plainToTls.error().message();
  // The answer is a readable 400, not a TLS error and not the file.
  EXPECT_EQ(refused->result_int(), 400u);
  EXPECT_NE(refused->body(), helloHtml_);
}

// Each case breaks one TLS setting; start() must fail with an error that names the file or says
// DH.
TEST_F(HttpsTest, UnusableTlsFilesAreReportedByName) {
  // Used both as a private key and as DH parameters.
  tree_.write("garbage.pem", "not a pem file\n");
  struct Case {
    std::string name;
    std::function<void(ServerConfig&)> change;
    std::string mentioned;
  };
  // The third case gives the certificate file as the key, so no key matches the certificate.
  const Case cases[] = {
      {"missing certificate", [](ServerConfig& c) { c.sslCertificate += ".missing"; }, ".missing"},
      {"garbage key", [&](ServerConfig& c) { c.sslPrivateKey = (tree_ / "garbage.pem").string(); }, "garbage.pem"},
      {"key of no certificate", [&](ServerConfig& c) { c.sslPrivateKey = c.sslCertificate; }, "cert.pem"},
      {"garbage DH parameters", [&](ServerConfig& c) { c.sslTmpDh = (tree_ / "garbage.pem").string(); }, "DH"},
  };
  for (const auto& c : cases) {
    // A copy per case, so each case changes only its own setting.
    ServerConfig config = config_;
    c.change(config);
    Server server(config, nullptr);
    try {
      server.start();
      ADD_FAILURE() << c.name << ": start() did not throw";
    } catch (const std::system_error& e) {
      // system_error derives from runtime_error, so it is caught first to tell it apart from the
      // error expected here.
      ADD_FAILURE() << c.name << ": not a TLS error: " << e.what();
    } catch (const std::runtime_error& e) {
      // The message must name what was unusable.
      EXPECT_NE(std::string(e.what()).find(c.mentioned), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

} // namespace
} // namespace Wt::http
