#include <Wt/WContainerWidget.h>

#include "widgets/RenderContext.h"

namespace Wt {

WContainerWidget::WContainerWidget(WContainerWidget* parent) : WInteractWidget(parent) {}

void WContainerWidget::addWidget(WWidget* widget) {
  addChild(widget);
  scheduleRender();
}

std::vector<WWidget*> WContainerWidget::renderedChildren() const {
  std::vector<WWidget*> widgets;
  for (WObject* child : children())
    if (auto* widget = dynamic_cast<WWidget*>(child)) widgets.push_back(widget);
  return widgets;
}

int WContainerWidget::count() const { return static_cast<int>(renderedChildren().size()); }

WWidget* WContainerWidget::widget(int index) const {
  std::vector<WWidget*> widgets = renderedChildren();
  return index >= 0 && index < static_cast<int>(widgets.size()) ? widgets[index] : nullptr;
}

// The browser still shows the child that left: the element is sent again without it.
void WContainerWidget::childRemoved(WObject* child) {
  scheduleRender();
  WInteractWidget::childRemoved(child);
}

void WContainerWidget::renderElement(RenderContext& context) {
  openElement(context, "div");
  context.html += '>';
  for (WWidget* child : renderedChildren()) context.placeChild(child);
  context.html += "</div>";
}

} // namespace Wt
