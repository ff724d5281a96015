// An application built and driven in-process without sockets, through the
// same per-request sequence the server runs for every request of a session:
// the first page, then updates with form values and events.
#pragma once

#include <Wt/WApplication.h>
#include <Wt/WServer.h>

#include "web/PageComposer.h"
#include "web/Session.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Wt::Test {

class TestSession {
public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // Creates the application from the given request headers and renders its
  // first page. An exception from the creator passes on.
  explicit TestSession(const ApplicationCreator& creator, WEnvironment::Headers headers = {});
  // Ends the session: finalizes and deletes the application, bound as the
  // server would.
  ~TestSession();

  WApplication& application() { return *session_->application; }
  const web::FirstPage& firstPage() const { return firstPage_; }

  // Applies values (widget id -> posted value) and raises events
  // (widget id -> DOM event) as an update request would; returns what the
  // update's reply carries. An exception from the application passes on, and
  // the session has ended then, as on the server.
  web::PageUpdate update(const Fields& values, const Fields& events);

  // A reload that reaches the running session: refresh, then the whole page.
  web::FirstPage reload();

private:
  // Runs work as a request of the session; rethrows what the sequence caught.
  void run(const std::function<void(WApplication&)>& work);

  boost::asio::io_context io_;  // the sessions' strands; never run: work runs here
  web::SessionStore store_;
  std::shared_ptr<web::Session> session_;
  web::FirstPage firstPage_;
};

} // namespace Wt::Test
