/*
 * Writes the shared opening of an element: the tag, id, style classes, attributes and the events
 * the element reports. The tag is left open so each widget's renderElement can add its own
 * attributes and close it. Adding a style class schedules a render, while queued JavaScript only
 * accumulates.
 */
#include <Wt/WWebWidget.h>

#include "core/Html.h"
#include "widgets/RenderContext.h"

#include <algorithm>

namespace Wt {

WWebWidget::WWebWidget(WContainerWidget* parent) : WWidget(parent) {}

void WWebWidget::addStyleClass(const WString& styleClass, bool) {
  // Duplicates are ignored, so the class order is the order of first addition.
  if (hasStyleClass(styleClass)) return;
  styleClasses_.push_back(styleClass.toUTF8());
  scheduleRender();
}

bool WWebWidget::hasStyleClass(const WString& styleClass) const {
  std::string name = styleClass.toUTF8();
  return std::find(styleClasses_.begin(), styleClasses_.end(), name) != styleClasses_.end();
}

void WWebWidget::doJavaScript(const std::string& javaScript) { javaScript_ += javaScript; }

void WWebWidget::openElement(RenderContext& context, const char* tag) const {
  std::string& out = context.html;
  out += '<';
  out += tag;
  out += " id=\"";
  out += id();
  out += '"';
  if (!styleClasses_.empty()) {
    out += " class=\"";
    for (std::size_t i = 0; i < styleClasses_.size(); ++i) {
      if (i) out += ' ';
      appendEscapedHtml(out, styleClasses_[i]);
    }
    out += '"';
  }
  for (const auto& [name, value] : attributes_) {
    out += ' ';
    appendEscapedHtml(out, name);
    out += "=\"";
    appendEscapedHtml(out, value.toUTF8());
    out += '"';
  }
  // Events are space-separated, so {"change", "input"} gives data-wt-on="change input".
  std::vector<std::string> events = reportedEvents();
  if (!events.empty()) {
    out += " data-wt-on=\"";
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i) out += ' ';
      out += events[i];
    }
    out += '"';
  }
}

} // namespace Wt
