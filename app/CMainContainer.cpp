/*
 * Builds the page's top container, which labels itself and creates the one template widget as its
 * child.
 */
#include "CMainContainer.h"

#include "CDerived.h"

CMainContainer::CMainContainer(Wt::WContainerWidget* parent)
  : Wt::WContainerWidget(parent), m_derived(nullptr) {
  setAttributeValue("alt", Wt::WString("MainContainer"));
  m_derived = new CDerived(this);
}

CMainContainer::~CMainContainer() {}
