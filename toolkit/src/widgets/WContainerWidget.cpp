/*
 * A container's element is a div holding its widget children in child order. Each child is placed
 * through the render context, so an unchanged child on the page becomes a keep placeholder. Adding
 * or removing a child schedules the div to be written again.
 */
#include <Wt/WContainerWidget.h>

#include "widgets/RenderContext.h"
#include "widgets/WidgetAccess.h"

namespace Wt {

WContainerWidget::WContainerWidget(WContainerWidget* parent) : WInteractWidget(parent) {}

void WContainerWidget::addWidget(WWidget* widget) {
  addChild(widget);
  scheduleRender();
}

// Counts only widget children, which is the same list renderElement places.
int WContainerWidget::count() const { return static_cast<int>(WidgetAccess::renderedChildren(*this).size()); }

WWidget* WContainerWidget::widget(int index) const {
  std::vector<WWidget*> widgets = WidgetAccess::renderedChildren(*this);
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
  for (WWidget* child : WidgetAccess::renderedChildren(*this)) context.placeChild(child);
  context.html += "</div>";
}

} // namespace Wt
