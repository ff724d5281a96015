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
  return "/ " + toHex(digest, 6);
}
} // namespace

Session::Session(std::string sessionId) : id(std::move(sessionId)), logTag(tagOf(id)) {}

std::string newSessionId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes for a session id");
  return toHex(bytes, sizeof bytes);
}

void endSession(Session& session) {
  session.ended = true;
  if (!session.application) return;
  log::SessionScope scope(session.logTag);
  ApplicationBinding binding(session.application.get());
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

std::shared_ptr<Session> SessionStore::create(Clock::time_point expires, std::size_t* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return nullptr;
  std::string id;
  do id = newSessionId(); while (sessions_.count(id));
  auto session = std::make_shared<Session>(id);
  session->expires = expires;
  sessions_.emplace(id, session);
  if (count) *count = sessions_.size();
  return session;
}

std::shared_ptr<Session> SessionStore::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionStore::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(id);
}

std::vector<std::shared_ptr<Session>> SessionStore::takeExpired(Clock::time_point now) {
  std::vector<std::shared_ptr<Session>> expired;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // A request that arrives as its session is taken out finds it ended and
    // has the browser start afresh.
    if (it->second->expires.load() <= now) {
      expired.push_back(it->second);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::vector<std::shared_ptr<Session>> SessionStore::close() {
  std::vector<std::shared_ptr<Session>> all;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (auto& entry : sessions_) all.push_back(entry.second);
  sessions_.clear();
  return all;
}

} // namespace Wt::web
