// Decides what each request is (bootstrap, application script, update,
// keep-alive, unload, toolkit resource) and finds or starts its session.
// Application work runs on a pool of num-threads workers, each session's on
// its own strand; the I/O threads only read, write and find sessions.
#pragma once

#include <Wt/WServer.h>

#include "http/MemoryFile.h"
#include "http/Server.h"
#include "web/BootstrapToken.h"
#include "core/LogThrottle.h"
#include "web/Configuration.h"
#include "web/FormEncoding.h"
#include "web/Session.h"
#include "web/UserAgentPatterns.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace Wt::web {

class Controller {
public:
  // Throws std::runtime_error when a resource the page needs cannot be read.
  Controller(AppConfig config, ApplicationCreator creator);
  ~Controller();

  // Answers at once what needs no session; posts the rest to the session's
  // strand and replies from there.
  void handle(http::Request&& request, http::Reply reply);

  // The sessions live now.
  std::size_t sessionCount() const { return sessions_.size(); }

  // Refuses new sessions and ends every session, deleting its application;
  // returns once all application work has finished.
  void shutdown();

private:
  using SessionPtr = std::shared_ptr<Session>;
  using RequestPtr = std::shared_ptr<const http::Request>;

  // A GET (or HEAD) of a document: a bootstrap page, or the rendered page for
  // a client that runs no script of ours.
  void pageLoad(const RequestPtr& request, const FormFields& query, http::Reply reply);
  // A new session for a request that renders its page at once.
  void startSession(const RequestPtr& request, http::Reply reply);
  // The session of that id, opened when it is new (a new id when empty);
  // null when the answer was given: the cap is reached, or shutting down.
  SessionPtr openSession(const std::string& id, http::Reply& reply);
  http::Response sessionCapReached(std::size_t count);
  // A robot, or a browser refused the client: it gets the rendered page.
  bool runsNoClient(const http::Request& request) const;
  // Runs body on the session's strand with the reply to give.
  template <class Body>
  void onStrand(const SessionPtr& session, http::Reply reply, Body body);
  // The same for work that gives one response: the reply gets what it returns.
  template <class Work>
  void answerOnStrand(const SessionPtr& session, http::Reply reply, Work work);

  // The bootstrap page, with a token for the session of that id (a new one
  // when empty).
  http::Response bootstrap(const std::string& sessionId = std::string());
  http::Response applicationScript(const SessionPtr& session, const http::Request& request);
  void plainPage(const SessionPtr& session, const RequestPtr& request, bool progressive,
                 http::Reply& reply);
  http::Response update(const SessionPtr& session, const http::Request& request);
  http::Response keepAlive(const SessionPtr& session);
  http::Response unload(const SessionPtr& session, const std::string& page);
  void addSessionCookie(http::Response& response, const Session& session,
                        const http::Request& request) const;
  http::Response resource(const std::string& name) const;

  // The application-creating step of the request sequence.
  std::function<std::unique_ptr<WApplication>()> starter(Session& session,
                                                         const http::Request& request, bool ajax);
  int keepAliveSeconds() const;
  void scheduleReaper();
  void reapExpiredSessions();

  AppConfig config_;
  ApplicationCreator creator_;
  UserAgentPatterns robots_;
  AjaxAgentFilter ajaxAgents_;
  BootstrapTokens tokens_;
  // The refusals at the session cap not yet logged, and the second of the
  // last such line: one line a second at most, however many are refused.
  std::atomic<std::uint64_t> refusedSinceLog_{0};
  log::Throttle refusalLog_;  // one line a second at most
  std::shared_ptr<const http::MemoryFile> jquery_;
  std::shared_ptr<const http::MemoryFile> client_;

  boost::asio::thread_pool workers_;
  SessionStore sessions_;
  boost::asio::steady_timer reaper_;  // on a worker; a tick ends the sessions due
  // Work is handed to the workers under a shared lock; shutdown takes it
  // exclusively, so that nothing is handed over once they were joined.
  std::shared_mutex gate_;
  bool stopping_ = false;
};

} // namespace Wt::web
