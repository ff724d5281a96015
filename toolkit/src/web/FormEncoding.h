// application/x-www-form-urlencoded bodies and query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Wt::web {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The fields in order; nullopt for a malformed percent-escape.
std::optional<FormFields> parseUrlEncoded(std::string_view text);

// The first value of name, or "".
std::string fieldValue(const FormFields& fields, std::string_view name);

// Percent-decodes text ('+' as a blank when plusIsSpace); nullopt when malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

} // namespace Wt::web
