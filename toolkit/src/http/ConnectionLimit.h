// How many client connections the server keeps open at once, and which one
// goes when another arrives at the limit: one that sits idle between
// requests (the one idle longest), else the one that has waited longest for
// its request to arrive whole. Connections being answered are never chosen,
// so a slow or idle flood cannot keep a client that talks from being served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace Wt::http {

// The default limit: what the descriptor limit leaves after a reserve for
// everything else the process opens, and no more than kMaxDefaultConnections.
// A configured limit (non-zero) counts within the same bound. note receives
// a warning when the configured one had to be lowered.
std::size_t connectionLimit(std::size_t configured, std::uint64_t descriptorLimit,
                            std::string* note);
// The soft RLIMIT_NOFILE of this process.
std::uint64_t descriptorLimit();
inline constexpr std::size_t kMaxDefaultConnections = 10000;

class ConnectionLimit : public std::enable_shared_from_this<ConnectionLimit> {
public:
  enum class State {
    Waiting,  // for a request, or the rest of one (the TLS handshake included)
    Idle,     // between requests of a persistent connection
    Busy,     // its request is being answered
  };

private:
  struct Entry {
    std::function<void()> close;
    std::list<Entry>* list = nullptr;  // the one it is in
  };

public:
  // A connection's place, held for its life; gives the place up when destroyed.
  class Slot {
  public:
    Slot(std::shared_ptr<ConnectionLimit> limit, std::list<Entry>::iterator entry)
        : limit_(std::move(limit)), entry_(entry) {}
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // How the limit may close this connection: called on whatever thread
    // admits another one, it must close the connection on its own executor.
    void onClose(std::function<void()> close);
    // False once the connection was chosen to be closed: it is not to go on.
    bool set(State state);

  private:
    std::shared_ptr<ConnectionLimit> limit_;
    std::list<Entry>::iterator entry_;
  };

  struct Admission {
    std::unique_ptr<Slot> slot;  // null: no place now
    bool closedAnother = false;  // one was chosen to close to make room
    // With no slot: the connections chosen to close still hold their
    // descriptors; ask again in a moment. Else every place is busy.
    bool retry = false;
  };

  // Connections chosen to close keep their descriptors until their own
  // thread has closed them: at most this many beyond the limit.
  static constexpr std::size_t kClosingSlack = 16;

  explicit ConnectionLimit(std::size_t max) : max_(max) {}

  // A place for a new connection, in the Waiting state.
  Admission admit();

  std::size_t max() const { return max_; }
  // Those chosen to close included, until they are gone.
  std::size_t open() const;

private:
  std::list<Entry>& listFor(State state);

  const std::size_t max_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;  // every slot that exists
  // Each in the order the connections entered that state; those chosen to
  // close wait in closing_ until they are gone.
  std::list<Entry> waiting_, idle_, busy_, closing_;
};

} // namespace Wt::http
