// The real server under load and under faults: many sessions at once, clients
// that vanish or crawl, and an interrupt in the middle of the traffic. Each
// test starts its own server and ends within its time-out.
#include "ServerProcess.h"

#include "client/AppProtocol.h"
#include "client/AppSession.h"
#include "client/EventLoops.h"
#include "client/HttpConnection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace Wt::reliability {
namespace {

using namespace std::chrono_literals;
using bench::AppSession;
using bench::HttpConnection;
using bench::HttpReply;
namespace net = boost::asio;
using net::awaitable;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

tcp::endpoint serverAt(unsigned short port) { return {net::ip::make_address("127.0.0.1"), port}; }

// Failures seen by the client side, collected from every worker thread.
class Failures {
public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (samples_.size() < 10) samples_.push_back(std::move(what));
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::string describe() const {
    std::lock_guard lock(mutex_);
    std::string text = std::to_string(count_) + " failures";
    for (const std::string& sample : samples_) text += "\n  " + sample;
    return text;
  }

private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::vector<std::string> samples_;
};

std::size_t countLinesWith(const std::vector<std::string>& lines, std::string_view text) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos;
  return count;
}

// Lines that tell of a fault on the server's side.
std::vector<std::string> errorLines(const std::vector<std::string>& lines) {
  std::vector<std::string> errors;
  for (const std::string& line : lines) {
    if (line.find("] [error] ") != std::string::npos || line.find("] [fatal] ") != std::string::npos)
      errors.push_back(line);
  }
  return errors;
}

// Requests the server refused as unsafe or out of order.
std::vector<std::string> refusalLines(const std::vector<std::string>& lines) {
  std::vector<std::string> refusals;
  for (const std::string& line : lines)
    if (line.find("] [secure] ") != std::string::npos) refusals.push_back(line);
  return refusals;
}

// The highest "#sessions = N" of the "session created" lines.
std::size_t mostSessionsLogged(const std::vector<std::string>& lines) {
  static const std::regex created(R"(Wt: session created \(#sessions = (\d+)\))");
  std::size_t most = 0;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, created)) most = std::max<std::size_t>(most, std::stoul(match[1]));
  }
  return most;
}

class Reliability : public ::testing::Test {
protected:
  static void SetUpTestSuite() { raiseOpenFileLimit(); }
};

// --- many sessions at once --------------------------------------------------

awaitable<void> openSessions(HttpConnection& connection, std::vector<AppSession*> sessions,
                             Failures& failures) {
  for (AppSession* session : sessions) {
    try {
      co_await session->start(connection);
    } catch (const std::exception& e) {
      failures.add(std::string("start: ") + e.what());
    }
  }
}

// Round robin over the connection's sessions, so that every session is
// between two switches while the others take theirs.
awaitable<void> switchInTurns(HttpConnection& connection, std::vector<AppSession*> sessions,
                              int rounds, Failures& failures, std::atomic<std::size_t>& answered) {
  for (int round = 0; round < rounds; ++round) {
    for (AppSession* session : sessions) {
      if (session->stage() != AppSession::Stage::HasApplication) continue;
      try {
        co_await session->switchLocale(connection);
        ++answered;
      } catch (const std::exception& e) {
        failures.add(session->id() + ": " + e.what());
      }
    }
  }
}

awaitable<void> unloadSessions(HttpConnection& connection, std::vector<AppSession*> sessions,
                               Failures& failures) {
  for (AppSession* session : sessions) {
    try {
      co_await session->unload(connection);
    } catch (const std::exception& e) {
      failures.add(std::string("unload: ") + e.what());
    }
  }
}

