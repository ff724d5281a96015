// Expanding a template text: ${name} places a variable, ${fn:a b} calls a
// template function with blank-separated arguments, $$ writes one "$".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Wt {

class TemplateHandler {
public:
  virtual ~TemplateHandler() = default;
  virtual void variable(std::string_view name, std::string& out) = 0;
  virtual void function(std::string_view name, const std::vector<std::string>& args,
                        std::string& out) = 0;
};

// Appends the expansion of text to out, calling handler for each placeholder.
void expandTemplate(std::string_view text, std::string& out, TemplateHandler& handler);

} // namespace Wt
