#pragma once

#include <Wt/WTemplate.h>

namespace Wt {
class WComboBox;
}

// The template layer that offers the language choice and has the page
// function m_init run after every refresh.
class CBase : public Wt::WTemplate {
public:
  explicit CBase(Wt::WContainerWidget* parent);
  ~CBase() override;

  void refresh() override;

  void onLangChanged();

private:
  Wt::WComboBox* m_combo;
};
