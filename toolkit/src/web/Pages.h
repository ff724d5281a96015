// The HTML and JSON bodies the server answers with.
#pragma once

#include "web/PageComposer.h"

#include <string>

namespace Wt::web {

// The page that loads jQuery and the client, which then asks for the application.
std::string bootstrapPage(const std::string& sessionId, int keepAliveSeconds);

// The rendered page for a browser that runs no script of ours.
std::string plainPage(const FirstPage& page);

// The rendered page that the client then takes over (progressive bootstrap).
std::string progressivePage(const FirstPage& page, const std::string& sessionId,
                            long pageNumber, int keepAliveSeconds);

// The reply to the application script request.
std::string scriptReply(const FirstPage& page, long pageNumber, bool withHtml = true);

// The reply to an update.
std::string updateReply(const PageUpdate& update);

// The page shown when the application cannot be created.
std::string errorPage(const std::string& message);

} // namespace Wt::web
