#include <Wt/WComboBox.h>

#include "core/Html.h"
#include "widgets/RenderContext.h"
#include "widgets/WidgetAccess.h"

#include <charconv>

namespace Wt {

WComboBox::WComboBox(WContainerWidget* parent) : WFormWidget(parent) {}

void WComboBox::addItem(const WString& text) {
  items_.push_back(text);
  if (currentIndex_ == -1) currentIndex_ = 0;
  scheduleRender();
}

void WComboBox::setCurrentIndex(int index) {
  if (index == currentIndex_) return;
  currentIndex_ = index;
  scheduleRender();
}

WString WComboBox::itemText(int index) const {
  return index >= 0 && index < count() ? items_[index] : WString();
}

WString WComboBox::currentText() const { return itemText(currentIndex_); }

void WComboBox::refresh() {
  // Items may be message keys: write the list anew in the current locale.
  scheduleRender();
}

bool WidgetAccess::setFormData(WComboBox& box, const std::string& value) {
  // The browser posts the selected option's position, "" for none.
  if (value.empty()) {
    box.currentIndex_ = -1;
    return true;
  }
  int index = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
  // Not a position, or one the list does not have, which no browser sends:
  // keep the selection. The update that carried it logs the refusal.
  if (error != std::errc() || end != value.data() + value.size() || index < 0 ||
      index >= box.count())
    return false;
  box.currentIndex_ = index;
  return true;
}

void WComboBox::renderElement(RenderContext& context) {
  openElement(context, "select");
  std::string& out = context.html;
  out += " data-wt-form>";
  for (int i = 0; i < count(); ++i) {
    out += "<option value=\"";
    out += std::to_string(i);
    out += i == currentIndex_ ? "\" selected>" : "\">";
    appendEscapedHtml(out, items_[i].toUTF8());
    out += "</option>";
  }
  out += "</select>";
}

} // namespace Wt
