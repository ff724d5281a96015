/*
 * Decodes a form-encoded update body, checks its sequence number against the session's next
 * number, and applies it to the application's widgets. decodeUpdate refuses the whole body on any
 * malformed or unknown field. checkSequence is a separate step the caller takes before applying.
 * applyUpdate sets every value before raising any event, and logs whatever it skipped in a single
 * line.
 */
#include "web/UpdateRequest.h"

#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>
#include <Wt/WFormWidget.h>

#include "core/Log.h"
#include "web/FormEncoding.h"
#include "widgets/WidgetAccess.h"
#include "widgets/WidgetTree.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

namespace Wt::web {

namespace {

// Digits only, from 1 up to what the type holds: no sign, and no wrap-around.
template <class Number>
std::optional<Number> parseCounter(const std::string& text) {
  // Rejects empty text and any leading sign or whitespace before from_chars sees it.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // end must reach the end of the text, so "12a" fails. Leading zeros pass, so "007" gives 7. Zero
  // fails, as does anything above Number's maximum, such as 2^63 for a 64-bit long.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > static_cast<std::uint64_t>(std::numeric_limits<Number>::max()))
    return std::nullopt;
  return static_cast<Number>(value);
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
    // A repeated page or seq field is accepted, and the last one wins.
    if (name == "page" || name == "seq") {
      bool parsed = false;
      if (name == "page") {
        std::optional<long> number = parseCounter<long>(value);
        if ((parsed = number.has_value())) request.page = *number;
      } else {
        std::optional<Sequence> number = parseCounter<Sequence>(value);
        if ((parsed = number.has_value())) request.sequence = *number;
      }
      if (!parsed) {
        *error = "bad " + name + " number";
        return std::nullopt;
      }
      (name == "page" ? hasPage : hasSequence) = true;
    } else if (name.size() > 2 && name.compare(0, 2, "v.") == 0) {
      // The prefix is cut off, so v.w5=1 gives the pair w5 and 1. A bare "v." fails the length
      // test and is refused as an unknown field.
      request.values.emplace_back(name.substr(2), std::move(value));
    } else if (name == "e") {
      // Split at the first dot: "w5.change" gives w5 and change, and "a.b.c" gives a and b.c.
      // "w5." and ".change" are refused.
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

SequenceCheck checkSequence(Sequence sequence, Sequence next) {
  // With next at 5: 3 is Stale, 5 is Accept, 1004 (a gap of 999) is Accept, and 1005 (a gap of
  // 1000) is Ahead.
  if (sequence < next) return SequenceCheck::Stale;
  // No sum that could wrap: the gap is measured from below, and the last
  // number is never taken, so that the one after it always exists.
  if (sequence - next >= kMaxSequenceGap || sequence == std::numeric_limits<Sequence>::max())
    return SequenceCheck::Ahead;
  return SequenceCheck::Accept;
}

void applyUpdate(WApplication& app, const UpdateRequest& request) {
  // A request may hold any number of bad items: the log gets one line for
  // it, with counts, however many there are.
  std::size_t unknownWidgets = 0, refusedValues = 0, droppedEvents = 0, unknownEvents = 0;
  // The ids whose value was refused; their events are skipped below.
  std::set<std::string> refused;
  for (const auto& [id, value] : request.values) {
    // A widget that is missing or is not a form widget gives null and is only counted.
    auto* widget = dynamic_cast<WFormWidget*>(findWidget(app.root(), id));
    if (!widget) {
      ++unknownWidgets;
      continue;
    }
    if (!WidgetAccess::setFormData(*widget, value)) {
      ++refusedValues;
      refused.insert(id);
    }
  }
  for (const auto& [id, domEvent] : request.events) {
    // An event about a value that was refused would act on the old one.
    if (refused.count(id)) {
      ++droppedEvents;
      continue;
    }
    // Looked up again for each event, since an event need not come with a value, and the handlers
    // of earlier events have run by then.
    auto* widget = dynamic_cast<WFormWidget*>(findWidget(app.root(), id));
    EventSignal<>* signal = widget ? WidgetAccess::eventSignal(*widget, domEvent) : nullptr;
    if (!signal) {
      ++unknownEvents;
      continue;
    }
    // Signals are raised in the order the request lists the events.
    signal->emit();
  }
  // A request that skipped nothing logs nothing.
  if (unknownWidgets + refusedValues + droppedEvents + unknownEvents == 0) return;
  std::string counts;
  auto count = [&counts](std::size_t n, const char* what) {
    if (n == 0) return;
    counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  count(unknownWidgets, "value(s) for no form widget of the page");
  count(refusedValues, "value(s) the widget refused");
  count(droppedEvents, "event(s) of a refused value");
  count(unknownEvents, "unknown event(s)");
  // Example: 2 values for unknown widgets and 1 refused value, among 5 values and no events, give
  // "2 value(s) for no form widget of the page, 1 value(s) the widget refused (of 5 value(s) and 0
  // event(s))".
  log::secure("Wt: update partly ignored: " + counts + " (of " +
              std::to_string(request.values.size()) + " value(s) and " +
              std::to_string(request.events.size()) + " event(s))");
}

} // namespace Wt::web
