// WTemplate: XHTML text with placeholders for bound widgets and template functions.
#pragma once

#include <Wt/WInteractWidget.h>

#include <boost/function.hpp>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Wt {

enum TextFormat { XHTMLText = 0 };

class WTemplate : public WInteractWidget {
public:
  typedef boost::function<bool(WTemplate*, const std::vector<WString>&, std::ostream&)> Function;

  struct Functions {
    // ${tr:key a b}: the message key with "{1}", "{2}", ... replaced by a, b, ...
    static bool tr(WTemplate* t, const std::vector<WString>& args, std::ostream& result);
  };

  explicit WTemplate(WContainerWidget* parent = nullptr);
  ~WTemplate() override;

  void setTemplateText(const WString& text, TextFormat textFormat = XHTMLText);
  const WString& templateText() const { return text_; }

  void addFunction(const std::string& name, const Function& function);

  // Takes ownership of widget and shows it where the text names varName. A
  // widget has one name: binding it under another moves it there. The widget
  // bound under varName before is deleted; a null widget only does that.
  void bindWidget(const std::string& varName, WWidget* widget);
  WWidget* resolveWidget(const std::string& varName) const;

  void refresh() override;

protected:
  void renderElement(RenderContext& context) override;
  void childRemoved(WObject* child) override;

private:
  struct Binding {
    std::string name;
    WWidget* widget;
    // The same object seen as a WObject, taken while it was whole: a child
    // that is being deleted is compared through this alone.
    const WObject* node;
  };

  WString text_;
  std::map<std::string, Function> functions_;
  std::vector<Binding> bound_;  // in order of binding; one per widget
};

} // namespace Wt
