/*
 * Owns the io_contexts, runs each on its own thread and keeps the first exception any spawned task
 * lets out, for run() to rethrow.
 */
#include "EventLoops.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <thread>

namespace Wt::bench {

EventLoops::EventLoops(unsigned count) {
  // A count of 0 still yields one loop; the hint 1 tells Asio each context runs on one thread.
  for (unsigned i = 0; i < std::max(1u, count); ++i)
    contexts_.push_back(std::make_unique<net::io_context>(1));
}

void EventLoops::spawn(std::size_t index, net::awaitable<void> task) {
  net::co_spawn(loop(index), std::move(task), [this](std::exception_ptr error) {
    if (!error) return;
    std::lock_guard lock(mutex_);
    // Later failures are dropped.
    if (!failure_) failure_ = error;
  });
}

void EventLoops::run() {
  std::vector<std::thread> threads;
  for (auto& context : contexts_) threads.emplace_back([&context] { context->run(); });
  for (auto& thread : threads) thread.join();
  // Restarting lets spawn and run be used again once the loops ran out of work.
  for (auto& context : contexts_) context->restart();
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    std::swap(failure, failure_);
  }
  if (failure) std::rethrow_exception(failure);
}

unsigned clientThreadCount(unsigned wanted) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // 0 means every core; 16 wanted on 8 cores gives 8.
  return wanted == 0 ? cores : std::min(wanted, cores);
}

} // namespace Wt::bench
