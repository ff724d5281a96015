/*
 * Builds the plain-text body and the Response for a refused request from its status code alone, so
 * every refusal with a given status carries the same bytes.
 */
#include "http/ErrorAnswer.h"

#include <boost/beast/http/status.hpp>

namespace Wt::http {

namespace bhttp = boost::beast::http;

std::string errorText(unsigned status) {
  auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
  return std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\n";
}

Response errorAnswer(unsigned status) {
  Response response;
  response.status = static_cast<int>(status);
  response.contentType = "text/plain; charset=utf-8";
  response.body = errorText(status);
  return response;
}

} // namespace Wt::http
