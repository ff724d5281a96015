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
  explicit WEnvironment(Headers headers, std::string deploymentPath = "/");

  // The first header of that name (case-insensitive), or "".
  std::string headerValue(const std::string& name) const;
  // The browser's language preferences, as its Accept-Language header lists them.
  std::string acceptLanguage() const { return headerValue("Accept-Language"); }

  const std::string& deploymentPath() const { return deploymentPath_; }

private:
  Headers headers_;
  std::string deploymentPath_ = "/";
};

} // namespace Wt
