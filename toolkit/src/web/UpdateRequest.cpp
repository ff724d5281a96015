#include "web/UpdateRequest.h"

#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>
#include <Wt/WFormWidget.h>

#include "core/Log.h"
#include "web/FormEncoding.h"
#include "widgets/WidgetAccess.h"
#include "widgets/WidgetTree.h"

#include <charconv>
#include <set>

namespace Wt::web {

namespace {

std::optional<long> parseCounter(const std::string& text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

} // namespace

std::optional<UpdateRequest> decodeUpdate(std::string_view body, std::string* error) {
  std::optional<FormFields> fields = parseUrlEncoded(body);
  if (!fields) {
    *error = "malformed form encoding";
    return std::nullopt;
  }
  UpdateRequest request;
  bool hasPage = false, hasSequence = false;
  for (auto& [name, value] : *fields) {
    if (name == "page" || name == "seq") {
      std::optional<long> number = parseCounter(value);
      if (!number) {
        *error = "bad " + name + " number";
        return std::nullopt;
      }
      (name == "page" ? request.page : request.sequence) = *number;
      (name == "page" ? hasPage : hasSequence) = true;
    } else if (name.size() > 2 && name.compare(0, 2, "v.") == 0) {
      request.values.emplace_back(name.substr(2), std::move(value));
    } else if (name == "e") {
      std::size_t dot = value.find('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == value.size()) {
        *error = "bad event";
        return std::nullopt;
      }
      request.events.emplace_back(value.substr(0, dot), value.substr(dot + 1));
    } else {
      *error = "unknown field";
      return std::nullopt;
    }
  }
  if (!hasPage || !hasSequence) {
    *error = "page or sequence number missing";
    return std::nullopt;
  }
  return request;
}

void applyUpdate(WApplication& app, const UpdateRequest& request) {
  std::set<std::string> refused;
  for (const auto& [id, value] : request.values) {
    auto* widget = dynamic_cast<WFormWidget*>(findWidget(app.root(), id));
    if (!widget) {
      log::secure("Wt: update names no form widget " + log::escape(id) + "; value ignored");
      continue;
    }
    if (!WidgetAccess::setFormData(*widget, value)) refused.insert(id);
  }
  for (const auto& [id, domEvent] : request.events) {
    // An event about a value that was refused would act on the old one.
    if (refused.count(id)) {
      log::secure("Wt: dropped the " + log::escape(domEvent) + " event of " + log::escape(id) +
                  ", whose value was refused");
      continue;
    }
    auto* widget = dynamic_cast<WFormWidget*>(findWidget(app.root(), id));
    EventSignal<>* signal = widget ? WidgetAccess::eventSignal(*widget, domEvent) : nullptr;
    if (!signal) {
      log::secure("Wt: update raises unknown event " + log::escape(id) + "." +
                  log::escape(domEvent) + "; ignored");
      continue;
    }
    signal->emit();
  }
}

} // namespace Wt::web
