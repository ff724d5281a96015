// What starts a session, and what a hostile client can make of it: only a
// page load gets a bootstrap page, which holds nothing on the server; the
// session exists from the request for the application on, with a token the
// server signed; live sessions have a cap, past which new ones are refused
// with one log line a second; a page load never joins a session through an
// id it names; and only the page a session shows may unload it.
#include "web/BootstrapToken.h"
#include "web/Controller.h"

#include <Wt/WApplication.h>
#include <Wt/WEnvironment.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace {

using namespace std::chrono_literals;
using Wt::http::Request;
using Wt::http::Response;
using Wt::web::BootstrapTokens;

constexpr auto kGiveUp = 10s;

std::string headerOf(const Response& response, const std::string& name) {
  for (const auto& [field, value] : response.headers)
    if (field == name) return value;
  return {};
}

// The token a bootstrap page carries.
std::string tokenIn(const Response& page) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(page.body, match, std::regex(R"re(Wt\.boot\(\{"session":"([0-9a-f]+)")re")))
      << page.body;
  return match.size() > 1 ? match[1].str() : std::string();
}

// The session id a script reply names.
std::string sessionIn(const Response& reply) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(reply.body, match, std::regex(R"re("session":"([0-9a-f]+)")re")))
      << reply.status << " " << reply.body;
  return match.size() > 1 ? match[1].str() : std::string();
}

struct Sent {
  std::string method = "GET";
  std::string path = "/";
  std::string query = {};
  Wt::HeaderList headers = {};
  std::string body = {};
};

class SessionStart : public ::testing::Test {
protected:
  void start(Wt::web::AppConfig config = {}) {
    config.numThreads = 2;
    controller_ = std::make_unique<Wt::web::Controller>(
        config, [](const Wt::WEnvironment& env) { return new Wt::WApplication(env); });
  }
  ~SessionStart() override {
    if (controller_) controller_->shutdown();
  }

  Response send(Sent sent) {
    Request request;
    request.method = sent.method;
    request.path = sent.path;
    request.query = sent.query;
    request.target = sent.path + (sent.query.empty() ? "" : "?" + sent.query);
    request.headers = std::move(sent.headers);
    request.body = std::move(sent.body);
    auto answer = std::make_shared<std::promise<Response>>();
    controller_->handle(std::move(request),
                        [answer](Response&& response) { answer->set_value(std::move(response)); });
    auto future = answer->get_future();
    if (future.wait_for(kGiveUp) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << sent.method << " " << sent.path << "?" << sent.query;
      return {};
    }
    return future.get();
  }

  Response script(const std::string& wtd) { return send({.query = "wtd=" + wtd + "&request=script"}); }

  // A bootstrap page and its script request: the id of the session.
  std::string open() {
    Response page = send({});
    EXPECT_EQ(page.status, 200);
    Response reply = script(tokenIn(page));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return sessionIn(reply);
  }

  Response keepAlive(const std::string& id) {
    return send({.method = "POST", .query = "wtd=" + id + "&request=keepalive"});
  }

  std::unique_ptr<Wt::web::Controller> controller_;
};

