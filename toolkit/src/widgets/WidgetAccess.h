// What only the toolkit's renderer and update handling ask of a widget.
#pragma once

#include <Wt/WFormWidget.h>
#include <Wt/WWidget.h>

#include <string>
#include <vector>

namespace Wt {

class RenderContext;

class WidgetAccess {
public:
  // True when the widget must be sent whole at the next render.
  static bool needsRender(const WWidget& widget) { return widget.needsRender_; }
  // True when the browser holds the widget's element.
  static bool isOnPage(const WWidget& widget) { return widget.onPage_; }
  // Writes the widget's element, placing children through context.
  static void render(WWidget& widget, RenderContext& context);
  // Records that the widget's element has left the page with its parent's markup.
  static void leavePage(WWidget& widget);
  // Hands the queued JavaScript to the caller and empties the queue.
  static std::string takeJavaScript(WWidget& widget) {
    std::string result;
    result.swap(widget.javaScript_);
    return result;
  }
  // The widgets whose elements sit inside this one's, in order.
  static std::vector<WWidget*> renderedChildren(const WWidget& widget) {
    return widget.renderedChildren();
  }

  // Takes the value the browser posted for the widget; false when the value
  // is refused as one no browser would send.
  static bool setFormData(WFormWidget& widget, const std::string& value) {
    return widget.setFormData(value);
  }
  // The signal for a reported DOM event, or null when none is connected.
  static EventSignal<>* eventSignal(WFormWidget& widget, const std::string& domEvent) {
    if (widget.changed_ && domEvent == widget.changed_->domEvent()) return widget.changed_.get();
    return nullptr;
  }
};

} // namespace Wt
