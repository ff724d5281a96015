// Header lists with quality values (RFC 9110, 12.4.2), as Accept-Language
// and Accept-Encoding write them: "en-US, it;q=0.4, *;q=0".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace Wt {

struct QualityItem {
  std::string_view value;  // as written, without its parameters
  int quality = 1000;      // in thousandths: "q=0.5" is 500, no q is 1000
};

// The non-empty elements of list, in order. nullopt when an element has no
// value, a parameter without "=", or a q-value other than "0" or "1" with up
// to three decimals (at most 1).
std::optional<std::vector<QualityItem>> parseQualityList(std::string_view list);

} // namespace Wt
