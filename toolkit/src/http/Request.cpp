#include "http/Server.h"

#include "http/Text.h"

namespace Wt::http {

std::string Request::header(std::string_view name) const {
  for (const auto& [fieldName, value] : headers) {
    if (equalsIgnoringCase(fieldName, name)) return value;
  }
  return {};
}

} // namespace Wt::http
