// WComboBox: a select element with a list of texts and one current item.
#pragma once

#include <Wt/WFormWidget.h>

#include <vector>

namespace Wt {

class WComboBox : public WFormWidget {
public:
  explicit WComboBox(WContainerWidget* parent = nullptr);

  // Appends an item; the first item added to a box without a current item becomes current.
  void addItem(const WString& text);
  int count() const { return static_cast<int>(items_.size()); }

  // The current position, -1 for none.
  int currentIndex() const { return currentIndex_; }
  void setCurrentIndex(int index);
  WString itemText(int index) const;
  WString currentText() const;

  void refresh() override;

protected:
  void renderElement(RenderContext& context) override;

private:
  friend class WidgetAccess;

  std::vector<WString> items_;
  int currentIndex_ = -1;
};

} // namespace Wt
