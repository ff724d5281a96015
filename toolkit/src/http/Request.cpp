/*
 * Gives Request its header lookup by name, through headerValue.
 */
#include "http/Server.h"

namespace Wt::http {

std::string Request::header(std::string_view name) const { return headerValue(headers, name); }

} // namespace Wt::http
