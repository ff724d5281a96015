// The connection limit: its default from the descriptor limit, and which
// connection goes when another arrives at it.
#include "http/ConnectionLimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Wt::http {
namespace {

TEST(ConnectionLimitTest, DefaultsBelowTheDescriptorLimit) {
  struct Case {
    std::size_t configured;
    std::uint64_t descriptors;
    std::size_t expected;
    bool lowered;
  };
  const Case cases[] = {
      {0, 1024, 896, false},   // an eighth kept for files and logs
      {0, 256, 192, false},    // at least 64 kept
      {0, 4096, 3584, false},
      {0, 1 << 20, kMaxDefaultConnections, false},
      {0, UINT64_MAX, kMaxDefaultConnections, false},
      {0, 40, 1, false},       // too few descriptors for any reserve: one connection
      {300, 1024, 300, false},
      {896, 1024, 896, false},
      {50000, 1 << 20, 50000, false},  // configured, it may pass the default's ceiling
      {5000, 1024, 896, true},
  };
  for (const Case& c : cases) {
    std::string note;
    EXPECT_EQ(connectionLimit(c.configured, c.descriptors, &note), c.expected)
        << c.configured << " of " << c.descriptors;
    EXPECT_EQ(!note.empty(), c.lowered) << note;
  }
}

// Connections that record being chosen to close; they are gone only when
// the test destroys their slot, as a connection is once its thread closed it.
struct Fixture {
  std::shared_ptr<ConnectionLimit> limit;
  std::vector<std::unique_ptr<ConnectionLimit::Slot>> slots;
  std::vector<int> closed;  // indexes into slots, in the order closed

  explicit Fixture(std::size_t max) : limit(std::make_shared<ConnectionLimit>(max)) {}

  static constexpr int kRefused = -1, kRetry = -2;
  // Admits one more; its index, kRefused or kRetry.
  int connect() {
    auto admission = limit->admit();
    if (!admission.slot) return admission.retry ? kRetry : kRefused;
    int index = static_cast<int>(slots.size());
    admission.slot->onClose([this, index] { closed.push_back(index); });
    slots.push_back(std::move(admission.slot));
    return index;
  }
};

TEST(ConnectionLimitTest, AtTheLimitIdleOnesGoFirstThenTheLongestWaiting) {
  using State = ConnectionLimit::State;
  Fixture f(4);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(f.connect(), i);
  EXPECT_EQ(f.limit->open(), 4u);
  f.slots[0]->set(State::Busy);
  f.slots[1]->set(State::Idle);
  f.slots[2]->set(State::Idle);  // idle since later than 1
  // 3 waits for its request since it came.

  EXPECT_EQ(f.connect(), 4);
  EXPECT_EQ(f.connect(), 5);
  EXPECT_EQ(f.closed, (std::vector<int>{1, 2}));
  // Then those waiting, the longest first; never the busy one.
  EXPECT_EQ(f.connect(), 6);
  EXPECT_EQ(f.closed, (std::vector<int>{1, 2, 3}));
  // Those chosen count until they are gone.
  EXPECT_EQ(f.limit->open(), 7u);

  // A connection chosen to go may not go on.
  EXPECT_FALSE(f.slots[3]->set(State::Busy));
  EXPECT_TRUE(f.slots[4]->set(State::Busy));
  for (int gone : f.closed) f.slots[gone].reset();
  EXPECT_EQ(f.limit->open(), 4u);

  // All busy: no room, and nobody is closed.
  f.slots[5]->set(State::Busy);
  f.slots[6]->set(State::Busy);
  EXPECT_EQ(f.connect(), Fixture::kRefused);
  EXPECT_EQ(f.closed.size(), 3u);
  // A connection that ends frees its place.
  f.slots[0].reset();
  EXPECT_EQ(f.limit->open(), 3u);
  EXPECT_EQ(f.connect(), 7);
}

TEST(ConnectionLimitTest, NoMoreThanTheSlackBeyondTheLimitWhileChosenOnesClose) {
  Fixture f(1);
  ASSERT_EQ(f.connect(), 0);
  // Each newcomer makes the one before it go; none of them is gone yet.
  for (std::size_t i = 1; i <= ConnectionLimit::kClosingSlack; ++i)
    ASSERT_EQ(f.connect(), static_cast<int>(i));
  EXPECT_EQ(f.connect(), Fixture::kRetry);
  EXPECT_EQ(f.connect(), Fixture::kRetry);  // and no one more is chosen meanwhile
  EXPECT_EQ(f.closed.size(), ConnectionLimit::kClosingSlack + 1);
  EXPECT_EQ(f.limit->open(), ConnectionLimit::kClosingSlack + 1);
  f.slots[0].reset();
  EXPECT_EQ(f.connect(), static_cast<int>(ConnectionLimit::kClosingSlack + 1));
}

} // namespace
} // namespace Wt::http
