#pragma once

#include <Wt/WContainerWidget.h>

class CDerived;

// The page's top container, holding the one template widget.
class CMainContainer : public Wt::WContainerWidget {
public:
  explicit CMainContainer(Wt::WContainerWidget* parent);
  ~CMainContainer() override;

private:
  CDerived* m_derived;
};
