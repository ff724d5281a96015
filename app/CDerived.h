#pragma once

#include "CBase.h"

namespace Wt {
class WLineEdit;
}

// The template text from the message "MyTemplate", with a password field.
class CDerived : public CBase {
public:
  explicit CDerived(Wt::WContainerWidget* parent);
  ~CDerived() override;

private:
  Wt::WLineEdit* m_line;
};
