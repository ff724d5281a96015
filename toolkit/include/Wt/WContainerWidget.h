// WContainerWidget: a div holding child widgets in order.
#pragma once

#include <Wt/WInteractWidget.h>

namespace Wt {

class WContainerWidget : public WInteractWidget {
public:
  explicit WContainerWidget(WContainerWidget* parent = nullptr);

  // Takes ownership of widget and shows it after the existing children.
  void addWidget(WWidget* widget);
  int count() const;
  WWidget* widget(int index) const;

protected:
  void renderElement(RenderContext& context) override;
  void childRemoved(WObject* child) override;
};

} // namespace Wt
