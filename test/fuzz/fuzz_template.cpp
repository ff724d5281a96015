// Template expansion on arbitrary template text, as it comes from a message
// file. The handler writes a fixed text for every placeholder and checks what
// the parser hands it.
#include "widgets/TemplateParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_template: broken invariant: %s\n", what);
    std::abort();
  }
}

class CheckingHandler : public Wt::TemplateHandler {
public:
  explicit CheckingHandler(std::string_view text) : text_(text) {}

  void variable(std::string_view name, std::string& out) override {
    checkName(name);
    ++placeholders;
    out += "[var]";
  }

  void function(std::string_view name, const std::vector<std::string>& args,
                std::string& out) override {
    checkName(name);
    for (const std::string& arg : args) {
      require(!arg.empty(), "empty function argument");
      for (char c : arg) require(!isBlank(c), "blank inside a function argument");
      require(arg.find('}') == std::string::npos, "argument runs past the closing brace");
    }
    ++placeholders;
    out += "[fn]";
  }

  int placeholders = 0;

private:
  // Names are views into the template text, trimmed, and never cross the closing brace.
  void checkName(std::string_view name) {
    if (!name.empty()) {
      require(name.data() >= text_.data() &&
                  name.data() + name.size() <= text_.data() + text_.size(),
              "name is not a view into the template text");
      require(!isBlank(name.front()) && !isBlank(name.back()), "name is not trimmed");
    }
    require(name.find('}') == std::string_view::npos, "name runs past the closing brace");
  }

  std::string_view text_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckingHandler handler(text);
  std::string out = "prefix:";
  Wt::expandTemplate(text, out, handler);

  require(out.compare(0, 7, "prefix:") == 0, "expansion did not append");
  // Every byte of the text is copied, dropped as markup or replaced: the
  // output never grows by more than the placeholders' fixed texts.
  require(out.size() <= 7 + size + 5 * static_cast<std::size_t>(handler.placeholders),
          "expansion is longer than its parts");
  if (text.find('$') == std::string_view::npos) {
    require(out.compare(7, std::string::npos, text) == 0, "text without '$' is not copied as is");
    require(handler.placeholders == 0, "placeholder without '$'");
  }
  return 0;
}
