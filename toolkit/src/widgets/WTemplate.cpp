#include <Wt/WTemplate.h>

#include "core/Html.h"
#include "widgets/RenderContext.h"
#include "widgets/TemplateParser.h"

#include <memory>
#include <sstream>

namespace Wt {

WTemplate::WTemplate(WContainerWidget* parent) : WInteractWidget(parent) {}

WTemplate::~WTemplate() = default;

bool WTemplate::Functions::tr(WTemplate*, const std::vector<WString>& args,
                              std::ostream& result) {
  if (args.empty()) return false;
  WString message = WString::tr(args[0].toUTF8());
  for (std::size_t i = 1; i < args.size(); ++i) message.arg(args[i]);
  result << message.toUTF8();
  return true;
}

void WTemplate::setTemplateText(const WString& text, TextFormat) {
  text_ = text;
  scheduleRender();
}

void WTemplate::addFunction(const std::string& name, const Function& function) {
  functions_[name] = function;
}

void WTemplate::bindWidget(const std::string& varName, WWidget* widget) {
  // The template owns widget from the call on, also when the call fails.
  std::unique_ptr<WWidget> owned(widget);
  for (auto& binding : bound_) {
    if (binding.first != varName) continue;
    if (binding.second != widget) {
      if (widget) addChild(widget);
      delete binding.second;
      binding.second = owned.release();
    }
    owned.release();
    scheduleRender();
    return;
  }
  if (!widget) return;
  bound_.emplace_back(varName, widget);
  try {
    addChild(widget);
  } catch (...) {
    bound_.pop_back();
    throw;
  }
  owned.release();
  scheduleRender();
}

WWidget* WTemplate::resolveWidget(const std::string& varName) const {
  for (const auto& [name, widget] : bound_)
    if (name == varName) return widget;
  return nullptr;
}

void WTemplate::refresh() {
  if (text_.refresh()) scheduleRender();
  for (const auto& binding : bound_) binding.second->refresh();
}

std::vector<WWidget*> WTemplate::renderedChildren() const {
  std::vector<WWidget*> widgets;
  for (const auto& binding : bound_) widgets.push_back(binding.second);
  return widgets;
}

namespace {

class Expansion : public TemplateHandler {
public:
  Expansion(WTemplate& owner, RenderContext& context,
            const std::map<std::string, WTemplate::Function>& functions)
    : owner_(owner), context_(context), functions_(functions) {}

  void variable(std::string_view name, std::string& out) override {
    if (WWidget* widget = owner_.resolveWidget(std::string(name))) {
      context_.placeChild(widget);
    } else {
      out += "??";
      appendEscapedHtml(out, name);
      out += "??";
    }
  }

  void function(std::string_view name, const std::vector<std::string>& args,
                std::string& out) override {
    auto it = functions_.find(std::string(name));
    if (it != functions_.end()) {
      std::vector<WString> values(args.begin(), args.end());
      std::ostringstream result;
      if (it->second(&owner_, values, result)) {
        out += result.str();
        return;
      }
    }
    out += "??";
    appendEscapedHtml(out, name);
    out += "??";
  }

private:
  WTemplate& owner_;
  RenderContext& context_;
  const std::map<std::string, WTemplate::Function>& functions_;
};

} // namespace

void WTemplate::renderElement(RenderContext& context) {
  openElement(context, "div");
  context.html += '>';
  Expansion expansion(*this, context, functions_);
  expandTemplate(text_.toUTF8(), context.html, expansion);
  context.html += "</div>";
}

} // namespace Wt
