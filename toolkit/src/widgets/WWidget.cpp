#include <Wt/WWidget.h>

#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>

#include "widgets/RenderContext.h"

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
  if (id_.empty()) {
    WApplication* app = WApplication::instance();
    id_ = app ? app->newWidgetId() : "o" + std::to_string(detachedWidgetCount++);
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

void WWidget::render(RenderContext& context) {
  std::vector<WWidget*> outerPlaced;
  outerPlaced.swap(context.placed);
  renderElement(context);
  // Children that the new markup no longer holds leave the page with the old one.
  for (WWidget* child : renderedChildren())
    if (std::find(context.placed.begin(), context.placed.end(), child) == context.placed.end())
      child->leavePage();
  context.placed.swap(outerPlaced);
  needsRender_ = false;
  onPage_ = true;
}

void WWidget::leavePage() {
  onPage_ = false;
  for (WWidget* child : renderedChildren()) child->leavePage();
}

std::string WWidget::takeJavaScript() {
  std::string result;
  result.swap(javaScript_);
  return result;
}

std::vector<WWidget*> WWidget::renderedChildren() const { return {}; }

void RenderContext::placeChild(WWidget* child) {
  placed.push_back(child);
  if (child->needsRender() || !child->isOnPage()) {
    child->render(*this);
  } else {
    html += "<span data-wt-keep=\"";
    html += child->id();
    html += "\"></span>";
  }
}

} // namespace Wt
