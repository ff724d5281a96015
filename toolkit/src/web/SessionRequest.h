// The sequence every request of a session goes through, written once for
// the server and the in-process test environment alike.
#pragma once

#include "web/Session.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Wt::web {

struct SessionRun {
  enum class Outcome {
    Done,    // the work ran (or there was none to run)
    Ended,   // the session had ended before: nothing ran
    Failed,  // the application threw; the session is ended
  };
  Outcome outcome = Outcome::Done;
  std::exception_ptr error;  // Failed: what was thrown
  std::string what;          // Failed: its message, "" when it was no std::exception
};

// Creates the application of a session that has none; may return null.
using ApplicationStart = std::function<std::unique_ptr<WApplication>()>;

// Runs on the session's strand. Unless the session has ended: the log names
// the session, its deadline moves on, the application is started when it has
// none and start is given, it is bound to the thread while work runs, and the
// request is done for it. An exception from start or work is logged as fatal
// and ends the session, as does the application quitting.
// Without an application (and no start), work is skipped.
SessionRun runRequest(SessionStore& store, const std::shared_ptr<Session>& session,
                      const ApplicationStart& start, const std::function<void(WApplication&)>& work);

// Ends the session and takes it out of the store; on the session's strand.
void endAndRemove(SessionStore& store, Session& session);

} // namespace Wt::web
