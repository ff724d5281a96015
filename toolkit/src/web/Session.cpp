/*
 * Creates, finds and expires browser sessions. SessionStore maps ids to sessions under its own
 * mutex, while DeadlineQueue orders the same sessions by rounded-up expiry time under a second
 * mutex, and owns each session's deadline and queued fields. open adds a session to both
 * structures, touch moves it in the queue, and remove, takeExpired or close take it out. In this
 * file neither lock is taken while the other is held. endSession finalizes and drops a session's
 * application and marks the session ended.
 */
#include "web/Session.h"

#include "core/ApplicationAccess.h"
#include "core/Hex.h"
#include "core/Log.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace Wt::web {

namespace {

std::string tagOf(const std::string& id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr);
  // Only a prefix of the SHA-256 digest becomes the tag: the first 6 bytes are handed to toHex.
  return "/ " + toHex(digest, 6);
}
} // namespace

Session::Session(std::string sessionId, const boost::asio::any_io_executor& executor)
    : id(std::move(sessionId)), logTag(tagOf(id)), strand(executor) {}

std::string newSessionId() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success. Any other result throws rather than build an id from
  // bytes that may not be random.
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes for a session id");
  return toHex(bytes, sizeof bytes);
}

void endSession(Session& session) {
  // Set first, even when there is no application, so any request that reaches runRequest
  // afterwards gets Ended.
  session.ended = true;
  if (!session.application) return;
  log::SessionScope scope(session.logTag);
  ApplicationBinding binding(session.application.get());
  // A throwing finalize is logged and swallowed, so the application is still deleted and the
  // session is still logged as destroyed.
  try {
    session.application->finalize();
  } catch (const std::exception& e) {
    log::error(std::string("Wt: finalize failed: ") + log::escape(e.what()));
  } catch (...) {
    log::error("Wt: finalize failed: caught unknown exception.");
  }
  session.application.reset();
  log::info("Wt: session destroyed");
}

namespace {
Clock::time_point roundedUp(Clock::time_point deadline) {
  // Rounds up to the next multiple of kStep. With the 100 ms step, 1234 ms after the clock's epoch
  // becomes 1300 ms, while 1300 ms stays 1300 ms because only one tick less than a step is added
  // before dividing.
  auto steps = (deadline.time_since_epoch() + DeadlineQueue::kStep - Clock::duration(1)) /
               DeadlineQueue::kStep;
  return Clock::time_point(steps * DeadlineQueue::kStep);
}
} // namespace

void DeadlineQueue::add(const std::shared_ptr<Session>& session, Clock::time_point deadline) {
  deadline = roundedUp(deadline);
  std::lock_guard lock(mutex_);
  session->deadline = deadline;
  session->queued = true;
  // Keyed by deadline, then by address, so sessions that share a deadline are still distinct keys
  // and the earliest deadline is at begin(). The mapped shared_ptr keeps a queued session alive.
  entries_.emplace(Entry{deadline, session.get()}, session);
}

void DeadlineQueue::move(Session& session, Clock::time_point deadline) {
  deadline = roundedUp(deadline);
  std::lock_guard lock(mutex_);
  // A session that is not queued was taken out by takeDue or remove, and it stays out. An
  // unchanged rounded deadline leaves the map alone, which is what the step saves on repeated
  // touches.
  if (!session.queued || session.deadline == deadline) return;
  // Because queued is set, the entry exists under its old key. The node is extracted and its key
  // rewritten, so it is re-sorted without a new allocation.
  auto node = entries_.extract(Entry{session.deadline, &session});
  session.deadline = deadline;
  node.key() = Entry{deadline, &session};
  entries_.insert(std::move(node));
}

void DeadlineQueue::remove(Session& session) {
  std::lock_guard lock(mutex_);
  if (!session.queued) return;
  session.queued = false;
  entries_.erase(Entry{session.deadline, &session});
}

std::vector<std::shared_ptr<Session>> DeadlineQueue::takeDue(Clock::time_point now,
                                                             std::size_t limit) {
  std::vector<std::shared_ptr<Session>> due;
  std::lock_guard lock(mutex_);
  // The map is ordered by deadline, so the loop stops at the first entry not yet due, or once
  // limit sessions are taken.
  while (!entries_.empty() && due.size() < limit && entries_.begin()->first.first <= now) {
    auto node = entries_.extract(entries_.begin());
    // Cleared under the lock, so a later move or remove of this session does nothing.
    node.mapped()->queued = false;
    due.push_back(std::move(node.mapped()));
  }
  return due;
}

