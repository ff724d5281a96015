// One client connection, plain or TLS: reads requests one after the other,
// answers each (files itself, the rest through the handler), and enforces
// the time and size limits.
#pragma once

#include "http/ConnectionLimit.h"
#include "http/ServerContext.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace Wt::http {

// Both take over an accepted socket whose executor is the connection's strand.
// The slot is the connection's place under the server's connection limit.
void startPlainConnection(boost::asio::ip::tcp::socket&& socket, std::string remoteAddress,
                          std::shared_ptr<const ServerContext> context,
                          std::unique_ptr<ConnectionLimit::Slot> slot);
void startTlsConnection(boost::asio::ip::tcp::socket&& socket, std::string remoteAddress,
                        std::shared_ptr<const ServerContext> context,
                        std::unique_ptr<ConnectionLimit::Slot> slot);

} // namespace Wt::http
