/*
 * Builds a request environment that keeps the Accept-Language header and the deployment path.
 */
#include <Wt/WEnvironment.h>

#include "core/Headers.h"

namespace Wt {

WEnvironment::WEnvironment(const Headers& headers, std::string deploymentPath)
  : acceptLanguage_(Wt::headerValue(headers, "Accept-Language")),
    deploymentPath_(std::move(deploymentPath)) {}

} // namespace Wt
