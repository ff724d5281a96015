// Escaping text for HTML content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace Wt {

// Escapes &, <, >, " and ' so text can stand in content or a quoted attribute.
std::string escapeHtml(std::string_view text);
void appendEscapedHtml(std::string& out, std::string_view text);

} // namespace Wt
