#include <Wt/WFormWidget.h>

#include <Wt/WComboBox.h>
#include <Wt/WLineEdit.h>

#include "widgets/WidgetAccess.h"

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

// The value is read by the widget's own kind, each defined with that kind.
// Another kind writes no form field, so no browser posts a value for it.
bool WidgetAccess::setFormData(WFormWidget& widget, const std::string& value) {
  if (auto* box = dynamic_cast<WComboBox*>(&widget)) return setFormData(*box, value);
  if (auto* edit = dynamic_cast<WLineEdit*>(&widget)) return setFormData(*edit, value);
  return false;
}

} // namespace Wt
