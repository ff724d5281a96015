// Request header fields as the toolkit keeps them, and looking one up.
#pragma once

#include <Wt/WEnvironment.h>

#include "core/Text.h"

#include <string>
#include <string_view>

namespace Wt {

// Name and value of each field, in the order they came.
using HeaderList = WEnvironment::Headers;

// The value of the first field of that name (case-insensitive), or "".
inline std::string headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [fieldName, value] : headers)
    if (equalsIgnoringCase(fieldName, name)) return value;
  return {};
}

} // namespace Wt
