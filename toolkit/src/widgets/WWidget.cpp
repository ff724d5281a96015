/*
 * Holds widget state and rendering bookkeeping: ids are assigned lazily and attribute changes
 * schedule a render. WidgetAccess::render writes an element while tracking which children its
 * markup placed. A child placed unchanged and already on the page is written as a keep
 * placeholder. A child the new markup omits is marked off the page with its subtree, so its next
 * placement writes it in full.
 */
#include <Wt/WWidget.h>

#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>

#include "core/ApplicationAccess.h"
#include "widgets/RenderContext.h"
#include "widgets/WidgetAccess.h"

#include <algorithm>

namespace Wt {

namespace {
// Widgets made outside any application (in tests) still need unique ids.
thread_local unsigned detachedWidgetCount = 0;
} // namespace

WWidget::WWidget(WContainerWidget* parent) {
  if (parent) parent->addWidget(this);
}

WWidget::~WWidget() = default;

const std::string& WWidget::id() const {
  // The id is fixed at first use. It comes from the application when one is current, otherwise
  // from a per-thread counter giving "o0", "o1" and so on.
  if (id_.empty()) {
    WApplication* app = WApplication::instance();
    id_ = app ? ApplicationAccess::newWidgetId(*app) : "o" + std::to_string(detachedWidgetCount++);
  }
  return id_;
}

void WWidget::setAttributeValue(const std::string& name, const WString& value) {
  auto it = attributes_.find(name);
  if (it != attributes_.end() && it->second == value) return;
  attributes_[name] = value;
  scheduleRender();
}

WString WWidget::attributeValue(const std::string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? WString() : it->second;
}

void WWidget::addStyleClass(const char* styleClass, bool force) {
  addStyleClass(WString(styleClass), force);
}

void WWidget::refresh() {
  for (WObject* child : children())
    if (auto* widget = dynamic_cast<WWidget*>(child)) widget->refresh();
}

WString WWidget::tr(const std::string& key) { return WString::tr(key); }

void WidgetAccess::render(WWidget& widget, RenderContext& context) {
  std::vector<WWidget*> outerPlaced;
  // The outer element's placed list is set aside so this element's list starts empty. Nested
  // renders do the same, and the swap back restores the outer list.
  outerPlaced.swap(context.placed);
  widget.renderElement(context);
  // Children that the new markup no longer holds leave the page with the old one.
  for (WWidget* child : renderedChildren(widget))
    if (std::find(context.placed.begin(), context.placed.end(), child) == context.placed.end())
      leavePage(*child);
  context.placed.swap(outerPlaced);
  widget.needsRender_ = false;
  widget.onPage_ = true;
}

void WidgetAccess::leavePage(WWidget& widget) {
  widget.onPage_ = false;
  for (WWidget* child : renderedChildren(widget)) leavePage(*child);
}

void RenderContext::placeChild(WWidget* child) {
  placed.push_back(child);
  if (WidgetAccess::needsRender(*child) || !WidgetAccess::isOnPage(*child)) {
    WidgetAccess::render(*child, *this);
  } else {
    html += "<span data-wt-keep=\"";
    html += child->id();
    html += "\"></span>";
  }
}

} // namespace Wt
