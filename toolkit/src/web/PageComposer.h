// Composing what a response carries: the whole page, or what changed since
// the last response, followed by the JavaScript to run after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Wt {
class WApplication;
class WWidget;
}

namespace Wt::web {

struct FirstPage {
  std::string title;
  std::vector<std::string> scripts;  // as the application required them
  std::string html;                  // the root container's element
  std::string javaScript;            // to run once the page is built
};

struct Replacement {
  std::string id;
  std::string html;
};

struct PageUpdate {
  std::vector<Replacement> replacements;  // in the order to apply them
  std::optional<std::string> title;       // only when it changed
  std::string javaScript;                 // to run after the replacements
};

// The whole page, every widget written out (for a new page or a reload).
FirstPage renderFirstPage(WApplication& app);

// The widgets marked since the last response, each sent whole, and the
// JavaScript queued since.
PageUpdate renderUpdate(WApplication& app);

// A script URL as the browser must fetch it: relative URLs are resolved
// against the deployment path, whatever internal path the page's URL shows.
std::string resolveScriptUrl(const std::string& url, const std::string& deploymentPath);

} // namespace Wt::web
