/*
 * Runs the server. start builds one ServerContext that every connection shares and creates one
 * single-threaded io_context per configured thread. It opens the HTTP and HTTPS Listeners on the
 * first io_context, passing all of them as workers, then keeps each io_context alive with a work
 * guard and runs it on its own thread. stop reverses this under the same mutex: it drops the
 * guards, stops and joins the threads, closes the listeners and finally destroys the io_contexts.
 * An empty ioContexts vector marks a stopped server, so a repeated start or stop does nothing.
 */
#include "http/Server.h"

#include "core/Log.h"
#include "http/Listener.h"
#include "http/ServerContext.h"
#include "http/TlsContext.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Wt::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A literal address, or else a host name resolved for listening.
tcp::endpoint listeningEndpoint(const std::string& address, unsigned short port) {
  // A literal IP is used as is. Only when parsing fails is the name resolved, on a throwaway
  // io_context. A resolve that succeeds with no results becomes host_not_found, so the caller gets
  // a std::system_error rather than an empty endpoint; of several results the first is taken.
  boost::system::error_code ec;
  auto literal = net::ip::make_address(address, ec);
  if (!ec) return {literal, port};
  net::io_context scratch;
  tcp::resolver resolver(scratch);
  auto results = resolver.resolve(address, std::to_string(port), tcp::resolver::passive, ec);
  if (!ec && results.empty()) ec = net::error::host_not_found;
  if (ec) throw std::system_error(std::error_code(ec), "wthttp: cannot use the address " + address);
  return results.begin()->endpoint();
}

// An exception that escapes a handler unwinds run(); it is logged and run() is entered again. The
// thread therefore returns only once run() returns normally, which the work guard prevents until
// stop.
void runThread(net::io_context& ioContext) {
  for (;;) {
    try {
      ioContext.run();
      return;
    } catch (const std::exception& e) {
      log::error(std::string("wthttp: uncaught exception on a server thread: ") +
                 log::escape(e.what()));
    }
  }
}

} // namespace

struct Server::Impl {
  ServerConfig config;
  Handler handler;

  std::mutex mutex;  // start and stop may come from different threads
  // One io_context per thread: a connection stays on one thread, and threads
  // do not wake one another for every completion.
  std::vector<std::unique_ptr<net::io_context>> ioContexts;
  // One guard per io_context keeps run() from returning while there is no work; stop clears them
  // before stopping the contexts.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::vector<std::thread> threads;
  // Refilled by start in listener order, HTTP then HTTPS; stop leaves it as it is.
  std::vector<unsigned short> ports;
};

Server::Server(ServerConfig config, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->handler = std::move(handler);
}

Server::~Server() { stop(); }

void Server::start() {
  std::lock_guard lock(impl_->mutex);
  // Already running: a second start does nothing.
  if (!impl_->ioContexts.empty()) return;
  const ServerConfig& config = impl_->config;
  if (config.httpAddress.empty() && config.httpsAddress.empty())
    throw std::runtime_error("wthttp: neither an HTTP nor an HTTPS address is configured");

  auto context = std::make_shared<ServerContext>();
  context->config = config;
  context->handler = impl_->handler;
  if (!config.docroot.empty())
    context->staticFiles = std::make_unique<StaticFiles>(config.docroot);
  context->accessLog = std::make_unique<AccessLog>(config.accessLog, config.secretQueryParameters);
  if (!config.httpsAddress.empty()) context->tls = makeTlsContext(config);
  std::string lowered;
  // connectionLimit may change the configured maximum (0 asks for a default) in view of the
  // descriptor limit; any message it writes into lowered is logged as a warning.
  context->connections = std::make_shared<ConnectionLimit>(
      connectionLimit(config.maxConnections, descriptorLimit(), &lowered));
  if (!lowered.empty()) log::warning("wthttp: " + lowered);

  // A zero or negative numThreads still gives one thread.
  int threadCount = std::max(1, config.numThreads);
  // Declared before the listeners so that, should a listener throw, the
  // ones already open go before the io_context they use.
  std::vector<std::unique_ptr<net::io_context>> ioContexts;
  std::vector<net::io_context*> workers;
  for (int i = 0; i < threadCount; ++i) {
    // The concurrency hint 1 tells Asio that a single thread runs this context.
    ioContexts.push_back(std::make_unique<net::io_context>(1));
    workers.push_back(ioContexts.back().get());
  }
  std::vector<std::shared_ptr<Listener>> listeners;
  if (!config.httpAddress.empty()) {
    auto endpoint = listeningEndpoint(config.httpAddress, config.httpPort);
    listeners.push_back(
        std::make_shared<Listener>(*ioContexts.front(), workers, endpoint, context, false));
  }
  if (!config.httpsAddress.empty()) {
    auto endpoint = listeningEndpoint(config.httpsAddress, config.httpsPort);
    listeners.push_back(
        std::make_shared<Listener>(*ioContexts.front(), workers, endpoint, context, true));
  }

  // Nothing in impl_ changes until every listener is built, so an exception above leaves the
  // server stopped and start can be called again.
  impl_->ports.clear();
  for (const auto& listener : listeners) {
    impl_->ports.push_back(listener->port());
    listener->run();
  }
  for (net::io_context* io : workers) {
    impl_->work.emplace_back(io->get_executor());
    impl_->threads.emplace_back([io] { runThread(*io); });
  }
  // Stored last: a non-empty ioContexts is what marks the server as running.
  impl_->ioContexts = std::move(ioContexts);
  impl_->listeners = std::move(listeners);
}

void Server::stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->ioContexts.empty()) return;
  // Dropping the guards and stopping every context comes before the joins, since otherwise run()
  // would keep the threads alive.
  impl_->work.clear();
  for (auto& io : impl_->ioContexts) io->stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // Listeners close only after the threads are joined, so no completion runs concurrently with
  // close.
  for (auto& listener : impl_->listeners) listener->close();
  impl_->listeners.clear();
  // Destroying the io_context destroys the pending operations and with them
  // the connections they keep alive, which closes their sockets.
  impl_->ioContexts.clear();
  log::info("wthttp: stopped server");
}

// Copied under the mutex because start may refill the vector from another thread.
std::vector<unsigned short> Server::boundPorts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ports;
}

} // namespace Wt::http
