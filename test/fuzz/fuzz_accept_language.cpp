// Locale negotiation on arbitrary Accept-Language headers: whatever the
// header, a chosen locale is a well-formed tag written in the header, because
// it becomes part of a message file's name.
#include "core/LocaleNegotiation.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_accept_language: broken invariant: %s\n", what);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);

  std::optional<std::string> locale = Wt::negotiateLocale(header);
  if (locale && !locale->empty()) {
    require(Wt::isWellFormedLanguageTag(*locale), "chosen locale is not a well-formed tag");
    require(header.find(*locale) != std::string_view::npos, "chosen locale is not in the header");
    require(locale->find('/') == std::string::npos && locale->find('.') == std::string::npos,
            "chosen locale could name another file");
  }

  // A lone well-formed tag is its own answer.
  if (Wt::isWellFormedLanguageTag(header)) {
    require(locale && *locale == header, "a lone well-formed tag is not chosen");
  }
  return 0;
}
