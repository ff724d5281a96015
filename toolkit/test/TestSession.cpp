/*
 * Each request runs its work through web::runRequest on the session's store, as the server would,
 * and any exception it caught is rethrown. The constructor creates the application from the
 * headers and keeps its first page. update applies form values and events, then renders the reply.
 * reload refreshes and renders the whole page.
 */
#include "core/ApplicationAccess.h"
#include "TestSession.h"

#include "web/SessionRequest.h"
#include "web/UpdateRequest.h"

#include <stdexcept>

namespace Wt::Test {

TestSession::TestSession(const ApplicationCreator& creator, WEnvironment::Headers headers)
  : store_(io_.get_executor(), std::chrono::hours(1)) {
  session_ = store_.create();
  auto start = [&] {
    WEnvironment environment(std::move(headers));
    return std::unique_ptr<WApplication>(creator(environment));
  };
  web::SessionRun outcome = web::runRequest(store_, session_, start, [this](WApplication& app) {
    firstPage_ = web::renderFirstPage(app);
  });
  if (outcome.error) std::rethrow_exception(outcome.error);
}

TestSession::~TestSession() { web::endAndRemove(store_, *session_); }

void TestSession::run(const std::function<void(WApplication&)>& work) {
  web::SessionRun outcome = web::runRequest(store_, session_, nullptr, work);
  if (outcome.error) std::rethrow_exception(outcome.error);
  // A request that ended the session without an exception still fails the test call.
  if (outcome.outcome == web::SessionRun::Outcome::Ended)
    throw std::logic_error("the test session has ended");
}

web::PageUpdate TestSession::update(const Fields& values, const Fields& events) {
  web::PageUpdate reply;
  run([&](WApplication& app) {
    web::UpdateRequest request;
    request.values = values;
    request.events = events;
    web::applyUpdate(app, request);
    reply = web::renderUpdate(app);
  });
  return reply;
}

web::FirstPage TestSession::reload() {
  web::FirstPage page;
  run([&](WApplication& app) {
    app.refresh();
    page = web::renderFirstPage(app);
  });
  return page;
}

} // namespace Wt::Test
