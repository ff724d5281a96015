// WWidget: the base of everything shown on the page.
#pragma once

#include <Wt/WObject.h>
#include <Wt/WString.h>

#include <map>
#include <string>

namespace Wt {

class WContainerWidget;
class RenderContext;

class WWidget : public WObject {
public:
  ~WWidget() override;

  // The element id, stable for the widget's life.
  const std::string& id() const;

  // One value per name: a later call replaces it, an equal value changes nothing.
  virtual void setAttributeValue(const std::string& name, const WString& value);
  WString attributeValue(const std::string& name) const;

  // Adds a style class once. A widget already on the page is sent whole again
  // with the new class, so force changes nothing: it is kept for callers that pass it.
  virtual void addStyleClass(const WString& styleClass, bool force = false) = 0;
  void addStyleClass(const char* styleClass, bool force = false);
  virtual bool hasStyleClass(const WString& styleClass) const = 0;

  // Queues JavaScript that runs after the page update of the widget's next render.
  virtual void doJavaScript(const std::string& javaScript) = 0;

  // Re-reads whatever the widget shows that depends on the locale; passed on to children.
  virtual void refresh();

  static WString tr(const std::string& key);

protected:
  explicit WWidget(WContainerWidget* parent = nullptr);

  void scheduleRender() { needsRender_ = true; }
  virtual void renderElement(RenderContext& context) = 0;

private:
  friend class WidgetAccess;
  friend class WWebWidget;

  std::map<std::string, WString> attributes_;
  std::string javaScript_;
  mutable std::string id_;
  bool needsRender_ = true;
  bool onPage_ = false;
};

} // namespace Wt
