/*
 * Runs one request of a session. It skips ended sessions, moves the deadline, starts the
 * application when needed, and runs the work with the application bound. Any exception becomes a
 * Failed result, and the session is ended and removed.
 */
#include "web/SessionRequest.h"

#include "core/ApplicationAccess.h"
#include "core/Log.h"

#include <stdexcept>

namespace Wt::web {

namespace {

SessionRun failed(SessionStore& store, Session& session, std::exception_ptr error) {
  SessionRun run;
  run.outcome = SessionRun::Outcome::Failed;
  run.error = error;
  try {
    // Rethrown only to read a std::exception's message; other exceptions leave what empty. A
    // std::exception whose message is empty is also logged as unknown.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    run.what = e.what();
  } catch (...) {
  }
  if (run.what.empty())
    log::error("Wt: fatal error: caught unknown exception.");
  else
    log::error("Wt: fatal error: " + log::escape(run.what));
  endAndRemove(store, session);
  return run;
}

} // namespace

void endAndRemove(SessionStore& store, Session& session) {
  endSession(session);
  store.remove(session);
}

SessionRun runRequest(SessionStore& store, const std::shared_ptr<Session>& session,
                      const ApplicationStart& start,
                      const std::function<void(WApplication&)>& work) {
  // Checked before the deadline moves, so an ended session is neither touched nor run.
  if (session->ended) return {SessionRun::Outcome::Ended, nullptr, {}};
  log::SessionScope scope(session->logTag);
  store.touch(*session);
  if (!session->application && start) {
    // No application is bound while start runs, since none exists yet.
    ApplicationBinding binding(nullptr);
    try {
      session->application = start();
      if (!session->application)
        throw std::runtime_error("the application could not be created");
    } catch (...) {
      return failed(store, *session, std::current_exception());
    }
  }
  if (!session->application || !work) return {};

  WApplication& app = *session->application;
  {
    ApplicationBinding binding(&app);
    try {
      work(app);
      // Inside the try, so an exception from requestDone fails the session just as one from work
      // does.
      ApplicationAccess::requestDone(app);
    } catch (...) {
      return failed(store, *session, std::current_exception());
    }
  }
  // Checked after the binding is released. The session is ended and removed, but the outcome stays
  // Done.
  if (app.hasQuit()) endAndRemove(store, *session);
  return {};
}

} // namespace Wt::web
