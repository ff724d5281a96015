// The short plain-text answer for a refused request, e.g. "404 Not Found".
// The file server's refusals and the handler's are the same bytes, so that
// an answer never tells which of them refused, nor why: a path that resolves
// out of the document root reads exactly like one that names nothing.
#pragma once

#include "http/Server.h"

#include <string>

namespace Wt::http {

// "<status> <reason phrase>\n"
std::string errorText(unsigned status);

// The answer as a handler returns it; extra headers (e.g. Allow) may be added.
Response errorAnswer(unsigned status);

} // namespace Wt::http
