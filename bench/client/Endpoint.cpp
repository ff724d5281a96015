/*
 * Turns host and port into one TCP endpoint, parsing a literal address before falling back to name
 * resolution.
 */
#include "Endpoint.h"

#include <boost/asio/io_context.hpp>

#include <stdexcept>

namespace Wt::bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;

tcp::endpoint serverEndpoint(const std::string& host, unsigned short port) {
  boost::system::error_code ec;
  net::ip::address address = net::ip::make_address(host, ec);
  if (!ec) return {address, port};
  // A throwaway io_context serves only this synchronous resolve.
  net::io_context scratch;
  tcp::resolver resolver(scratch);
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec || results.empty())
    throw std::runtime_error("cannot resolve " + host + ": " +
                             (ec ? ec.message() : std::string("no address")));
  // The first resolved address is used.
  return results.begin()->endpoint();
}

} // namespace Wt::bench
