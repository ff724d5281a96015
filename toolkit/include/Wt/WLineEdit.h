// WLineEdit: a one-line text input, optionally masked.
#pragma once

#include <Wt/WFormWidget.h>

namespace Wt {

// A line edit reports its value through the changed() event it inherits from WFormWidget.
class WLineEdit : public WFormWidget {
public:
  // Password masks the typed characters and Normal shows them.
  enum EchoMode { Normal = 0, Password = 1 };

  explicit WLineEdit(WContainerWidget* parent = nullptr);
  explicit WLineEdit(const WString& content, WContainerWidget* parent = nullptr);

  void setEchoMode(EchoMode echoMode);
  EchoMode echoMode() const { return echoMode_; }

  const WString& text() const { return text_; }
  void setText(const WString& text);

protected:
  void renderElement(RenderContext& context) override;

private:
  friend class WidgetAccess;

  WString text_;
  // A new edit shows its text plainly until setEchoMode is called.
  EchoMode echoMode_ = Normal;
};

} // namespace Wt
