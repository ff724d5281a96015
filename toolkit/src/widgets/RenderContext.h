// What a widget writes its markup into, and how it places its children.
#pragma once

#include <string>
#include <vector>

namespace Wt {

class WWidget;

class RenderContext {
public:
  std::string html;

  // Writes child whole when it is new or changed; otherwise a placeholder that
  // the browser fills with the element it already has.
  void placeChild(WWidget* child);

  // Used by WWidget::render: which children the element being written placed.
  std::vector<WWidget*> placed;
};

} // namespace Wt
