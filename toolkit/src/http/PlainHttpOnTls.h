// A browser told "http://" for the HTTPS port sends a plain request, which a
// TLS handshake would only drop. Like nginx, we answer it with a 400 in clear.
#pragma once

#include "http/ConnectionLimit.h"
#include "http/ServerContext.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace Wt::http {

// Looks at the client's first byte without taking it: a TLS record goes on
// to the TLS connection, plain HTTP gets the 400 and is closed.
void startTlsUnlessPlainHttp(boost::asio::ip::tcp::socket&& socket, std::string remoteAddress,
                             std::shared_ptr<const ServerContext> context,
                             std::unique_ptr<ConnectionLimit::Slot> slot);

} // namespace Wt::http
