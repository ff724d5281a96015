// The run function of the built-in HTTP server.
#pragma once

#include <boost/function.hpp>

namespace Wt {

class WApplication;
class WEnvironment;

typedef boost::function<WApplication*(const WEnvironment&)> ApplicationCreator;

// Serves the application at the default entry point until a shutdown signal.
// Returns 0 after a clean shutdown, 1 after a fatal error or "help".
int WRun(int argc, char** argv, ApplicationCreator createApplication = ApplicationCreator());

} // namespace Wt
