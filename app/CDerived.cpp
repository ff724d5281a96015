#include "CDerived.h"

#include <Wt/WLineEdit.h>

#include <memory>

CDerived::CDerived(Wt::WContainerWidget* parent) : CBase(parent), m_line(nullptr) {
  setTemplateText(Wt::WString::tr("MyTemplate"), Wt::XHTMLText);
  setAttributeValue("alt", Wt::WString("DerivedWidget"));
  // Held until the template owns it, so a failure on the way frees it.
  std::unique_ptr<Wt::WLineEdit> line(new Wt::WLineEdit(nullptr));
  m_line = line.get();
  m_line->setEchoMode(Wt::WLineEdit::Password);
  bindWidget("line", line.release());
}

CDerived::~CDerived() {}
