// An application built and driven in-process, as the server would drive it,
// without sockets: the first page, then updates with form values and events.
#pragma once

#include <Wt/WApplication.h>
#include <Wt/WServer.h>

#include "web/PageComposer.h"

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
  // Finalizes and deletes the application, bound as the server would.
  ~TestSession();

  WApplication& application() { return *application_; }
  const web::FirstPage& firstPage() const { return firstPage_; }

  // Applies values (widget id -> posted value) and raises events
  // (widget id -> DOM event) as an update request would; returns what the
  // update's reply carries.
  web::PageUpdate update(const Fields& values, const Fields& events);

  // A reload that reaches the running session: refresh, then the whole page.
  web::FirstPage reload();

private:
  WEnvironment environment_;
  std::unique_ptr<WApplication> application_;
  web::FirstPage firstPage_;
};

} // namespace Wt::Test
