// What every connection of a running server shares; it lives as long as the
// last connection that holds it.
#pragma once

#include "http/AccessLog.h"
#include "http/ConnectionLimit.h"
#include "http/Server.h"
#include "http/StaticFiles.h"

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace Wt::http {

struct ServerContext {
  ServerConfig config;
  Handler handler;
  std::unique_ptr<StaticFiles> staticFiles;              // null without a document root
  std::unique_ptr<AccessLog> accessLog;
  std::unique_ptr<boost::asio::ssl::context> tls;        // null without HTTPS
  std::shared_ptr<ConnectionLimit> connections;
};

} // namespace Wt::http
