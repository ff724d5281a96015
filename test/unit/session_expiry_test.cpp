// Session expiry: the sessions due are found by deadline, without going
// through the live ones, and ending them never holds up a lookup.
#include "web/Session.h"
#include "web/SessionRequest.h"

#include <Wt/WApplication.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using Wt::web::Clock;
using Wt::web::Session;
using Wt::web::SessionStore;
namespace net = boost::asio;

constexpr auto kGiveUp = 10s;  // a hang fails the test instead of stalling the run

TEST(DeadlineQueue, TakesOnlyTheDueSessionsEarliestFirst) {
  net::thread_pool pool(1);
  SessionStore store(pool.get_executor(), 1h);
  const Clock::time_point now = Clock::now();
  std::vector<std::shared_ptr<Session>> live;
  for (int i = 0; i < 10000; ++i) live.push_back(store.create());
  std::vector<std::shared_ptr<Session>> due;
  for (int i = 0; i < 5; ++i) {
    due.push_back(store.create());
    store.expireAt(*due.back(), now - std::chrono::seconds(10 - i));
  }
  ASSERT_EQ(store.size(), 10005u);

  // Limited batches, earliest deadline first.
  auto first = store.takeExpired(now, 3);
  auto rest = store.takeExpired(now, 100);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(rest.size(), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first[i], due[i]) << i;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rest[i], due[3 + i]) << i;
  EXPECT_TRUE(store.takeExpired(now, 100).empty());

  // Expired sessions are unknown to lookups at once; live ones stay.
  EXPECT_EQ(store.find(due[0]->id), nullptr);
  EXPECT_EQ(store.find(live[123]->id), live[123]);
  EXPECT_EQ(store.size(), 10000u);

  // Moving a deadline in either direction is seen; a session taken out
  // stays out even when touched afterwards.
  store.expireAt(*live[0], now - 1s);
  store.touch(*due[0]);
  auto moved = store.takeExpired(now, 100);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], live[0]);
  store.touch(*live[0]);
  EXPECT_EQ(store.takeExpired(now + 2h, 100000).size(), 9999u);
  pool.join();
}

// An application whose finalize waits until the test lets it go.
class SlowToEnd : public Wt::WApplication {
public:
  SlowToEnd(const Wt::WEnvironment& environment, std::promise<void>& entered,
            std::shared_future<void> release)
      : WApplication(environment), entered_(entered), release_(std::move(release)) {}
  void finalize() override {
    entered_.set_value();
    release_.wait();
  }

private:
  std::promise<void>& entered_;
  std::shared_future<void> release_;
};

TEST(SessionExpiry, EndingASessionHoldsUpNoLookupNorNewSession) {
  net::thread_pool pool(2);
  SessionStore store(pool.get_executor(), 1h);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  auto slow = store.create();
  auto other = store.create();
  Wt::WEnvironment environment({}, slow->id);
  Wt::web::runRequest(store, slow, [&] {
    return std::make_unique<SlowToEnd>(environment, entered, released);
  }, [](Wt::WApplication&) {});
  ASSERT_NE(slow->application, nullptr);

  store.expireAt(*slow, Clock::now() - 1s);
  auto expired = store.takeExpired(Clock::now(), 10);
  ASSERT_EQ(expired.size(), 1u);
  net::post(slow->strand, [slow] { Wt::web::endSession(*slow); });
  ASSERT_EQ(entered.get_future().wait_for(kGiveUp), std::future_status::ready);

  // The session's end is under way on a worker: everything else goes on.
  auto lookups = std::async(std::launch::async, [&] {
    bool ok = store.find(other->id) == other && store.find(slow->id) == nullptr;
    auto fresh = store.create();
    store.touch(*other);
    return ok && fresh && store.takeExpired(Clock::now(), 10).empty();
  });
  bool finished = lookups.wait_for(kGiveUp) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(finished) << "a lookup waited for a session's end";
  EXPECT_TRUE(lookups.get());
  pool.join();
  EXPECT_TRUE(slow->ended);
  EXPECT_EQ(slow->application, nullptr);
}

} // namespace
