/*
 * A single-line text input. Setters store the text or echo mode and schedule a render, a posted
 * value replaces the text without one, and renderElement writes an input whose value attribute
 * carries the text only in normal echo mode.
 */
#include <Wt/WLineEdit.h>

#include "core/Html.h"
#include "widgets/RenderContext.h"
#include "widgets/WidgetAccess.h"

namespace Wt {

WLineEdit::WLineEdit(WContainerWidget* parent) : WFormWidget(parent) {}

WLineEdit::WLineEdit(const WString& content, WContainerWidget* parent)
  : WFormWidget(parent), text_(content) {}

void WLineEdit::setEchoMode(EchoMode echoMode) {
  if (echoMode_ == echoMode) return;
  echoMode_ = echoMode;
  scheduleRender();
}

void WLineEdit::setText(const WString& text) {
  text_ = text;
  scheduleRender();
}

bool WidgetAccess::setFormData(WLineEdit& edit, const std::string& value) {
  // No render is scheduled, because the browser already shows this text.
  edit.text_ = WString::fromUTF8(value);
  return true;
}

void WLineEdit::renderElement(RenderContext& context) {
  openElement(context, "input");
  std::string& out = context.html;
  out += echoMode_ == Password ? " type=\"password\"" : " type=\"text\"";
  // A password never travels back to the browser.
  if (echoMode_ == Normal && !text_.empty()) {
    out += " value=\"";
    appendEscapedHtml(out, text_.toUTF8());
    out += '"';
  }
  out += " data-wt-form>";
}

} // namespace Wt