TEST_F(Reliability, TwoThousandSessionsOpenAtOnceEachSwitchingFiveTimes) {
  constexpr std::size_t kSessions = 2000;
  constexpr std::size_t kConnections = 200;
  constexpr int kSwitches = 5;
  ServerProcess server({.sessionTimeoutSeconds = 600, .threads = 8});

  bench::EventLoops loops(4);
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (std::size_t i = 0; i < kConnections; ++i)
    connections.push_back(std::make_unique<HttpConnection>(loops.loop(i).get_executor(),
                                                           serverAt(server.port())));
  std::vector<AppSession> sessions(kSessions);
  std::vector<std::vector<AppSession*>> owned(kConnections);
  for (std::size_t i = 0; i < kSessions; ++i) owned[i % kConnections].push_back(&sessions[i]);

  // All sessions are opened before the first switch: the server holds 2,000
  // sessions with their applications while the updates run.
  Failures failures;
  for (std::size_t i = 0; i < kConnections; ++i)
    loops.spawn(i, openSessions(*connections[i], owned[i], failures));
  loops.run();
  ASSERT_EQ(failures.count(), 0u) << failures.describe() << "\n" << server.logTail();
  EXPECT_EQ(mostSessionsLogged(server.logLines()), kSessions);

  std::atomic<std::size_t> answered{0};
  for (std::size_t i = 0; i < kConnections; ++i)
    loops.spawn(i, switchInTurns(*connections[i], owned[i], kSwitches, failures, answered));
  loops.run();
  EXPECT_EQ(failures.count(), 0u) << failures.describe() << "\n" << server.logTail();
  EXPECT_EQ(answered.load(), kSessions * kSwitches);

  for (std::size_t i = 0; i < kConnections; ++i)
    loops.spawn(i, unloadSessions(*connections[i], owned[i], failures));
  loops.run();
  EXPECT_EQ(failures.count(), 0u) << failures.describe();

  std::vector<std::string> lines = server.logLines();
  EXPECT_EQ(countLinesWith(lines, "Wt: session created"), kSessions);
  EXPECT_EQ(countLinesWith(lines, "Wt: session destroyed"), kSessions);
  EXPECT_EQ(errorLines(lines), std::vector<std::string>{});
  EXPECT_EQ(refusalLines(lines), std::vector<std::string>{});
  std::size_t reconnects = 0;
  for (const auto& connection : connections) reconnects += connection->connects() - 1;
  EXPECT_EQ(reconnects, 0u) << "the server closed keep-alive connections under load";
}

// --- clients that vanish or crawl --------------------------------------------

// Another page switching all the time, on its own connection and thread,
// while a test does something nasty to the server.
class Bystanders {
public:
  Bystanders(unsigned short port, std::size_t count) : loops_(2) {
    for (std::size_t i = 0; i < count; ++i) {
      connections_.push_back(
          std::make_unique<HttpConnection>(loops_.loop(i).get_executor(), serverAt(port)));
      loops_.spawn(i, keepSwitching(*connections_.back(), stop_, switches_, slowest_, failures_));
    }
    thread_ = std::thread([this] { loops_.run(); });
  }
  ~Bystanders() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t switches() const { return switches_.load(); }
  std::chrono::microseconds slowest() const { return std::chrono::microseconds(slowest_.load()); }
  const Failures& failures() const { return failures_; }

private:
  static awaitable<void> keepSwitching(HttpConnection& connection, std::atomic<bool>& stop,
                                       std::atomic<std::size_t>& switches,
                                       std::atomic<long>& slowest, Failures& failures) {
    // Bounded, should `stop` never come.
    constexpr std::size_t kMostSwitches = 200000;
    AppSession session;
    try {
      co_await session.start(connection);
      for (std::size_t i = 0; i < kMostSwitches && !stop; ++i) {
        Clock::time_point sent = Clock::now();
        co_await session.switchLocale(connection);
        long took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        long known = slowest.load();
        while (took > known && !slowest.compare_exchange_weak(known, took)) {
        }
        ++switches;
      }
      co_await session.unload(connection);
    } catch (const std::exception& e) {
      failures.add(std::string("bystander: ") + e.what());
    }
  }

  bench::EventLoops loops_;
  std::vector<std::unique_ptr<HttpConnection>> connections_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> switches_{0};
  std::atomic<long> slowest_{0};
  Failures failures_;
  std::thread thread_;
};

// A plain blocking socket: for requests no well-behaved client would send.
class RawClient {
public:
  explicit RawClient(unsigned short port) : socket_(io_) {
    socket_.connect(serverAt(port));
    socket_.set_option(tcp::no_delay(true));
    timeval timeout{10, 0};  // a read never hangs the test
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }

  // Sends one byte at a time, `pause` apart.
  void trickle(std::string_view bytes, std::chrono::milliseconds pause) {
    for (char c : bytes) {
      net::write(socket_, net::buffer(&c, 1));
      std::this_thread::sleep_for(pause);
    }
  }