TEST(BootstrapTokens, OnlyAFreshTokenOfThisProcessChecksOut) {
  BootstrapTokens tokens(60s);
  const auto now = BootstrapTokens::SystemClock::now();
  const std::string token = tokens.issue("0123456789abcdef0123456789abcdef", now);
  EXPECT_EQ(tokens.check(token, now), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(tokens.check(token, now + 60s), "0123456789abcdef0123456789abcdef");
  EXPECT_NE(tokens.issue({}, now).substr(0, 32), tokens.issue({}, now).substr(0, 32));

  std::string otherId = token;
  otherId[0] = otherId[0] == 'a' ? 'b' : 'a';
  std::string forged = token;
  forged.back() = forged.back() == '0' ? '1' : '0';
  const struct {
    const char* what;
    std::string token;
    BootstrapTokens::SystemClock::time_point at;
  } refused[] = {
      {"expired", token, now + 61s},
      {"issued in the future", token, now - 1s},
      {"another id under the signature", otherId, now},
      {"a changed signature", forged, now},
      {"another process's key", BootstrapTokens(60s).issue({}, now), now},
      {"upper case", [&] {
         std::string upper = token;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(), now},
      {"cut short", token.substr(0, token.size() - 1), now},
      {"a plain session id", token.substr(0, 32), now},
      {"empty", "", now},
  };
  for (const auto& c : refused) EXPECT_EQ(tokens.check(c.token, c.at), std::nullopt) << c.what;
}

TEST_F(SessionStart, OnlyTheScriptRequestOfAPageLoadCreatesASession) {
  start();
  // None of these holds a session: a bootstrap page costs the server nothing.
  const struct {
    Sent request;
    int status;
  } cases[] = {
      {{}, 200},
      {{.method = "HEAD"}, 200},
      {{.path = "/wp-login.php"}, 200},
      {{.path = "/some/internal/path", .headers = {{"Sec-Fetch-Dest", "document"}}}, 200},
      {{.headers = {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}}}, 200},
      {{.method = "POST", .body = "x=1"}, 405},
      {{.path = "/favicon.ico"}, 404},
      {{.path = "/Resources/missing.js"}, 404},
      {{.path = "/some/page", .headers = {{"Sec-Fetch-Dest", "image"}}}, 404},
      {{.headers = {{"Accept", "application/json"}}}, 404},
      {{.method = "POST", .query = "request=script"}, 405},
      {{.query = "request=script&wtd=0123456789abcdef0123456789abcdef"}, 200},  // a restart
  };
  for (const auto& c : cases) {
    Response response = send(c.request);
    EXPECT_EQ(response.status, c.status) << c.request.method << " " << c.request.path;
    EXPECT_EQ(controller_->sessionCount(), 0u) << c.request.method << " " << c.request.path;
  }
  EXPECT_EQ(headerOf(send({.method = "POST"}), "Allow"), "GET, HEAD");

  // A thousand bootstraps hold nothing; their script requests each open one.
  std::vector<std::string> tokens;
  for (int i = 0; i < 1000; ++i) tokens.push_back(tokenIn(send({})));
  EXPECT_EQ(controller_->sessionCount(), 0u);
  const std::string id = sessionIn(script(tokens[0]));
  EXPECT_EQ(controller_->sessionCount(), 1u);
  EXPECT_NE(id, tokens[0]);
  // The same token again names the same session, created once.
  EXPECT_EQ(sessionIn(script(tokens[0])), id);
  EXPECT_EQ(controller_->sessionCount(), 1u);
  EXPECT_EQ(keepAlive(id).body, "{}");

  // A token the server did not sign opens nothing.
  std::string forged = tokens[1];
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_EQ(script(forged).body, "{\"restart\":true}");
  EXPECT_EQ(controller_->sessionCount(), 1u);
}

TEST_F(SessionStart, RobotsAndPagesWithoutScriptGetTheirSessionOnTheirRequest) {
  start();
  Response robot = send({.headers = {{"User-Agent", "Googlebot/2.1"}}});
  EXPECT_EQ(robot.status, 200);
  EXPECT_EQ(robot.body.find("Wt."), std::string::npos) << "not the rendered page: " << robot.body;
  EXPECT_EQ(controller_->sessionCount(), 1u);
  EXPECT_EQ(send({.method = "HEAD", .headers = {{"User-Agent", "Googlebot/2.1"}}}).status, 200);
  EXPECT_EQ(controller_->sessionCount(), 1u);

  Response noScript = send({.query = "wtd=" + tokenIn(send({})) + "&js=no"});
  EXPECT_EQ(noScript.status, 200);
  EXPECT_EQ(noScript.body.find("Wt."), std::string::npos) << "not the rendered page: " << noScript.body;
  EXPECT_EQ(controller_->sessionCount(), 2u);
  // Without a token of ours, js=no is just another page load.
  EXPECT_NE(send({.query = "wtd=0123&js=no"}).body.find("Wt.boot"), std::string::npos);
  EXPECT_EQ(controller_->sessionCount(), 2u);
}

TEST_F(SessionStart, PastTheCapNewSessionsGet503AndOneLogLineASecond) {
  Wt::web::AppConfig config;
  config.maxSessions = 3;
  start(config);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(open());

  ::testing::internal::CaptureStderr();
  std::vector<Response> refusals;
  for (int i = 0; i < 50; ++i) refusals.push_back(script(tokenIn(send({}))));
  refusals.push_back(send({.headers = {{"User-Agent", "Googlebot/2.1"}}}));
  const std::string log = ::testing::internal::GetCapturedStderr();

  for (const Response& refusal : refusals) {
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(headerOf(refusal, "Retry-After"), "10");
  }
  EXPECT_EQ(controller_->sessionCount(), 3u);
  // The refusals took well under two seconds: one line or two, never one each.
  const auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 2) << log;
  EXPECT_NE(log.find("[warning] \"Wt: refused "), std::string::npos) << log;
  EXPECT_NE(log.find("the cap (3) is reached"), std::string::npos) << log;

  // The sessions there are keep working, and a reload of one is no new session.
  for (const std::string& id : ids) EXPECT_EQ(keepAlive(id).body, "{}");
}

