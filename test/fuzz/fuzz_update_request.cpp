// Update requests on arbitrary POST bodies: the form decoding, the update
// decoding on top of it, then the decoded update applied to a small page and
// the page written out again.
#include "core/ApplicationAccess.h"
#include "core/Log.h"
#include "web/FormEncoding.h"
#include "web/PageComposer.h"
#include "web/UpdateRequest.h"

#include <Wt/WApplication.h>
#include <Wt/WComboBox.h>
#include <Wt/WContainerWidget.h>
#include <Wt/WLineEdit.h>

#include <cctype>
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
    std::fprintf(stderr, "fuzz_update_request: broken invariant: %s\n", what);
    std::abort();
  }
}

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

// What is parsed once reads back the same after encoding it again.
void checkFormDecoding(std::string_view body) {
  std::optional<Wt::web::FormFields> fields = Wt::web::parseUrlEncoded(body);
  if (!fields) return;
  std::string encoded;
  for (const auto& [name, value] : *fields) {
    if (!encoded.empty()) encoded += '&';
    encoded += percentEncode(name) + "=" + percentEncode(value);
  }
  std::optional<Wt::web::FormFields> again = Wt::web::parseUrlEncoded(encoded);
  require(again.has_value(), "encoded fields do not parse");
  require(*again == *fields, "encoded fields read back differently");
}

// A log line carries outside input only once it is escaped: then the input
// can neither end the line nor close the quoted message early.
void checkLogEscape(std::string_view text) {
  std::string escaped = Wt::log::escape(text);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    auto byte = static_cast<unsigned char>(escaped[i]);
    require(byte >= 0x20 && byte != 0x7f, "escaped log text holds a control character");
    if (escaped[i] == '\\') {
      require(i + 1 < escaped.size(), "escaped log text ends in a lone backslash");
      ++i;  // the escaped character
    } else {
      require(escaped[i] != '"', "escaped log text holds a bare quote");
    }
  }
}

// The value attribute of the page's one <input>, un-escaped; nullopt when it has none.
std::optional<std::string> renderedValue(const std::string& html) {
  std::size_t input = html.find("<input ");
  require(input != std::string::npos, "the line edit is not on the page");
  std::size_t tagEnd = html.find('>', input);
  require(tagEnd != std::string::npos, "the line edit's tag is not closed");
  std::size_t start = html.find(" value=\"", input);
  if (start == std::string::npos || start > tagEnd) return std::nullopt;
  start += 8;
  std::size_t end = html.find('"', start);
  require(end != std::string::npos, "value attribute is not closed");
  std::string_view raw(html.data() + start, end - start);
  require(raw.find('<') == std::string_view::npos && raw.find('>') == std::string_view::npos,
          "value attribute holds a bare angle bracket");
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      value += raw[i];
      continue;
    }
    std::size_t semicolon = raw.find(';', i);
    require(semicolon != std::string_view::npos, "unterminated character reference");
    std::string_view entity = raw.substr(i, semicolon - i + 1);
    if (entity == "&amp;") value += '&';
    else if (entity == "&lt;") value += '<';
    else if (entity == "&gt;") value += '>';
    else if (entity == "&quot;") value += '"';
    else if (entity == "&#39;") value += '\'';
    else require(false, "unknown character reference in a value attribute");
    i = semicolon;
  }
  return value;
}

// The decoded update applied to a page with the application's two form
// widgets: a combo box (w1) and a line edit that shows its text (w2).
void applyToPage(const Wt::web::UpdateRequest& update) {
  Wt::WApplication app{Wt::WEnvironment()};
  Wt::ApplicationBinding binding(&app);
  auto* combo = new Wt::WComboBox(app.root());
  combo->addItem(Wt::WString::fromUTF8("it"));
  combo->addItem(Wt::WString::fromUTF8("en"));
  auto* line = new Wt::WLineEdit(app.root());
  int changes = 0;
  combo->changed().connect([&changes] { ++changes; });
  Wt::web::renderFirstPage(app);

  Wt::web::applyUpdate(app, update);
  require(combo->currentIndex() >= -1 && combo->currentIndex() < combo->count(),
          "combo box selection names no item");
  require(changes <= static_cast<int>(update.events.size()), "more changes than events");
  Wt::web::renderUpdate(app);

  Wt::web::FirstPage page = Wt::web::renderFirstPage(app);
  std::optional<std::string> shown = renderedValue(page.html);
  require(shown.value_or(std::string()) == line->text().toUTF8(),
          "line edit does not show its text");
}

void checkUpdateDecoding(std::string_view body) {
  std::string error;
  std::optional<Wt::web::UpdateRequest> update = Wt::web::decodeUpdate(body, &error);
  if (!update) {
    require(!error.empty(), "refused update without a reason");
    return;
  }
  require(update->page >= 1 && update->sequence >= 1, "page or sequence below 1");
  for (const auto& [id, value] : update->values) {
    require(!id.empty(), "value for an empty widget id");
    checkLogEscape(id);
  }
  for (const auto& [id, event] : update->events) {
    require(!id.empty() && !event.empty(), "event with an empty widget id or name");
    require(id.find('.') == std::string::npos, "event widget id holds a dot");
    checkLogEscape(id);
    checkLogEscape(event);
  }
  applyToPage(*update);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // applyUpdate logs every refused field; the fuzzer's output is for findings.
  Wt::log::setFile("/dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  checkFormDecoding(body);
  checkUpdateDecoding(body);
  return 0;
}
