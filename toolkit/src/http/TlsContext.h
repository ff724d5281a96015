// The TLS server set-up for the HTTPS listener.
#pragma once

#include "http/Server.h"

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace Wt::http {

// Loads the certificate chain, the private key (which must match it) and the
// optional DH parameters. Throws std::runtime_error naming the file and the
// reason when any of them cannot be used.
std::unique_ptr<boost::asio::ssl::context> makeTlsContext(const ServerConfig& config);

} // namespace Wt::http
