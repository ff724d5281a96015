// An update from the page: the form values, then the events, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Wt {
class WApplication;
}

namespace Wt::web {

struct UpdateRequest {
  long page = 0;
  long sequence = 0;
  std::vector<std::pair<std::string, std::string>> values;  // widget id -> value
  std::vector<std::pair<std::string, std::string>> events;  // widget id -> DOM event
};

// Decodes "page=1&seq=2&v.w5=1&e=w5.change"; nullopt with *error set when
// the body is malformed.
std::optional<UpdateRequest> decodeUpdate(std::string_view body, std::string* error);

// Applies every value first, then raises each event's signal. Values and
// events for widgets or events the page does not have, refused values and
// the events of widgets whose value was refused are logged and skipped.
void applyUpdate(WApplication& app, const UpdateRequest& request);

} // namespace Wt::web
