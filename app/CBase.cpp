#include "CBase.h"

#include "CWebApp.h"

#include <Wt/WComboBox.h>

#include <memory>
#include <string>

CBase::CBase(Wt::WContainerWidget* parent) : Wt::WTemplate(parent), m_combo(nullptr) {
  addFunction("tr", &Wt::WTemplate::Functions::tr);
  setAttributeValue("alt", Wt::WString("BaseWidget"));
  // Held until the template owns it, so a failure on the way frees it.
  std::unique_ptr<Wt::WComboBox> combo(new Wt::WComboBox(nullptr));
  m_combo = combo.get();
  m_combo->addStyleClass("myclass");
  m_combo->addItem(Wt::WString("it"));
  m_combo->addItem(Wt::WString("en"));
  bindWidget("langs", combo.release());
  m_combo->changed().connect(this, &CBase::onLangChanged);
}

CBase::~CBase() {}

void CBase::onLangChanged() {
  CWebApp* app = dynamic_cast<CWebApp*>(Wt::WApplication::instance());
  if (!app) return;
  int index = m_combo->currentIndex();
  // A position that names no item can only come from a forged request.
  if (index < 0 || index >= m_combo->count()) return;
  app->setLocale(m_combo->itemText(index).toUTF8());
}

void CBase::refresh() {
  Wt::WTemplate::refresh();
  doJavaScript(std::string("m_init();"));
}