std::size_t DeadlineQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

SessionStore::SessionStore(boost::asio::any_io_executor executor, Clock::duration timeout,
                           std::size_t maxSessions)
    : executor_(std::move(executor)), timeout_(timeout), maxSessions_(maxSessions) {}

SessionStore::Opened SessionStore::open(const std::string& id) {
  Opened opened;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // count is reported even for the Closed and Full outcomes.
    opened.count = sessions_.size();
    if (closed_) return opened;
    // An empty id never looks anything up; it always asks for a new session.
    if (!id.empty()) {
      auto it = sessions_.find(id);
      if (it != sessions_.end()) {
        opened.outcome = Opened::Outcome::Found;
        opened.session = it->second;
        return opened;
      }
    }
    // Checked before a session is created, so a full store costs no random bytes. It is checked
    // again after inserting, because other requests may insert in between.
    if (sessions_.size() >= maxSessions_) {
      opened.outcome = Opened::Outcome::Full;
      return opened;
    }
  }
  // Made outside the lock: lookups do not wait for the random bytes.
  std::string newId = id.empty() ? newSessionId() : id;
  auto session = std::make_shared<Session>(newId, executor_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock was released meanwhile, so closed_ and the map may have changed and are checked
    // again.
    opened.count = sessions_.size();
    if (closed_) return opened;
    auto [it, inserted] = sessions_.emplace(newId, session);
    if (!inserted) {
      // Another request opened it meanwhile (or, for a new id, 128 random
      // bits collided): that session it is.
      opened.outcome = Opened::Outcome::Found;
      opened.session = it->second;
      return opened;
    }
    // Only the insertion just made is undone, so the cap still holds when two requests passed the
    // first check together.
    if (sessions_.size() > maxSessions_) {
      sessions_.erase(it);
      opened.outcome = Opened::Outcome::Full;
      return opened;
    }
    opened.count = sessions_.size();
  }
  // Queued only after the session is in the map, and outside the store lock.
  deadlines_.add(session, Clock::now() + timeout_);
  opened.outcome = Opened::Outcome::Created;
  opened.session = std::move(session);
  return opened;
}

std::shared_ptr<Session> SessionStore::create(std::size_t* count) {
  Opened opened = open();
  // A Found outcome, which an id collision can give here, also yields null, as do Full and Closed.
  // count is written only on success.
  if (opened.outcome != Opened::Outcome::Created) return nullptr;
  if (count) *count = opened.count;
  return opened.session;
}

std::shared_ptr<Session> SessionStore::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionStore::remove(Session& session) {
  deadlines_.remove(session);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(session.id);
  // The pointer comparison keeps any different session that now holds the same id in the map.
  if (it != sessions_.end() && it->second.get() == &session) sessions_.erase(it);
}

std::size_t SessionStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

void SessionStore::expireAt(Session& session, Clock::time_point deadline) {
  deadlines_.move(session, deadline);
}

std::vector<std::shared_ptr<Session>> SessionStore::takeExpired(Clock::time_point now,
                                                                std::size_t limit) {
  std::vector<std::shared_ptr<Session>> expired = deadlines_.takeDue(now, limit);
  if (expired.empty()) return expired;
  // A request that finds one of them before this ends it has the browser
  // start afresh: the session is ended before that request runs.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& session : expired) {
    auto it = sessions_.find(session->id);
    // The same identity check as in remove, so a newer session under this id stays findable.
    if (it != sessions_.end() && it->second == session) sessions_.erase(it);
  }
  return expired;
}

std::vector<std::shared_ptr<Session>> SessionStore::close() {
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (auto& entry : sessions_) all.push_back(entry.second);
    sessions_.clear();
  }
  // Taken out of the queue only after the store lock is released, so the two locks are never held
  // together. The caller receives every session and must end each one.
  for (const auto& session : all) deadlines_.remove(*session);
  return all;
}

} // namespace Wt::web
