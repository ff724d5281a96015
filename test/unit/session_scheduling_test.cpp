// How the controller schedules the requests of sessions: one session busy in
// its application code holds up no other session, and its own queued
// requests wait on the session, not on a worker thread.
#include "web/Controller.h"

#include <Wt/WApplication.h>
#include <Wt/WEnvironment.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>

namespace {

using namespace std::chrono_literals;
using Wt::http::Request;
using Wt::http::Response;

constexpr auto kGiveUp = 10s;  // a hang fails the test instead of stalling the run

// Application code that waits until the test opens the gate.
class Gate {
public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool awaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGiveUp, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class SessionScheduling : public ::testing::Test {
protected:
  SessionScheduling() {
    Wt::web::AppConfig config;
    config.numThreads = 2;
    controller_ = std::make_unique<Wt::web::Controller>(config, [this](const Wt::WEnvironment& env) {
      if (env.acceptLanguage() == "x-hold") gate_.pass();
      return new Wt::WApplication(env);
    });
  }
  ~SessionScheduling() override {
    gate_.open();
    controller_->shutdown();
  }

  std::future<Response> send(const std::string& query, bool hold = false) {
    Request request;
    request.method = "GET";
    request.path = "/";
    request.query = query;
    request.target = "/?" + query;
    if (hold) request.headers.emplace_back("Accept-Language", "x-hold");
    auto answer = std::make_shared<std::promise<Response>>();
    controller_->handle(std::move(request),
                        [answer](Response&& response) { answer->set_value(std::move(response)); });
    return answer->get_future();
  }

  static bool ready(std::future<Response>& answer) {
    return answer.wait_for(kGiveUp) == std::future_status::ready;
  }

  // A bootstrap page's token, which begins with the id of the session it opens.
  std::string newSession() {
    auto page = send("");
    EXPECT_TRUE(ready(page));
    std::smatch match;
    std::string body = page.get().body;
    EXPECT_TRUE(std::regex_search(body, match, std::regex("wtd=([0-9a-f]+)")));
    return match[1];
  }
  static std::string idOf(const std::string& token) { return token.substr(0, 32); }

  Gate gate_;
  std::unique_ptr<Wt::web::Controller> controller_;
};

TEST_F(SessionScheduling, BusySessionHoldsUpNeitherOtherSessionsNorWorkers) {
  const std::string busy = newSession();
  auto held = send("wtd=" + busy + "&request=script", true);
  ASSERT_TRUE(gate_.awaitWaiting(1));

  // More requests of the busy session than there are workers: they queue on
  // the session and take no worker while they wait.
  std::vector<std::future<Response>> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(send("wtd=" + idOf(busy) + "&request=keepalive"));

  for (int round = 0; round < 3; ++round) {
    const std::string other = newSession();
    auto script = send("wtd=" + other + "&request=script");
    ASSERT_TRUE(ready(script)) << "another session waited for the busy one";
    Response answer = script.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("\"page\""), std::string::npos) << answer.body;
  }
  for (auto& request : queued)
    EXPECT_EQ(request.wait_for(0s), std::future_status::timeout) << "ran beside the busy request";

  gate_.open();
  ASSERT_TRUE(ready(held));
  EXPECT_EQ(held.get().status, 200);
  for (auto& request : queued) {
    ASSERT_TRUE(ready(request));
    EXPECT_EQ(request.get().body, "{}");
  }
}

} // namespace
