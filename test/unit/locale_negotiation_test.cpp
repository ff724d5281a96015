// Choosing the locale from Accept-Language.
#include <Wt/WApplication.h>

#include "core/LocaleNegotiation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Each case pairs a raw header with the expected result: an empty optional means the header is
// rejected, while an empty string means it was accepted but no locale was chosen.
TEST(LocaleNegotiation, Headers) {
  // The empty optional marks a rejected header, which the test keeps apart from the empty string.
  const std::optional<std::string> unparsable;
  // The cases show several rules. The highest q wins, and on a tie the earlier entry wins. A tag
  // keeps its case. Empty list entries are skipped, and q=0 drops an entry. A bad tag rejects the
  // header only when it would have been chosen, so "../x;q=0.1, de;q=0.2" still gives "de".
  struct Case { std::string header; std::optional<std::string> locale; } cases[] = {
    {"", ""},
    {"it;q=0.4, en", "en"},
    {"it, en", "it"},
    {"en-US, en;q=0.8", "en-US"},
    {"EN-us", "EN-us"},
    {"fr;q=0.5, de;q=0.5", "fr"},
    {"fr;q=0.5 , de;q=0.9,", "de"},
    {" ,, nl ,", "nl"},
    {"en;q=1.000", "en"},
    {"en;q=0, de;q=0.001", "de"},
    {"en;q=0", ""},
    {"en;Q=0.3;level=1, it;q=0.2", "en"},
    {"en;q=1.5", unparsable},
    {"en;q=abc", unparsable},
    {"en;q=0.1234", unparsable},
    {";q=0.5", unparsable},
    {"en;garbage", unparsable},
    {"*", unparsable},
    {"../../etc/passwd", unparsable},
    {"..", unparsable},
    {"en/../../x", unparsable},
    {"en\n-x", unparsable},
    {std::string("e\0n", 3), unparsable},
    {"abcdefghi", unparsable},
    {"en-", unparsable},
    {"de;q=0.1, ../x;q=0.2", unparsable},
    {"../x;q=0.1, de;q=0.2", "de"},
    {std::string(100000, 'a'), unparsable},
    {"en, " + std::string(100000, ','), "en"},
  };
  // The failure message cuts the header to 40 characters so the 100000-character cases don't flood
  // the output.
  for (const Case& c : cases)
    EXPECT_EQ(Wt::negotiateLocale(c.header), c.locale) << c.header.substr(0, 40);
}

TEST(LocaleNegotiation, ApplicationStartsInTheBrowsersLocaleOrEmptyWithAnErrorLine) {
  struct Case { const char* header; const char* locale; bool logged; } cases[] = {
    {nullptr, "", false},
    {"en-US, en;q=0.8", "en-US", false},
    {"../../etc/passwd", "", true},
  };
  for (const Case& c : cases) {
    Wt::WEnvironment::Headers headers;
    // A null header means no Accept-Language header is added at all, which is the case the first
    // row tests.
    if (c.header) headers.emplace_back("Accept-Language", c.header);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around construction because the application negotiates its locale there
    // and logs a rejected header as an error line.
    Wt::WApplication app{Wt::WEnvironment(headers)};
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.locale(), c.locale);
    // Only the rejected header may write an "[error]" line; a missing header or a valid one stays
    // silent.
    EXPECT_EQ(log.find("[error]") != std::string::npos, c.logged) << log;
  }
}

} // namespace
