// What travels between the page and the server: script URLs, JSON strings,
// form encoding and update requests.
#include "web/FormEncoding.h"
#include "web/Json.h"
#include "web/PageComposer.h"
#include "web/UpdateRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(ScriptUrls, ResolvedAgainstTheDeploymentPath) {
  // A relative URL is resolved against the directory of the deployment path, so "/app/main" turns
  // "Resources/init.js" into "/app/Resources/init.js"; ".." never climbs above the root.
  struct Case { const char* url; const char* deployment; const char* expected; } cases[] = {
    {"../Resources/init.js", "/", "/Resources/init.js"},
    {"../../Resources/init.js", "/", "/Resources/init.js"},
    {"Resources/init.js", "/", "/Resources/init.js"},
    {"./a/./b/../init.js", "/", "/a/init.js"},
    {"../Resources/init.js", "/app/main", "/Resources/init.js"},
    {"Resources/init.js", "/app/main", "/app/Resources/init.js"},
    {"/abs/x.js", "/app/main", "/abs/x.js"},
    {"https://example.org/x.js", "/", "https://example.org/x.js"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Wt::web::resolveScriptUrl(c.url, c.deployment), c.expected) << c.url;
}

TEST(JsonStrings, EscapedForJsonAndForAnInlineScript) {
  EXPECT_EQ(Wt::web::jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  // A slash after "<" is escaped so the text cannot close a surrounding script element.
  EXPECT_EQ(Wt::web::jsonString("</script>"), "\"<\\/script>\"");
  EXPECT_EQ(Wt::web::jsonString("x\xe2\x80\xa8y"), "\"x\\u2028y\"");
  // Other multi-byte UTF-8 and a lone slash pass through unchanged.
  EXPECT_EQ(Wt::web::jsonString("caf\xc3\xa9 / ok"), "\"caf\xc3\xa9 / ok\"");
}

TEST(FormEncoding, FieldsInOrderAndMalformedEscapesRefused) {
  // Pairs keep their order and duplicates; "&&" adds no field, a name without "=" gets an empty
  // value, and "+" becomes a space.
  auto fields = Wt::web::parseUrlEncoded("a=1&b=x+y%21&&c&a=2");
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (Wt::web::FormFields{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"a", "2"}}));
  EXPECT_EQ(Wt::web::fieldValue(*fields, "a"), "1");
  // A "%" needs two hex digits after it, in a name as in a value, or the whole body is refused.
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "%g0=1"})
    EXPECT_FALSE(Wt::web::parseUrlEncoded(bad)) << bad;
}

TEST(UpdateRequests, Decoding) {
  std::string error;
  // Each "v.<id>" field carries a widget value and each "e=<id>.<event>" field an event; repeated
  // events stay separate.
  auto request = Wt::web::decodeUpdate("page=2&seq=7&v.w3=1&v.w4=p%26w&e=w3.change&e=w3.change", &error);
  ASSERT_TRUE(request) << error;
  EXPECT_EQ(request->page, 2);
  EXPECT_EQ(request->sequence, 7u);
  EXPECT_EQ(request->values, (std::vector<std::pair<std::string, std::string>>{{"w3", "1"}, {"w4", "p&w"}}));
  EXPECT_EQ(request->events, (std::vector<std::pair<std::string, std::string>>{{"w3", "change"}, {"w3", "change"}}));

  // These are refused: a missing or non-numeric page or seq, seq zero or negative, an event
  // without an id or a dot, an unknown field, or a bad escape; each must leave a message in error.
  for (const char* bad : {"seq=1", "page=1", "page=x&seq=1", "page=1&seq=0", "page=1&seq=-3",
                          "page=1&seq=1&e=w3", "page=1&seq=1&e=.change", "page=1&seq=1&other=1",
                          "page=1&seq=1&v.w3=%"}) {
    EXPECT_FALSE(Wt::web::decodeUpdate(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(UpdateRequests, NumbersAreBoundedAndNeverWrap) {
  std::string error;
  // The largest numbers each field holds are read as they are...
  auto largest = Wt::web::decodeUpdate("page=9223372036854775807&seq=18446744073709551615", &error);
  ASSERT_TRUE(largest) << error;
  EXPECT_EQ(largest->page, std::numeric_limits<long>::max());
  EXPECT_EQ(largest->sequence, std::numeric_limits<std::uint64_t>::max());
  // ...one past them, a sign or a blank is malformed.
  for (const char* bad : {"page=1&seq=18446744073709551616", "page=9223372036854775808&seq=1",
                          "page=1&seq=%2B1", "page=+1&seq=1", "page=1&seq=%201", "page=1&seq="}) {
    EXPECT_FALSE(Wt::web::decodeUpdate(bad, &error)) << bad;
  }
}

TEST(UpdateRequests, SequenceCheck) {
  using Wt::web::SequenceCheck;
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t sequence, next;
    SequenceCheck expected;
  };
  // A sequence is accepted from next up to next + kMaxSequenceGap - 1; below next it is stale,
  // beyond that it is ahead. The maximum is ahead even when next equals it, since accepting it
  // would leave next no successor.
  const Case cases[] = {
      {1, 1, SequenceCheck::Accept},
      {5, 2, SequenceCheck::Accept},  // updates lost on the way leave a gap
      {1, 2, SequenceCheck::Stale},
      {4, 5, SequenceCheck::Stale},
      {1 + Wt::web::kMaxSequenceGap - 1, 1, SequenceCheck::Accept},
      {1 + Wt::web::kMaxSequenceGap, 1, SequenceCheck::Ahead},
      // A replay attack's numbers: none of them may move the counter.
      {9223372036854775807u, 1, SequenceCheck::Ahead},
      {top, 1, SequenceCheck::Ahead},
      {top, top, SequenceCheck::Ahead},  // would leave no number for the next one
      {top - 1, top, SequenceCheck::Stale},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Wt::web::checkSequence(c.sequence, c.next), c.expected) << c.sequence << " at " << c.next;
}

} // namespace
