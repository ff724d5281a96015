// WFormWidget: an interactive widget whose value the browser reports.
#pragma once

#include <Wt/WInteractWidget.h>
#include <Wt/WSignal.h>

#include <memory>
#include <string>

namespace Wt {

class WFormWidget : public WInteractWidget {
public:
  ~WFormWidget() override;

  // Raised by the element's DOM "change" event; created at first use.
  EventSignal<>& changed();

protected:
  explicit WFormWidget(WContainerWidget* parent = nullptr);
  std::vector<std::string> reportedEvents() const override;

private:
  friend class WidgetAccess;

  std::unique_ptr<EventSignal<>> changed_;
};

} // namespace Wt
