/*
 * Builds JSON text by string concatenation. jsonString quotes and escapes one string. JsonObject
 * keeps an open "{..." buffer that each adder extends through field, and str closes a copy with
 * '}', so fields can still be added afterwards.
 */
#include "web/Json.h"

#include "core/Hex.h"

namespace Wt::web {

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '/':
      // Only a '/' right after '<' is escaped, so "</script>" becomes "<\/script>" and cannot
      // close an enclosing script element.
      out += (i > 0 && text[i - 1] == '<') ? "\\/" : "/";
      break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        appendHexByte(out, c);
      } else if (c == 0xe2 && i + 2 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                  static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
        out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
        i += 2;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
  return out;
}

namespace {

// Appends "[a,b,...]", each element written by write.
template <class T, class Write>
void appendArray(std::string& out, const std::vector<T>& values, Write write) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += write(values[i]);
  }
  out += ']';
}

} // namespace

std::string& JsonObject::field(std::string_view name) {
  // text_ is just "{" until the first field, so a size above one means a comma must come first.
  // Names are not checked, so a repeated name is written twice.
  if (text_.size() > 1) text_ += ',';
  text_ += jsonString(name);
  text_ += ':';
  return text_;
}

JsonObject& JsonObject::string(std::string_view name, std::string_view value) {
  field(name) += jsonString(value);
  return *this;
}

JsonObject& JsonObject::number(std::string_view name, long value) {
  field(name) += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view name, bool value) {
  field(name) += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::strings(std::string_view name, const std::vector<std::string>& values) {
  appendArray(field(name), values, [](const std::string& value) { return jsonString(value); });
  return *this;
}

JsonObject& JsonObject::objects(std::string_view name, const std::vector<JsonObject>& values) {
  appendArray(field(name), values, [](const JsonObject& value) { return value.str(); });
  return *this;
}

} // namespace Wt::web
