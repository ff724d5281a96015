#include <Wt/WFormWidget.h>

namespace Wt {

WFormWidget::WFormWidget(WContainerWidget* parent) : WInteractWidget(parent) {}

WFormWidget::~WFormWidget() = default;

EventSignal<>& WFormWidget::changed() {
  if (!changed_) {
    changed_ = std::make_unique<EventSignal<>>("M_change", "change");
    // The element must now report the event, so it is written anew.
    scheduleRender();
  }
  return *changed_;
}

std::vector<std::string> WFormWidget::reportedEvents() const {
  if (changed_ && changed_->isConnected()) return {changed_->domEvent()};
  return {};
}

} // namespace Wt
