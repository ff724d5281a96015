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

  // Takes the value the browser posted for this widget; false when the value
  // is refused as one no browser would send.
  virtual bool setFormData(const std::string& value) = 0;

  std::unique_ptr<EventSignal<>> changed_;
};

} // namespace Wt
