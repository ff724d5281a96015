// Walking the widget tree under a root, for the renderer and for updates.
#pragma once

#include <Wt/WWidget.h>

#include <string>

namespace Wt {

// Visits every widget under object (itself included) in tree order.
template <class Visit>
void forEachWidget(WObject* object, Visit&& visit) {
  if (auto* widget = dynamic_cast<WWidget*>(object)) visit(*widget);
  for (WObject* child : object->children()) forEachWidget(child, visit);
}

// The widget with that element id under root (itself included), or null.
inline WWidget* findWidget(WWidget* root, const std::string& id) {
  WWidget* found = nullptr;
  forEachWidget(root, [&](WWidget& widget) {
    if (!found && widget.id() == id) found = &widget;
  });
  return found;
}

} // namespace Wt
