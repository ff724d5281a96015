// Decides what each request is (bootstrap, application script, update,
// keep-alive, unload, toolkit resource) and finds or starts its session.
#pragma once

#include <Wt/WServer.h>

#include "http/Server.h"
#include "web/Configuration.h"
#include "web/Session.h"

#include <condition_variable>
#include <regex>
#include <thread>

namespace Wt::web {

class Controller {
public:
  // Throws std::runtime_error when a resource the page needs cannot be read.
  Controller(AppConfig config, ApplicationCreator creator);
  ~Controller();

  http::Response handle(const http::Request& request);

  // Refuses new sessions and ends every session, deleting its application.
  void shutdown();

private:
  struct Query;

  http::Response startSession(const http::Request& request);
  http::Response bootstrap(Session& session, const http::Request& request);
  http::Response applicationScript(Session& session, const http::Request& request);
  http::Response plainPage(Session& session, const http::Request& request, bool progressive);
  http::Response update(Session& session, const http::Request& request);
  http::Response keepAlive(Session& session);
  http::Response unload(Session& session, const std::string& page);
  http::Response resource(const std::string& name) const;

  // Creates the session's application; on failure ends the session and
  // fills failure with the error page.
  bool startApplication(Session& session, const http::Request& request,
                        http::Response& failure);
  // Ends the session after an exception from the application's code.
  http::Response fail(Session& session, const char* what);
  void end(Session& session);
  void touch(Session& session);
  bool isRobot(const std::string& userAgent) const;
  int keepAliveSeconds() const;
  void reapExpiredSessions();

  AppConfig config_;
  ApplicationCreator creator_;
  std::vector<std::regex> robots_;
  std::string jquery_;
  SessionStore sessions_;

  std::mutex reaperMutex_;
  std::condition_variable reaperWake_;
  bool stopping_ = false;
  std::thread reaper_;
};

} // namespace Wt::web
