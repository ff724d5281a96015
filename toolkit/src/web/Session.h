// Browser sessions: each holds at most one application; its requests run one
// after the other on the session's strand, never two at once and never with
// a thread waiting for another.
#pragma once

#include <Wt/WApplication.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Wt::web {

using Clock = std::chrono::steady_clock;
using SessionStrand = boost::asio::strand<boost::asio::any_io_executor>;

struct Session {
  Session(std::string sessionId, const boost::asio::any_io_executor& executor);

  const std::string id;
  // The column the log shows for this session: the path and a tag that names
  // the session without giving away its id, which grants access to it.
  const std::string logTag;
  // Everything below is touched only by work running on this strand.
  SessionStrand strand;

  std::unique_ptr<WApplication> application;
  long page = 0;                    // the page the browser shows now
  std::uint64_t nextSequence = 1;   // the lowest update number still unused
  bool ended = false;

  // The deadline the expiry queue holds for it; guarded by the queue's lock.
  Clock::time_point deadline;
  bool queued = false;
};

// Finalizes and deletes the session's application, bound to the calling
// thread; runs on the session's strand.
void endSession(Session& session);

// 128 random bits from the system's cryptographic generator, in hex.
std::string newSessionId();

// Sessions by the time they expire: the ones due come first, so finding them
// visits no live session, and rescheduling one costs a logarithm.
class DeadlineQueue {
public:
  // Deadlines are kept to this step: a session touched twice within it is
  // not moved twice.
  static constexpr Clock::duration kStep = std::chrono::milliseconds(100);

  void add(const std::shared_ptr<Session>& session, Clock::time_point deadline);
  // Moves the deadline of a session still queued; one taken out stays out.
  void move(Session& session, Clock::time_point deadline);
  void remove(Session& session);
  // Takes out at most limit sessions whose deadline is not after now, the
  // earliest first.
  std::vector<std::shared_ptr<Session>> takeDue(Clock::time_point now, std::size_t limit);
  std::size_t size() const;

private:
  using Entry = std::pair<Clock::time_point, Session*>;
  mutable std::mutex mutex_;
  std::map<Entry, std::shared_ptr<Session>> entries_;
};

class SessionStore {
public:
  // Each session's strand runs on executor; a session expires timeout after
  // its last request; at most maxSessions live at once.
  SessionStore(boost::asio::any_io_executor executor, Clock::duration timeout,
               std::size_t maxSessions = std::numeric_limits<std::size_t>::max());

  struct Opened {
    enum class Outcome { Created, Found, Full, Closed };
    Outcome outcome = Outcome::Closed;
    std::shared_ptr<Session> session;  // Created or Found
    std::size_t count = 0;             // the sessions there are with it
  };
  // The session of that id, or a new one by that id (a new id when empty)
  // while the store is open and below its cap.
  Opened open(const std::string& id = std::string());
  // A new session, or null once the store is closed (at shutdown) or full;
  // count receives the number of sessions with it.
  std::shared_ptr<Session> create(std::size_t* count = nullptr);
  std::shared_ptr<Session> find(const std::string& id) const;
  void remove(Session& session);
  std::size_t size() const;

  Clock::duration timeout() const { return timeout_; }
  // Moves the session's deadline to a timeout from now; never waits for
  // expiry work.
  void touch(Session& session) { expireAt(session, Clock::now() + timeout_); }
  void expireAt(Session& session, Clock::time_point deadline);
  // Takes out up to limit sessions whose time is up. Their ids stay unknown
  // to lookups from now on.
  std::vector<std::shared_ptr<Session>> takeExpired(Clock::time_point now, std::size_t limit);
  // Refuses new sessions from now on and takes out all the others.
  std::vector<std::shared_ptr<Session>> close();

private:
  boost::asio::any_io_executor executor_;
  Clock::duration timeout_;
  std::size_t maxSessions_;
  mutable std::mutex mutex_;  // guards sessions_ and closed_, held for a map operation only
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  bool closed_ = false;
  DeadlineQueue deadlines_;
};

} // namespace Wt::web
