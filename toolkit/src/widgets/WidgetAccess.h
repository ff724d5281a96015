// What only the toolkit's renderer and update handling ask of a widget.
#pragma once

#include <Wt/WFormWidget.h>
#include <Wt/WWidget.h>

#include <string>
#include <vector>

namespace Wt {

class RenderContext;
class WComboBox;
class WLineEdit;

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
  // The widgets whose elements may sit inside this one's, in the order they
  // became children. The same for every kind of widget: a container shows all
  // of its children, a template owns exactly the widgets bound to it, and a
  // child that a widget's markup does not place leaves the page when it renders.
  static std::vector<WWidget*> renderedChildren(const WObject& object) {
    std::vector<WWidget*> widgets;
    for (WObject* child : object.children())
      if (auto* widget = dynamic_cast<WWidget*>(child)) widgets.push_back(widget);
    return widgets;
  }

  // Takes the value the browser posted for the widget; false when the value
  // is refused as one no browser would send.
  static bool setFormData(WFormWidget& widget, const std::string& value);
  static bool setFormData(WComboBox& box, const std::string& value);
  static bool setFormData(WLineEdit& edit, const std::string& value);
  // The signal for a reported DOM event, or null when none is connected.
  static EventSignal<>* eventSignal(WFormWidget& widget, const std::string& domEvent) {
    if (widget.changed_ && domEvent == widget.changed_->domEvent()) return widget.changed_.get();
    return nullptr;
  }
};

} // namespace Wt
