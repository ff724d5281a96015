// The HTTP and HTTPS listeners: parse requests, enforce limits, serve static
// files from the document root and hand every other request to a handler.
// Knows nothing of sessions or widgets.
#pragma once

#include "core/Headers.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Wt::http {

class MemoryFile;

struct Request {
  std::string method;         // "GET", "POST", ...
  std::string target;         // the request target as sent
  std::string path;           // its path, percent-decoded
  std::string query;          // its query string without '?', as sent
  HeaderList headers;
  std::string body;
  std::string remoteAddress;
  bool secure = false;

  // The first header of that name, case-insensitive; "" when absent.
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  HeaderList headers;         // extra headers, e.g. Set-Cookie, Cache-Control
  std::string body;
  // When set, answered instead of body like a static file: conditional
  // requests, gzip, and the same bytes for every client, never copied.
  std::shared_ptr<const MemoryFile> file;
};

// Delivers the handler's answer to the connection. May be called from any
// thread, once; the connection writes the answer on its own executor.
using Reply = std::function<void(Response&&)>;

// Called on the connection's I/O thread, which must not wait for application
// code: the handler answers at once or hands the work elsewhere and calls
// reply when done.
using Handler = std::function<void(Request&&, Reply)>;

struct ServerConfig {
  std::string docroot;                      // static files are served from here only
  std::string httpAddress;                  // "" for no HTTP listener
  unsigned short httpPort = 80;
  std::string httpsAddress;                 // "" for no HTTPS listener
  unsigned short httpsPort = 443;
  std::string sslCertificate;               // PEM certificate chain
  std::string sslPrivateKey;                // PEM private key
  std::string sslTmpDh;                     // PEM DH parameters, optional
  int numThreads = 10;                      // I/O threads; application work runs elsewhere
  std::size_t maxRequestSize = 128 * 1024;  // larger bodies get 413
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  // Connections open at once; 0 for a default from the descriptor limit.
  std::size_t maxConnections = 0;
  std::string accessLog;                    // "" for standard output
  // Query parameters whose values grant access (a session id): the access
  // log shows them as "-".
  std::vector<std::string> secretQueryParameters;
};

class Server {
public:
  Server(ServerConfig config, Handler handler);
  ~Server();  // stops the server if it runs

  // Opens the listeners and starts the threads. Throws std::system_error when
  // an address cannot be used (its code carries the system's reason), and
  // std::runtime_error for a TLS set-up that fails.
  void start();
  // Closes the listeners and connections and joins the threads.
  void stop();

  // The ports actually bound (useful when 0 was asked for): HTTP, then HTTPS.
  std::vector<unsigned short> boundPorts() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace Wt::http
