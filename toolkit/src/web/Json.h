// Writing JSON string literals, safe also inside an inline <script>.
#pragma once

#include <string>
#include <string_view>

namespace Wt::web {

// A quoted JSON string. "</" and the JavaScript line separators are escaped
// too, so the result may stand inside a <script> element.
std::string jsonString(std::string_view text);

} // namespace Wt::web
