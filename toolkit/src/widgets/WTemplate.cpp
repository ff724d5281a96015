#include <Wt/WTemplate.h>

#include "core/Html.h"
#include "widgets/RenderContext.h"
#include "widgets/TemplateParser.h"

#include <algorithm>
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
  auto named = [&] {
    return std::find_if(bound_.begin(), bound_.end(),
                        [&](const Binding& binding) { return binding.name == varName; });
  };
  // A null widget unbinds the name and deletes its widget once the binding is gone; an unknown
  // name changes nothing.
  if (!widget) {
    auto it = named();
    if (it == bound_.end()) return;
    std::unique_ptr<WWidget> previous(it->widget);
    bound_.erase(it);
    scheduleRender();
    return;
  }
  // The template owns widget from the call on, also when the call fails.
  std::unique_ptr<WWidget> owned(widget);
  // Adopted first: its former parent hears of the move, and should a later step
  // throw, deleting it here tells this template too.
  addChild(widget);
  auto it = named();
  // Binding the same widget to the same name again only schedules a render.
  if (it != bound_.end() && it->widget == widget) {
    owned.release();
    scheduleRender();
    return;
  }
  // A widget holds at most one name, so a binding it had under another name is dropped.
  std::erase_if(bound_, [&](const Binding& binding) { return binding.widget == widget; });
  std::unique_ptr<WWidget> previous;
  it = named();
  if (it != bound_.end()) {
    // The widget displaced from this name is deleted when previous goes out of scope, after the
    // new binding is in place.
    previous.reset(it->widget);
    *it = Binding{varName, widget, widget};
  } else {
    bound_.push_back(Binding{varName, widget, widget});
  }
  owned.release();
  scheduleRender();
}

void WTemplate::childRemoved(WObject* child) {
  if (std::erase_if(bound_, [&](const Binding& binding) { return binding.node == child; }))
    scheduleRender();
  WInteractWidget::childRemoved(child);
}

WWidget* WTemplate::resolveWidget(const std::string& varName) const {
  for (const Binding& binding : bound_)
    if (binding.name == varName) return binding.widget;
  return nullptr;
}

void WTemplate::refresh() {
  if (text_.refresh()) scheduleRender();
  // By index: a refresh that deletes a bound widget also drops its binding.
  for (std::size_t i = 0; i < bound_.size(); ++i) bound_[i].widget->refresh();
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
