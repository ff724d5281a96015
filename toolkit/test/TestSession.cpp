#include "TestSession.h"

#include "core/ApplicationAccess.h"
#include "web/UpdateRequest.h"

namespace Wt::Test {

TestSession::TestSession(const ApplicationCreator& creator, WEnvironment::Headers headers)
  : environment_(std::move(headers)) {
  ApplicationBinding binding(nullptr);
  application_.reset(creator(environment_));
  ApplicationBinding bound(application_.get());
  firstPage_ = web::renderFirstPage(*application_);
  ApplicationAccess::requestDone(*application_);
}

TestSession::~TestSession() {
  ApplicationBinding binding(application_.get());
  application_->finalize();
  application_.reset();
}

web::PageUpdate TestSession::update(const Fields& values, const Fields& events) {
  ApplicationBinding binding(application_.get());
  web::UpdateRequest request;
  request.values = values;
  request.events = events;
  web::applyUpdate(*application_, request);
  web::PageUpdate reply = web::renderUpdate(*application_);
  ApplicationAccess::requestDone(*application_);
  return reply;
}

web::FirstPage TestSession::reload() {
  ApplicationBinding binding(application_.get());
  application_->refresh();
  web::FirstPage page = web::renderFirstPage(*application_);
  ApplicationAccess::requestDone(*application_);
  return page;
}

} // namespace Wt::Test
