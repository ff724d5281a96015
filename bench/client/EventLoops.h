// A few single-threaded io_contexts, one thread each: the client side spreads
// its connections over them, so no connection ever needs a strand or a lock.
#pragma once

#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace Wt::bench {

namespace net = boost::asio;

class EventLoops {
public:
  explicit EventLoops(unsigned count);

  std::size_t size() const { return contexts_.size(); }
  // The loop for the index-th worker (round robin).
  net::io_context& loop(std::size_t index) { return *contexts_[index % contexts_.size()]; }

  // Starts `task` on the index-th worker's loop; it runs in run().
  void spawn(std::size_t index, net::awaitable<void> task);

  // Runs every loop on its own thread until all their work is done, then
  // rethrows the first exception a spawned task let out.
  void run();

private:
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  std::mutex mutex_;
  std::exception_ptr failure_;
};

// Clamps a wish for client threads to what the machine has.
unsigned clientThreadCount(unsigned wanted);

} // namespace Wt::bench