  bhttp::response<bhttp::string_body> receive() {
    bhttp::response<bhttp::string_body> response;
    bhttp::read(socket_, buffer_, response);
    return response;
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
  // Closing with SO_LINGER 0 makes the kernel send a reset, not a FIN.
  void reset() {
    linger abort{1, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

private:
  net::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

std::string updateRequest(const std::string& sessionId, const std::string& body) {
  return "POST " + bench::updateTarget(sessionId) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(bench::kFormContentType) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs a coroutine step of a session on a loop of its own, for the test thread.
template <class Step>
void runStep(unsigned short port, AppSession& session, Step step) {
  bench::EventLoops loops(1);
  HttpConnection connection(loops.loop(0).get_executor(), serverAt(port));
  loops.spawn(0, step(session, connection));
  loops.run();
}

awaitable<void> startStep(AppSession& session, HttpConnection& connection) {
  co_await session.start(connection);
}

awaitable<void> fullSessionStep(AppSession& session, HttpConnection& connection) {
  co_await session.start(connection);
  for (int i = 0; i < 5; ++i) co_await session.switchLocale(connection);
  co_await session.unload(connection);
}

awaitable<void> rawUpdateStep(HttpReply& reply, std::string target, std::string body,
                              HttpConnection& connection) {
  reply = co_await connection.post(std::move(target), std::move(body),
                                   std::string(bench::kFormContentType));
}

TEST_F(Reliability, ClientsThatDisconnectMidRequestDoNotDisturbTheServer) {
  ServerProcess server({.sessionTimeoutSeconds = 600, .threads = 4});
  Bystanders bystanders(server.port(), 4);
  auto deadline = Clock::now() + 5s;
  while (bystanders.switches() < 20 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);

  // The session the broken requests are aimed at.
  AppSession victim;
  ASSERT_NO_THROW(runStep(server.port(), victim, startStep)) << server.logTail();
  long sequence = 100;  // above anything the victim used; grows with each request
  auto body = [&] { return bench::comboChangeBody(victim.script(), ++sequence, 1); };

  struct Cut {
    const char* name;
    std::function<std::string(const std::string& request, std::size_t headerEnd)> bytes;
  };
  const std::vector<Cut> cuts = {
      {"half the request line",
       [](const std::string& request, std::size_t) { return request.substr(0, 20); }},
      {"half the header",
       [](const std::string& request, std::size_t headerEnd) { return request.substr(0, headerEnd / 2); }},
      {"the header, no body",
       [](const std::string& request, std::size_t headerEnd) { return request.substr(0, headerEnd); }},
      {"half the body",
       [](const std::string& request, std::size_t headerEnd) {
         return request.substr(0, headerEnd + (request.size() - headerEnd) / 2);
       }},
      {"the whole request, gone before the answer",
       [](const std::string& request, std::size_t) { return request; }},
  };
  for (const Cut& cut : cuts) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(cut.name) + (reset ? ", connection reset" : ", connection closed"));
      std::string request = updateRequest(victim.id(), body());
      std::size_t headerEnd = request.find("\r\n\r\n") + 4;
      std::string bytes = cut.bytes(request, headerEnd);
      RawClient client(server.port());
      client.send(bytes);
      if (reset)
        client.reset();
      else
        client.close();
    }
  }

  // Whatever the server was in the middle of, the victim's session is free:
  // its next update is served.
  HttpReply reply;
  ASSERT_NO_THROW(runStep(server.port(), victim, [&](AppSession& session, HttpConnection& connection) {
    return rawUpdateStep(reply, bench::updateTarget(session.id()), body(), connection);
  }));
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(bench::countOccurrences(reply.body, bench::kInitCall), 1u) << reply.body;

  AppSession fresh;
  EXPECT_NO_THROW(runStep(server.port(), fresh, fullSessionStep)) << server.logTail();

  bystanders.stop();
  EXPECT_EQ(bystanders.failures().count(), 0u) << bystanders.failures().describe();
  EXPECT_GT(bystanders.switches(), 0u);
  EXPECT_TRUE(server.isRunning());
  // A whole update whose sender left may still be applied, after a later
  // one that overtook it on another connection: then it is refused as stale,
  // which is right. Errors are not.
  EXPECT_EQ(errorLines(server.logLines()), std::vector<std::string>{});
}

// The server gives a client 30 s (not configurable) to send a request header,
// too long to wait for here. What is tested instead: a client well inside
// the limit that sends its request a byte at a time, with a hundred stalled
// connections beside it, is answered, and delays nobody else meanwhile.
TEST_F(Reliability, SlowClientIsServedWhileOthersAreServedConcurrently) {
  // Long enough that a server stuck on the slow client would show in the
  // bystanders' figures, short enough for the test's time.
  constexpr auto kTrickleTime = 1600ms;
  constexpr std::size_t kStalled = 100;
  ServerProcess server({.sessionTimeoutSeconds = 600, .threads = 4});

  std::vector<std::unique_ptr<RawClient>> stalled;
  for (std::size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawClient>(server.port()));
    stalled.back()->send(i % 2 ? "GET / HTTP/1.1\r\nHo" : "POST /?wtd=x HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
  }

  for (bool slowBody : {false, true}) {
    SCOPED_TRACE(slowBody ? "body a byte at a time" : "header a byte at a time");
    AppSession session;
    ASSERT_NO_THROW(runStep(server.port(), session, startStep)) << server.logTail();
    std::string request = updateRequest(session.id(), bench::comboChangeBody(session.script(), 1, 1));
    std::size_t headerEnd = request.find("\r\n\r\n") + 4;
    std::size_t quickPart = slowBody ? headerEnd : 0;

    Bystanders bystanders(server.port(), 8);
    // Let the bystanders get going before the slow request starts.
    auto deadline = Clock::now() + 5s;
    while (bystanders.switches() < 50 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::size_t before = bystanders.switches();

    RawClient slow(server.port());
    Clock::time_point started = Clock::now();
    slow.send(std::string_view(request).substr(0, quickPart));
    std::string_view slowPart = std::string_view(request).substr(quickPart);
    slow.trickle(slowPart, std::max<std::chrono::milliseconds>(1ms, kTrickleTime / slowPart.size()));
    auto sending = Clock::now() - started;
    bhttp::response<bhttp::string_body> response = slow.receive();
    std::size_t during = bystanders.switches() - before;
    bystanders.stop();

    EXPECT_EQ(response.result_int(), 200u) << response.body();
    EXPECT_EQ(bench::countOccurrences(response.body(), bench::kInitCall), 1u) << response.body();
    EXPECT_EQ(bystanders.failures().count(), 0u) << bystanders.failures().describe();
    // Many switches fit into the time the slow request took to arrive.
    EXPECT_GT(during, 20u) << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(sending).count()
                            << " ms";
    EXPECT_LT(bystanders.slowest(), 1s) << "a bystander waited behind the slow client";
  }

  for (auto& client : stalled) client->close();
  EXPECT_TRUE(server.isRunning());
  EXPECT_EQ(errorLines(server.logLines()), std::vector<std::string>{});
}

// --- interrupt under load -----------------------------------------------------

// Runs whole sessions back to back until told to stop; keeps every session
// so that the test can tell which ones had an application.
awaitable<void> sessionsUntilStopped(HttpConnection& connection, std::deque<AppSession>& sessions,
                                     std::atomic<bool>& interrupted, std::atomic<bool>& stop,
                                     Failures& failures) {
  constexpr int kSwitchesPerSession = 10;
  constexpr std::size_t kMostSessions = 100000;  // bounded, should `stop` never come
  while (!stop && sessions.size() < kMostSessions) {
    AppSession& session = sessions.emplace_back();
    bool failed = false;
    std::string what;
    try {
      co_await session.start(connection);
      for (int i = 0; i < kSwitchesPerSession; ++i) co_await session.switchLocale(connection);
      co_await session.unload(connection);
    } catch (const std::exception& e) {
      failed = true;
      what = e.what();
    }
    if (failed) {
      // Once the server is shutting down, refusals and closed connections
      // are what a client should see; before that, none.
      if (interrupted) co_return;
      failures.add(what);
    }
  }
}

TEST_F(Reliability, InterruptUnderLoadShutsDownCleanly) {
  constexpr std::size_t kWorkers = 20;
  constexpr std::size_t kIdleSessions = 200;
  ServerProcess server({.sessionTimeoutSeconds = 600, .threads = 8});

  // Sessions nobody touches any more: the shutdown must end them as well.
  std::vector<AppSession> idle(kIdleSessions);
  {
    bench::EventLoops loops(2);
    Failures failures;
    std::vector<std::unique_ptr<HttpConnection>> connections;
    for (std::size_t i = 0; i < 20; ++i) {
      connections.push_back(
          std::make_unique<HttpConnection>(loops.loop(i).get_executor(), serverAt(server.port())));
      std::vector<AppSession*> mine;
      for (std::size_t j = i; j < kIdleSessions; j += 20) mine.push_back(&idle[j]);
      loops.spawn(i, openSessions(*connections.back(), mine, failures));
    }
    loops.run();
    ASSERT_EQ(failures.count(), 0u) << failures.describe();
  }

  bench::EventLoops loops(4);
  std::vector<std::unique_ptr<HttpConnection>> connections;
  std::vector<std::deque<AppSession>> sessions(kWorkers);
  std::atomic<bool> interrupted{false};
  std::atomic<bool> stop{false};
  Failures failures;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    connections.push_back(std::make_unique<HttpConnection>(loops.loop(i).get_executor(),
                                                           serverAt(server.port()), 5s));
    loops.spawn(i, sessionsUntilStopped(*connections.back(), sessions[i], interrupted, stop, failures));
  }
  std::thread load([&] { loops.run(); });

  // Until sessions are being started, switched and unloaded all over.
  auto deadline = Clock::now() + 10s;
  while (countLinesWith(server.logLines(), "Wt: session destroyed") < 100 && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);

  interrupted = true;
  std::optional<int> status = server.signalAndWait(SIGINT, 30s);
  stop = true;
  load.join();

  ASSERT_TRUE(status.has_value()) << "the server did not end within 30 s of SIGINT\n"
                                  << server.logTail();
  EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(failures.count(), 0u) << failures.describe();

  std::vector<std::string> lines = server.logLines();
  const std::vector<std::string> shutdown = {"WServer/wthttp: shutdown (signal = 0)",
                                             "WServer/wthttp: shutdown: stopping sessions.",
                                             "WServer/wthttp: Shutdown: stopping web server."};
  std::size_t at = 0;
  for (const std::string& expected : shutdown) {
    while (at < lines.size() && lines[at].find(expected) == std::string::npos) ++at;
    EXPECT_LT(at, lines.size()) << "missing or out of order: " << expected << "\n" << server.logTail();
  }

  // Sessions are matched by the tag on their log lines.
  static const std::regex sessionLine(R"(\[(/ [0-9a-f]+)\] \[info\] "Wt: session (created|destroyed))");
  std::map<std::string, int> created;
  std::map<std::string, int> destroyed;
  for (const std::string& line : lines) {
    std::smatch match;
    if (!std::regex_search(line, match, sessionLine)) continue;
    (match[2] == "created" ? created : destroyed)[match[1]] += 1;
  }
  std::size_t destroyedLines = 0;
  for (const auto& [tag, count] : destroyed) {
    destroyedLines += count;
    EXPECT_EQ(count, 1) << tag << " destroyed " << count << " times";
    EXPECT_EQ(created.count(tag), 1u) << tag << " destroyed but never created";
  }

  // Every session whose application the client saw must be destroyed, once;
  // one whose script request was cut short may or may not have had one.
  std::size_t withApplication = kIdleSessions;
  std::size_t maybe = 0;
  for (const auto& worker : sessions) {
    for (const AppSession& session : worker) {
      if (session.stage() == AppSession::Stage::HasApplication ||
          session.stage() == AppSession::Stage::Unloaded)
        ++withApplication;
      else if (session.stage() == AppSession::Stage::ScriptSent)
        ++maybe;
    }
  }
  EXPECT_GE(destroyedLines, withApplication);
  EXPECT_LE(destroyedLines, withApplication + maybe);
  EXPECT_GT(withApplication, kIdleSessions) << "no session ran before the interrupt";
  EXPECT_EQ(errorLines(lines), std::vector<std::string>{});
}

} // namespace
} // namespace Wt::reliability
