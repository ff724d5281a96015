// An update from the page: the form values, then the events, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Wt {
class WApplication;
}

namespace Wt::web {

// Update numbers: the page numbers its updates 1, 2, 3... and the session
// keeps the lowest one still unused.
using Sequence = std::uint64_t;

struct UpdateRequest {
  long page = 0;
  Sequence sequence = 0;
  std::vector<std::pair<std::string, std::string>> values;  // widget id -> value
  std::vector<std::pair<std::string, std::string>> events;  // widget id -> DOM event
};

// Decodes "page=1&seq=2&v.w5=1&e=w5.change"; nullopt with *error set when
// the body is malformed.
std::optional<UpdateRequest> decodeUpdate(std::string_view body, std::string* error);

// Whether an update numbered sequence may be applied when next is the lowest
// number still unused. A number already seen is stale or replayed; one far
// ahead is none the page can have sent, since it sends one update at a time
// and only those lost on the way leave a gap.
enum class SequenceCheck { Accept, Stale, Ahead };
inline constexpr Sequence kMaxSequenceGap = 1000;
SequenceCheck checkSequence(Sequence sequence, Sequence next);

// Applies every value first, then raises each event's signal. Values and
// events for widgets or events the page does not have, refused values and
// the events of widgets whose value was refused are skipped, and counted in
// one log line.
void applyUpdate(WApplication& app, const UpdateRequest& request);

} // namespace Wt::web
