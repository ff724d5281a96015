// WWebWidget: a widget that is one HTML element with attributes and style classes.
#pragma once

#include <Wt/WWidget.h>

#include <string>
#include <vector>

namespace Wt {

class WWebWidget : public WWidget {
public:
  using WWidget::addStyleClass;
  void addStyleClass(const WString& styleClass, bool force = false) override;
  bool hasStyleClass(const WString& styleClass) const override;
  const std::vector<std::string>& styleClasses() const { return styleClasses_; }

  void doJavaScript(const std::string& javaScript) override;

protected:
  explicit WWebWidget(WContainerWidget* parent = nullptr);

  // Writes "<tag id=.. class=.. attributes..." without closing the start tag.
  void openElement(RenderContext& context, const char* tag) const;
  // The DOM events the browser must report for this widget.
  virtual std::vector<std::string> reportedEvents() const { return {}; }

private:
  std::vector<std::string> styleClasses_;
};

} // namespace Wt
