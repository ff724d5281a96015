// The run function: configuration, the listeners, and the wait for shutdown.
#include <Wt/WServer.h>

#include "core/Log.h"
#include "http/Server.h"
#include "web/Configuration.h"
#include "web/Controller.h"

#include <signal.h>

#include <iostream>
#include <system_error>

namespace Wt {

namespace {

const std::string scope = "WServer/wthttp: ";

bool isIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The console's shutdown events; blocked in every thread so that only the
// waiting main thread receives them. A blocked signal is kept pending even
// when ignored, so a hang-up ignored by whoever started us (nohup) must stay
// out of the set. Interrupt, terminate and quit always stop the server: a
// script's background job starts with interrupt and quit ignored, and is
// still stopped with them.
sigset_t shutdownSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&signals, signal);
  if (!isIgnored(SIGHUP)) sigaddset(&signals, SIGHUP);
  return signals;
}

std::string url(const char* scheme, const std::string& address, unsigned short port) {
  bool ipv6 = address.find(':') != std::string::npos;
  return std::string(scheme) + "://" + (ipv6 ? "[" + address + "]" : address) + ":" +
         std::to_string(port);
}

http::ServerConfig serverConfig(const web::ServerOptions& options, const web::AppConfig& config) {
  http::ServerConfig server;
  server.docroot = options.docroot;
  server.httpAddress = options.httpAddress;
  server.httpPort = options.httpPort;
  server.httpsAddress = options.httpsAddress;
  server.httpsPort = options.httpsPort;
  server.sslCertificate = options.sslCertificate;
  server.sslPrivateKey = options.sslPrivateKey;
  server.sslTmpDh = options.sslTmpDh;
  server.numThreads = config.numThreads;
  server.maxRequestSize = config.maxRequestSize;
  server.maxConnections = config.maxConnections;
  server.accessLog = options.accessLog;
  // The session id in a URL grants access to the session.
  server.secretQueryParameters = {"wtd"};
  return server;
}

int serve(int argc, char** argv, const ApplicationCreator& createApplication) {
  // A reader of the help text, the access log or the log that goes away
  // must not end the server: the writes report the error instead.
  signal(SIGPIPE, SIG_IGN);
  std::string help;
  web::ServerOptions options = web::parseOptions(argc, argv, web::kDefaultOptionsFile, &help);
  if (options.help) {
    std::cout << help << std::flush;
    log::info(scope + "fatal: ");
    return 1;
  }
  web::AppConfig config = web::readConfigFile(web::locateConfigFile(options));
  if (!config.logFile.empty() && !log::setFile(config.logFile))
    throw web::OptionsError("cannot open the log file " + config.logFile);

  sigset_t signals = shutdownSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};

  web::Controller controller(config, createApplication);
  http::Server server(serverConfig(options, config),
                      [&controller](http::Request&& request, http::Reply reply) {
                        controller.handle(std::move(request), std::move(reply));
                      });
  try {
    server.start();
  } catch (const std::system_error& e) {
    throw std::runtime_error("Error (asio): " + e.code().message());
  }
  std::vector<unsigned short> ports = server.boundPorts();
  if (!options.httpAddress.empty())
    log::info(scope + "started server: " + url("http", options.httpAddress, ports.front()));
  if (!options.httpsAddress.empty())
    log::info(scope + "started server: " + url("https", options.httpsAddress, ports.back()));

  int received = 0;
  sigwait(&signals, &received);
  // The console wait reports no signal number, whatever ended it.
  log::info(scope + "shutdown (signal = 0)");
  log::info(scope + "shutdown: stopping sessions.");
  controller.shutdown();
  log::info(scope + "Shutdown: stopping web server.");
  server.stop();
  return 0;
}

} // namespace

int WRun(int argc, char** argv, ApplicationCreator createApplication) {
  try {
    return serve(argc, argv, createApplication);
  } catch (const std::exception& e) {
    log::info(scope + "fatal: " + log::escape(e.what()));
  }
  return 1;
}

} // namespace Wt
