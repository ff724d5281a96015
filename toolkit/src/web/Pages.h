// The HTML and JSON bodies the server answers with.
#pragma once

#include "web/PageComposer.h"

#include <string>

namespace Wt::web {

// The page that loads jQuery and the client, which then asks for the
// application with the bootstrap token the page carries.
std::string bootstrapPage(const std::string& token, int keepAliveSeconds);

// The rendered page for a browser that runs no script of ours.
std::string plainPage(const FirstPage& page);

// The rendered page that the client then takes over (progressive bootstrap).
std::string progressivePage(const FirstPage& page, const std::string& sessionId,
                            long pageNumber, int keepAliveSeconds);

// The reply to the application script request: the page, and the id by
// which the client names its session from then on.
std::string scriptReply(const FirstPage& page, const std::string& sessionId, long pageNumber,
                        bool withHtml = true);

// The reply to an update.
std::string updateReply(const PageUpdate& update);

// The page shown when the application cannot be created.
std::string errorPage(const std::string& message);

} // namespace Wt::web
