#include <Wt/WEnvironment.h>

#include <strings.h>

namespace Wt {

WEnvironment::WEnvironment(Headers headers, std::string sessionId, std::string deploymentPath,
                           std::string internalPath, bool ajax)
  : headers_(std::move(headers)), sessionId_(std::move(sessionId)),
    deploymentPath_(std::move(deploymentPath)), internalPath_(std::move(internalPath)),
    ajax_(ajax) {}

std::string WEnvironment::headerValue(const std::string& name) const {
  for (const auto& [key, value] : headers_)
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::string();
}

} // namespace Wt
