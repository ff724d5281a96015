// The application's server, except that the application creator fails on
// request: the Accept-Language header picks the kind of failure, so one server can show
// the error page to one client while another client's session goes on.
#include "CWebApp.h"

#include <Wt/WEnvironment.h>
#include <Wt/WServer.h>

#include <stdexcept>
#include <string>

namespace {

Wt::WApplication* createApplicationOrThrow(const Wt::WEnvironment& env) {
  const std::string& choice = env.acceptLanguage();
  // Markup, an ampersand and quotes: the error page and the log must escape them.
  if (choice.find("throw-std") != std::string::npos)
    throw std::runtime_error("<b>boom</b> & \"quoted\"");
  // Not a std::exception, so no message can be had from it.
  if (choice.find("throw-other") != std::string::npos)
    throw 42;
  return new CWebApp(env);
}

} // namespace

int main(int argc, char** argv) {
  return Wt::WRun(argc, argv, Wt::ApplicationCreator(&createApplicationOrThrow));
}
