// The part of WApplication that holds the widget tree: its root container is
// made, refreshed and deleted here, in the widgets layer, so that the core
// knows no widget.
#include <Wt/WApplication.h>

#include <Wt/WContainerWidget.h>

#include "core/ApplicationAccess.h"

#include <memory>

namespace Wt {

WApplication::WApplication(const WEnvironment& environment) : environment_(environment) {
  ApplicationAccess::setInstance(this);
  try {
    takeBrowserLocale();
    auto root = std::make_unique<WContainerWidget>();
    addChild(root.get());
    root_ = root.release();
  } catch (...) {
    // The destructor will not run for an object that was never complete.
    ApplicationAccess::setInstance(nullptr);
    throw;
  }
}

WApplication::~WApplication() {
  // The widget tree goes first, while the rest of the application still stands.
  delete root_;
  if (instance() == this) ApplicationAccess::setInstance(nullptr);
}

void WApplication::refresh() {
  messages_.refresh();
  root_->refresh();
  if (title_.refresh()) titleChanged_ = true;
}

} // namespace Wt
