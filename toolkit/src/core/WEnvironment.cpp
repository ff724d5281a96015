#include <Wt/WEnvironment.h>

#include <strings.h>

namespace Wt {

WEnvironment::WEnvironment(Headers headers, std::string deploymentPath)
  : headers_(std::move(headers)), deploymentPath_(std::move(deploymentPath)) {}

std::string WEnvironment::headerValue(const std::string& name) const {
  for (const auto& [key, value] : headers_)
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::string();
}

} // namespace Wt
