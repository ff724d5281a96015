// The server's address from the command line's host and port.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace Wt::bench {

// A literal address or a name (resolved once). Throws std::runtime_error.
boost::asio::ip::tcp::endpoint serverEndpoint(const std::string& host, unsigned short port);

} // namespace Wt::bench
