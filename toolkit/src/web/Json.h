// Writing JSON: string literals and objects, safe also inside an inline <script>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Wt::web {

// A quoted JSON string. "</" and the JavaScript line separators are escaped
// too, so the result may stand inside a <script> element.
std::string jsonString(std::string_view text);

// A JSON object written field by field, in the order the fields are added.
class JsonObject {
public:
  JsonObject& string(std::string_view name, std::string_view value);
  JsonObject& number(std::string_view name, long value);
  JsonObject& boolean(std::string_view name, bool value);
  JsonObject& strings(std::string_view name, const std::vector<std::string>& values);
  JsonObject& objects(std::string_view name, const std::vector<JsonObject>& values);

  std::string str() const { return text_ + '}'; }

private:
  // Starts a field: the separator, then the quoted name and the colon.
  std::string& field(std::string_view name);

  std::string text_ = "{";
};

} // namespace Wt::web
