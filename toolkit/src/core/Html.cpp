/*
 * Replaces the five characters HTML gives meaning to with entity references, byte by byte;
 * escapeHtml reserves the input's size and fills it through appendEscapedHtml.
 */
#include "core/Html.h"

namespace Wt {

void appendEscapedHtml(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c;
    }
  }
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscapedHtml(out, text);
  return out;
}

} // namespace Wt
