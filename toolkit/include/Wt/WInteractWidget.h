// WInteractWidget: a web widget that can raise events.
#pragma once

#include <Wt/WWebWidget.h>

namespace Wt {

class WInteractWidget : public WWebWidget {
protected:
  explicit WInteractWidget(WContainerWidget* parent = nullptr) : WWebWidget(parent) {}
};

} // namespace Wt
