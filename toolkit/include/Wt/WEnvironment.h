// WEnvironment: the browser session as the toolkit sees it when it starts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Wt {

class WEnvironment {
public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  WEnvironment() = default;
  explicit WEnvironment(Headers headers, std::string sessionId = {},
                        std::string deploymentPath = "/", std::string internalPath = "/",
                        bool ajax = true);

  // The first header of that name (case-insensitive), or "".
  std::string headerValue(const std::string& name) const;
  std::string userAgent() const { return headerValue("User-Agent"); }
  std::string accept() const { return headerValue("Accept-Language"); }

  const std::string& sessionId() const { return sessionId_; }
  const std::string& deploymentPath() const { return deploymentPath_; }
  const std::string& internalPath() const { return internalPath_; }
  // Whether the page is driven by the toolkit's script.
  bool ajax() const { return ajax_; }
  bool javaScript() const { return ajax_; }

private:
  Headers headers_;
  std::string sessionId_;
  std::string deploymentPath_ = "/";
  std::string internalPath_ = "/";
  bool ajax_ = true;
};

} // namespace Wt
