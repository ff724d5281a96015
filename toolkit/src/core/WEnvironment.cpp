#include <Wt/WEnvironment.h>

#include "core/Headers.h"

namespace Wt {

WEnvironment::WEnvironment(Headers headers, std::string deploymentPath)
  : headers_(std::move(headers)), deploymentPath_(std::move(deploymentPath)) {}

std::string WEnvironment::headerValue(const std::string& name) const {
  return Wt::headerValue(headers_, name);
}

} // namespace Wt
