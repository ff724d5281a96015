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
  // Keeps of the request's headers only what it exposes below: a session
  // holds its environment for its whole life.
  explicit WEnvironment(const Headers& headers, std::string deploymentPath = "/");

  // The browser's language preferences, as its Accept-Language header lists them.
  const std::string& acceptLanguage() const { return acceptLanguage_; }

  const std::string& deploymentPath() const { return deploymentPath_; }

private:
  std::string acceptLanguage_;
  std::string deploymentPath_ = "/";
};

} // namespace Wt
