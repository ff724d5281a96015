// The pure pieces of the HTTP layer: request targets, content negotiation,
// content types, dates and access log lines.
#include "http/AccessLog.h"
#include "http/Compression.h"
#include "http/Framing.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"
#include "http/RequestTarget.h"
#include "http/Server.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace Wt::http {
namespace {

// A test name made of the target itself: "/%2e%2e/x" reads Pct2ePct2e_x.
std::string targetName(std::string_view target) {
  // Every output character is a letter, a digit or one of the spelled-out words, which gtest
  // accepts in test names; for example "/a b" becomes "_aX20b".
  static const char* hex = "0123456789abcdef";
  std::string name;
  for (unsigned char c : target) {
    if (std::isalnum(c)) name += static_cast<char>(c);
    else if (c == '/') name += '_';
    else if (c == '.') name += "Dot";
    else if (c == '%') name += "Pct";
    else if (c == '\\') name += "Backslash";
    else if (c == '?') name += "Query";
    else name += std::string("X") + hex[c >> 4] + hex[c & 0xf];
  }
  // gtest does not accept an empty name, so the empty target is named "Empty".
  return name.empty() ? "Empty" : name;
}

// The path is expected percent-decoded and the query exactly as sent.
struct AcceptedTarget {
  std::string_view target, path, query;
};

class RequestTargetAccepted : public ::testing::TestWithParam<AcceptedTarget> {};

TEST_P(RequestTargetAccepted, DecodesPathAndKeepsQueryRaw) {
  const AcceptedTarget& c = GetParam();
  std::string reason;
  // reason is written only when the target is refused; it appears in the failure message.
  auto parsed = parseRequestTarget(c.target, reason);
  ASSERT_TRUE(parsed) << c.target << ": " << reason;
  EXPECT_EQ(parsed->path, c.path);
  EXPECT_EQ(parsed->query, c.query);
}

// Each entry must give a different targetName, because gtest refuses two tests with the same name.
const AcceptedTarget acceptedTargets[] = {
    {"/", "/", ""},
    {"/a/b.js", "/a/b.js", ""},
    {"/a%20b/c+d?x=%20&y=1", "/a b/c+d", "x=%20&y=1"},
    {"/dir/?", "/dir/", ""},
    {"/a?b?c", "/a", "b?c"},
    {"/%7euser/%C3%A9t%C3%A9", "/~user/\xC3\xA9t\xC3\xA9", ""},
    {"/x/...", "/x/...", ""},  // three dots is a name, not a dot segment
    {"/.hidden", "/.hidden", ""},
    {"/a?../../etc", "/a", "../../etc"},  // the query never names a file
};

// Names each instance after its target, so a failure shows which target it was.
INSTANTIATE_TEST_SUITE_P(Targets, RequestTargetAccepted, ::testing::ValuesIn(acceptedTargets),
                         [](const auto& testCase) { return targetName(testCase.param.target); });

// Every way of writing a step out of the document root, and every malformed
// form; the server and the browser-level suites send a few of these whole.
class RequestTargetRefused : public ::testing::TestWithParam<std::string_view> {};

TEST_P(RequestTargetRefused, WithAReason) {
  std::string reason;
  // parseRequestTarget returns something testable as bool; false means refused.
  EXPECT_FALSE(parseRequestTarget(GetParam(), reason)) << "accepted: " << GetParam();
  // Every refusal must say why, since the caller reports that reason.
  EXPECT_FALSE(reason.empty());
}

// The entry with an embedded NUL is given an explicit length of 4, because a string_view built
// from a plain literal would end at the NUL.
const std::string_view refusedTargets[] = {
    "", "relative", "http://host/x", "*",
    // dot segments
    "/..", "/../etc/passwd", "/../secret.txt", "/../CMakeLists.txt", "/a/../../etc/passwd", "/./a", "/a/.",
    "/../../../../etc/passwd", "/Resources/../../CMakeLists.txt", "/./outside.txt",
    "/up/root/../secret.txt",
    // dot segments and separators, percent-encoded
    "/%2e%2e/etc/passwd", "/%2E%2e/x", "/.%2e/x", "/%2e/x", "/%2E%2E/CMakeLists.txt",
    "/%2e%2e/%2e%2e/CMakeLists.txt", "/%2e%2e/secret.txt", "/%2e%2e%2fsecret.txt",
    "/%2e%2e%2fetc%2fpasswd", "/a%2Fb", "/a%2fb", "/sub/..%2F..%2Fsecret.txt",
    "/sub%2F..%2F..%2Fsecret.txt", "/Resources/%2e%2e%2f%2e%2e%2fCMakeLists.txt", "/up/x%2f..",
    // backslashes, plain and encoded
    "/..%5c..%5cetc", "/a\\b", "/\\..\\x", "/..%5csecret.txt", "/sub\\..\\..\\secret.txt",
    "/Resources/..%5c..%5cCMakeLists.txt", "/Resources/..\\..\\CMakeLists.txt",
    // control characters and bad escapes
    "/a%00b", std::string_view("/a\0b", 4), "/a%0d%0aX: y", "/a\x01", "/secret.txt%00.html",
    "/%", "/%2", "/%zz", "/a%g0", "/a%0", "/bad%zzencoding",
};

INSTANTIATE_TEST_SUITE_P(Targets, RequestTargetRefused, ::testing::ValuesIn(refusedTargets),
                         [](const auto& testCase) { return targetName(testCase.param); });

// The cases cover a case-insensitive name, the x-gzip alias, q=0 as a refusal that beats "*", a
// small nonzero q that still accepts, and "gzipped", which must not match as a prefix.
TEST(ContentCodingTest, GzipAcceptance) {
  struct Case {
    std::string_view acceptEncoding;
    bool gzip;
  };
  // Only gzip matters here; accepting deflate or br alone gives false.
  const Case cases[] = {
      {"", false},
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"deflate, GZIP;q=0.5", true},
      {"x-gzip", true},
      {"identity", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000, *", false},  // the explicit refusal wins over "*"
      {"*", true},
      {"*;q=0", false},
      {"br;q=1.0, gzip;q=0.001", true},
      {"gzipped", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acceptsGzip(c.acceptEncoding), c.gzip) << c.acceptEncoding;
}

// The extension is matched case-insensitively (".CSS"), only in the last path segment
// ("/dir.js/file"), and only the final one counts (".tar.gz" is unknown).
TEST(MimeTypesTest, TypeByExtensionAndCompressibility) {
  struct Case {
    std::string_view path, type;
    bool compressible;
  };
  const Case cases[] = {
      {"/a/app.js", "application/javascript", true},
      {"/style.CSS", "text/css", true},
      {"/index.html", "text/html; charset=utf-8", true},
      {"/data.json", "application/json", true},
      {"/notes.txt", "text/plain; charset=utf-8", true},
      {"/feed.xml", "application/xml", true},
      {"/logo.svg", "image/svg+xml", true},
      {"/logo.png", "image/png", false},
      {"/photo.jpg", "image/jpeg", false},
      {"/anim.gif", "image/gif", false},
      {"/favicon.ico", "image/x-icon", false},
      {"/f.woff", "font/woff", false},
      {"/f.woff2", "font/woff2", false},
      {"/archive.tar.gz", "application/octet-stream", false},
      {"/no-extension", "application/octet-stream", false},
      {"/dir.js/file", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mimeTypeForPath(c.path), c.type) << c.path;
    // Compressibility is judged from the type string mimeTypeForPath gives, not from the path.
    EXPECT_EQ(isCompressible(mimeTypeForPath(c.path)), c.compressible) << c.path;
  }
}

TEST(HttpDateTest, FormatsAndReadsImfFixdate) {
  // 784111777 seconds since the epoch is the instant that this string formats to, so the formatter
  // and the parser are checked against each other.
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<std::time_t>(784111777));
  for (std::time_t t : {std::time_t(0), std::time_t(1700000000), std::time_t(2000000000)})
    EXPECT_EQ(parseHttpDate(formatHttpDate(t)), t);
  // Only the IMF-fixdate form in GMT is read; the RFC 850 and asctime forms, a misspelled month
  // and a UTC zone all give nothing.
  for (auto bad : {"", "yesterday", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                   "Sun, 06 Nox 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC"})
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
}

// The time stamp is only checked for its brackets; the request line is quoted after it, followed
// by the status and the body size.
TEST(AccessLogTest, CommonLogFormatLineWithEscapedRequestLine) {
  AccessLogEntry entry{"127.0.0.1", "GET /a?q=1 HTTP/1.1", 200, 1234};
  std::string line = formatAccessLogLine(entry, 1700000000);
  EXPECT_TRUE(line.starts_with("127.0.0.1 - - [")) << line;
  EXPECT_TRUE(line.ends_with("] \"GET /a?q=1 HTTP/1.1\" 200 1234")) << line;

  // Quotes and backslashes get a backslash, and control bytes become \x with two lowercase hex
  // digits, so a logged request line cannot break a line or inject terminal codes.
  entry.requestLine = "GET /\"x\\y\n\x1b[31m HTTP/1.1";
  // A body of 0 bytes is logged as "-".
  entry.bodyBytes = 0;
  line = formatAccessLogLine(entry, 1700000000);
  EXPECT_TRUE(line.ends_with("\"GET /\\\"x\\\\y\\x0a\\x1b[31m HTTP/1.1\" 200 -")) << line;

  // An empty request line is logged as "-", for example a request refused before its line could be
  // read.
  entry.requestLine.clear();
  entry.status = 400;
  EXPECT_TRUE(formatAccessLogLine(entry, 1700000000).ends_with("] \"-\" 400 -"));
}

// A parameter is redacted only when its name decodes once to exactly "wtd"; its value becomes "-".
// "WT%44" differs in case, "wt%2564" decodes to "wt%64", and bad escapes are not decoded at all,
// so all of these stay as sent.
TEST(AccessLogTest, SecretQueryParametersAreRedacted) {
  const std::vector<std::string> secret{"wtd"};
  struct Case { const char* line; const char* expected; } cases[] = {
    {"GET /?wtd=abc&request=script HTTP/1.1", "GET /?wtd=-&request=script HTTP/1.1"},
    {"POST /?request=update&wtd=abc HTTP/1.1", "POST /?request=update&wtd=- HTTP/1.1"},
    {"GET /?xwtd=abc&wtd HTTP/1.1", "GET /?xwtd=abc&wtd HTTP/1.1"},
    {"GET /Resources/init.js HTTP/1.1", "GET /Resources/init.js HTTP/1.1"},
    {"GET /?wtd=abc", "GET /?wtd=-"},
    // However the name is spelled, the query parser reads it as the session id.
    {"GET /?wt%64=abc&request=script HTTP/1.1", "GET /?wt%64=-&request=script HTTP/1.1"},
    {"GET /?%77%74%64=abc HTTP/1.1", "GET /?%77%74%64=- HTTP/1.1"},
    {"GET /?request=update&WT%44=abc&wt%2564=abc HTTP/1.1",
     "GET /?request=update&WT%44=abc&wt%2564=abc HTTP/1.1"},
    {"GET /?wt%6=abc&wt%=abc HTTP/1.1", "GET /?wt%6=abc&wt%=abc HTTP/1.1"},
    {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redactQueryParameters(c.line, secret), c.expected) << c.line;
}

// The header of a request as Beast's parser reads it.
boost::beast::http::request_header<> parsedHeader(const std::string& raw) {
  // empty_body means any body is ignored; only the header is wanted.
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser;
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(raw), ec);
  // need_more is accepted because a header that announces a body leaves the parser waiting for
  // bytes that raw does not contain.
  EXPECT_TRUE(!ec || ec == boost::beast::http::error::need_more) << raw << ": " << ec.message();
  EXPECT_TRUE(parser.is_header_done()) << raw;
  return parser.get().base();
}

// A non-empty answer from framingError means the request is refused: Transfer-Encoding must end in
// chunked and needs HTTP/1.1, and Host must appear exactly once, with no space, slash or user
// part.
TEST(FramingTest, BodyLengthAndHostAsHttp11Requires) {
  struct Case {
    std::string head;
    bool refused;
  };
  // Several Transfer-Encoding headers are read as one list, so gzip followed by chunked in two
  // lines is accepted.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: example.org\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", false},
      {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n", false},
      {"GET / HTTP/1.1\r\nHost:\r\n", false},  // empty, as for a target without authority
      {"GET / HTTP/1.0\r\n", false},             // HTTP/1.0 may leave Host out
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n", false},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, CHUNKED\r\n", false},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", false},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n", false},
      // The body's end cannot be known: a smuggled second request hides there.
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n", true},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n", true},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n", true},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: \r\n", true},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", true},
      {"GET / HTTP/1.1\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n", true},
      {"GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a b\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n", true},
      {"GET / HTTP/1.1\r\nHost: user@a\r\n", true},
  };
  for (const Case& c : cases) {
    // Adds the blank line that ends a header, which the cases leave out.
    std::string why = framingError(parsedHeader(c.head + "\r\n"));
    EXPECT_EQ(!why.empty(), c.refused) << c.head << why;
  }
}

// leadingEmptyLines counts the bytes of complete CRLF or LF lines before the request line; a
// trailing lone "\r" is not counted yet, and a space stops the count.
TEST(FramingTest, EmptyLinesBeforeTheRequestLine) {
  struct Case {
    std::string_view received;
    std::size_t skipped;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n", 0},
      {"\r\nGET /", 2},
      {"\r\n\n\r\nGET /", 5},
      {"\r\n\r", 2},  // the rest may be the start of another empty line
      {"\r\n", 2},
      {"", 0},
      {" \r\nGET", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(leadingEmptyLines(c.received), c.skipped) << c.received;
}

// With two headers that differ only in case, the first one wins ("X-a" gives "1"); a missing
// header gives an empty string.
TEST(RequestTest, HeaderLookupIgnoresCase) {
  Request request;
  request.headers = {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_EQ(request.header("content-type"), "text/plain");
  EXPECT_EQ(request.header("X-a"), "1");
  EXPECT_EQ(request.header("Missing"), "");
}

} // namespace
} // namespace Wt::http