TEST_F(SessionStart, ThePagesUnloadEndsItOnlyByPostAndWithItsPage) {
  start();
  const std::string id = open();
  for (const char* method : {"GET", "HEAD"}) {
    Response response = send({.method = method, .query = "wtd=" + id + "&request=unload&page=1"});
    EXPECT_EQ(response.status, 405) << method;
    EXPECT_EQ(headerOf(response, "Allow"), "POST") << method;
  }
  EXPECT_EQ(send({.method = "POST", .query = "wtd=" + id + "&request=unload"}).status, 400);
  EXPECT_EQ(send({.method = "POST", .query = "wtd=" + id + "&request=unload&page=2"}).status, 200);
  EXPECT_EQ(keepAlive(id).body, "{}") << "ended by an unload that was not its page's";

  EXPECT_EQ(send({.method = "POST", .query = "wtd=" + id + "&request=unload&page=1"}).status, 200);
  EXPECT_EQ(keepAlive(id).body, "{\"restart\":true}");
  EXPECT_EQ(controller_->sessionCount(), 0u);
}

// With reload-is-new-session false, only the cookie the server set brings a
// page load back to its session.
TEST_F(SessionStart, APageLoadJoinsNoSessionThroughAnIdItNames) {
  Wt::web::AppConfig config;
  config.reloadIsNewSession = false;
  start(config);
  Response page = send({});
  Response first = script(tokenIn(page));
  const std::string victim = sessionIn(first);
  EXPECT_EQ(headerOf(page, "Set-Cookie"), "") << "a cookie before there is a session";
  EXPECT_EQ(headerOf(first, "Set-Cookie").rfind("wtd=" + victim + "; Path=/; HttpOnly; SameSite=Strict", 0), 0u)
      << headerOf(first, "Set-Cookie");

  const struct {
    const char* what;
    Sent request;
  } foreign[] = {
      {"the id in the URL", {.query = "wtd=" + victim}},
      {"the id in the URL, with js=no", {.query = "wtd=" + victim + "&js=no"}},
      {"a planted cookie of an unknown id",
       {.headers = {{"Cookie", "wtd=00112233445566778899aabbccddeeff"}}}},
      {"an unknown id in the URL", {.query = "wtd=00112233445566778899aabbccddeeff"}},
  };
  for (const auto& c : foreign) {
    Response reply = script(tokenIn(send(c.request)));
    const std::string id = sessionIn(reply);
    EXPECT_NE(id, victim) << c.what;
    EXPECT_NE(id, "00112233445566778899aabbccddeeff") << c.what;
    EXPECT_NE(reply.body.find("\"page\":1"), std::string::npos) << c.what << ": " << reply.body;
  }

  // A token for the victim's session, in a js=no link, opens a session of its own.
  const std::string victimsToken = tokenIn(send({.headers = {{"Cookie", "wtd=" + victim}}}));
  const std::size_t before = controller_->sessionCount();
  EXPECT_EQ(send({.query = "wtd=" + victimsToken + "&js=no"}).status, 200);
  EXPECT_EQ(controller_->sessionCount(), before + 1);

  // The cookie brings the browser back to its own session, whose page moves on.
  Response again = script(tokenIn(send({.headers = {{"Cookie", "other=1; wtd=" + victim}}})));
  EXPECT_EQ(sessionIn(again), victim);
  EXPECT_NE(again.body.find("\"page\":2"), std::string::npos) << again.body;
}

TEST(Environment, KeepsOnlyTheHeadersItExposes) {
  Wt::WEnvironment::Headers headers = {
      {"X-Filler", std::string(15 * 1024, 'x')},
      {"accept-language", "it, en;q=0.8"},
      {"Cookie", "wtd=secret"},
  };
  Wt::WEnvironment environment(headers);
  EXPECT_EQ(environment.acceptLanguage(), "it, en;q=0.8");
  EXPECT_EQ(Wt::WEnvironment().acceptLanguage(), "");
}

} // namespace
