// For a log line that outside clients can cause in bulk: at most one per
// interval, the caller counting what happened meanwhile and reporting it in
// the line that passes.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace Wt::log {

class Throttle {
public:
  using Clock = std::chrono::steady_clock;

  explicit Throttle(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  // True when a line may be written now: the first time, and then once the
  // interval has passed since the last line that was.
  bool ready(Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    if (last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
  }

private:
  const Clock::duration interval_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

} // namespace Wt::log
