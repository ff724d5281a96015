#include "http/ConnectionLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace Wt::http {

namespace {

// Descriptors kept for everything but connections: standard streams, log
// files, listeners, each event loop's own, large files being sent, message
// files being read. An eighth of the limit, and never fewer than 64.
std::uint64_t reserve(std::uint64_t descriptorLimit) {
  return std::max<std::uint64_t>(64, descriptorLimit / 8);
}

} // namespace

std::size_t connectionLimit(std::size_t configured, std::uint64_t descriptors, std::string* note) {
  std::uint64_t room = descriptors > reserve(descriptors) ? descriptors - reserve(descriptors) : 1;
  if (configured == 0) return static_cast<std::size_t>(std::min<std::uint64_t>(room, kMaxDefaultConnections));
  if (configured <= room) return configured;
  if (note)
    *note = "max-connections " + std::to_string(configured) + " leaves too few of the " +
            std::to_string(descriptors) + " descriptors the process may open; using " +
            std::to_string(room);
  return static_cast<std::size_t>(room);
}

std::uint64_t descriptorLimit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  return limit.rlim_cur;
}

ConnectionLimit::Slot::~Slot() {
  std::lock_guard lock(limit_->mutex_);
  --limit_->open_;
  entry_->list->erase(entry_);
}

void ConnectionLimit::Slot::onClose(std::function<void()> close) {
  std::lock_guard lock(limit_->mutex_);
  entry_->close = std::move(close);
}

bool ConnectionLimit::Slot::set(State state) {
  std::lock_guard lock(limit_->mutex_);
  if (entry_->list == &limit_->closing_) return false;
  std::list<Entry>& to = limit_->listFor(state);
  // To the back: each list stays in the order its members entered it.
  to.splice(to.end(), *entry_->list, entry_);
  entry_->list = &to;
  return true;
}

std::list<ConnectionLimit::Entry>& ConnectionLimit::listFor(State state) {
  switch (state) {
  case State::Waiting: return waiting_;
  case State::Idle: return idle_;
  case State::Busy: break;
  }
  return busy_;
}

ConnectionLimit::Admission ConnectionLimit::admit() {
  Admission admission;
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (open_ - closing_.size() >= max_) {
      // Idle ones first, then those waiting for their request; a connection
      // not yet able to be closed is passed over.
      for (std::list<Entry>* from : {&idle_, &waiting_}) {
        auto victim = std::find_if(from->begin(), from->end(),
                                   [](const Entry& entry) { return bool(entry.close); });
        if (victim == from->end()) continue;
        close = victim->close;
        closing_.splice(closing_.end(), *from, victim);
        victim->list = &closing_;
        break;
      }
      if (!close) return admission;
      admission.closedAnother = true;
    }
    admission.retry = open_ >= max_ + kClosingSlack;
    if (!admission.retry) {
      waiting_.emplace_back();
      auto entry = std::prev(waiting_.end());
      entry->list = &waiting_;
      ++open_;
      admission.slot = std::make_unique<Slot>(shared_from_this(), entry);
    }
  }
  // Outside the lock: closing may give up the last hold on that connection,
  // whose slot then takes the lock.
  if (close) close();
  return admission;
}

std::size_t ConnectionLimit::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

} // namespace Wt::http
