// Choosing the session's locale from the browser's Accept-Language header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Wt {

// A language tag we accept: subtags of 1 to 8 letters or digits joined by "-".
// Only such a tag may become part of a message file's name.
bool isWellFormedLanguageTag(std::string_view tag);

// The tag of highest quality, as written; of equals the first; no quality
// counts as 1; entries of quality 0 are refused. "" for an empty header.
// nullopt when the header cannot be parsed or its winning tag is not well formed.
std::optional<std::string> negotiateLocale(std::string_view acceptLanguage);

} // namespace Wt
