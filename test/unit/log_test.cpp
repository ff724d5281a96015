// The log: one line per entry, whatever the message holds.
#include "core/Log.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Redirects stderr, runs write, and returns exactly what it printed, since the log writes its
// entries to stderr.
std::string captured(const std::function<void()>& write) {
  ::testing::internal::CaptureStderr();
  write();
  return ::testing::internal::GetCapturedStderr();
}

TEST(Log, LineFormatWithAndWithoutSession) {
  std::string outside = captured([] { Wt::log::info("WServer/wthttp: fatal: "); });
  // The expected line holds a timestamp with a three-letter month and milliseconds, then a number,
  // "[-]" when no session is active, the level, and the message in quotes. Text that reads like a
  // level inside the message leaves the level as info.
  EXPECT_TRUE(std::regex_match(outside, std::regex(
      R"(\[\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \d+ \[-\] \[info\] "WServer/wthttp: fatal: "\n)")))
      << outside;

  std::string inside = captured([] {
    Wt::log::SessionScope scope("/ 0123abcd");
    Wt::log::secure("Wt: refused");
  });
  EXPECT_NE(inside.find(" [/ 0123abcd] [secure] \"Wt: refused\"\n"), std::string::npos) << inside;
  std::string after = captured([] { Wt::log::warning("x"); });
  EXPECT_NE(after.find(" [-] [warning] \"x\"\n"), std::string::npos) << after;
}

TEST(Log, OutsideInputCannotBreakOrForgeALine) {
  // The string holds a quote, a backslash, a newline, a carriage return, an escape sequence and
  // DEL.
  std::string hostile = "a\"b\\c\nd\r\x1b[31m\x7f";
  // The quote and backslash get backslashes, newline and CR become \n and \r, and other control
  // bytes become \xHH. The escaped text can therefore neither close the quoted message nor send
  // terminal codes.
  EXPECT_EQ(Wt::log::escape(hostile), "a\\\"b\\\\c\\nd\\r\\x1b[31m\\x7f");
  std::string line = captured([&] { Wt::log::error("Wt: " + Wt::log::escape(hostile)); });
  // A single newline means the hostile text produced exactly one entry.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  // Even an unescaped line break stays inside the entry.
  line = captured([] { Wt::log::error("one\ntwo"); });
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

} // namespace
