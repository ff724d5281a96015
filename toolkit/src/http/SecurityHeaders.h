// The headers that keep a browser from misusing our pages: no content-type
// guessing, no session id leaking through the Referer, no framing by other
// sites, and over HTTPS no later visit in clear.
#pragma once

#include "http/Server.h"

namespace Wt::http {

// Adds them to an HTML or JSON answer (other content types are left as
// they are); a header the handler set itself is kept.
void addSecurityHeaders(Response& response, bool secure);

} // namespace Wt::http
