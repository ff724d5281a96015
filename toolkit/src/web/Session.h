// Browser sessions: each holds at most one application, behind its own lock.
#pragma once

#include <Wt/WApplication.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Wt::web {

using Clock = std::chrono::steady_clock;

struct Session {
  explicit Session(std::string sessionId);

  const std::string id;
  // The column the log shows for this session: the path and a tag that names
  // the session without giving away its id, which grants access to it.
  const std::string logTag;
  // Held for the whole of every request of the session.
  std::mutex mutex;

  // Guarded by mutex:
  std::unique_ptr<WApplication> application;
  std::string internalPath = "/";   // of the page that started the session
  long page = 0;                    // the page the browser shows now
  std::uint64_t nextSequence = 1;   // the lowest update number still unused
  bool ended = false;

  // When the session times out; moved on by each request, read by the reaper.
  std::atomic<Clock::time_point> expires;
};

// Finalizes and deletes the session's application, bound to the calling
// thread; the caller holds the session's lock.
void endSession(Session& session);

// 128 random bits from the system's cryptographic generator, in hex.
std::string newSessionId();

class SessionStore {
public:
  // A new session, or null once the store is closed (at shutdown); count
  // receives the number of sessions with it.
  std::shared_ptr<Session> create(Clock::time_point expires, std::size_t* count = nullptr);
  std::shared_ptr<Session> find(const std::string& id) const;
  void remove(const std::string& id);
  std::size_t size() const;

  // Takes out the sessions whose time is up.
  std::vector<std::shared_ptr<Session>> takeExpired(Clock::time_point now);
  // Refuses new sessions from now on and takes out all the others.
  std::vector<std::shared_ptr<Session>> close();

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  bool closed_ = false;
};

} // namespace Wt::web
