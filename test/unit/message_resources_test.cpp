// Message files: fallback by locale, file formats, errors and re-reading.
#include <Wt/WApplication.h>
#include <Wt/WMessageResourceBundle.h>

#include "../support/TempFolder.h"
#include "core/ApplicationAccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;

// The text is inserted without escaping, so callers can pass markup or deliberately broken XML.
std::string messages(const std::string& body) { return "<messages>" + body + "</messages>"; }
std::string message(const std::string& id, const std::string& text) {
  return "<message id=\"" + id + "\">" + text + "</message>";
}

struct MessagesFixture : ::testing::Test {
  testsupport::TempFolder folder{"messages-test"};
  // set is the base path without extension. The bundle reads set + ".xml" for the default and set
  // + "_<locale>.xml" per locale, as the file names and log checks below rely on.
  std::string set = (folder / "template").string();

  void write(const std::string& name, const std::string& bytes) { folder.write(name, bytes); }

  // Looks key up in a fresh bundle and reports what the log said.
  std::optional<std::string> lookup(const std::string& key, const std::string& locale,
                                    std::string* log = nullptr) {
    // A fresh bundle on each call keeps earlier lookups from caching file contents.
    Wt::WMessageResourceBundle bundle;
    bundle.use(set);
    ::testing::internal::CaptureStderr();
    // Stderr is captured only around resolveKey, so the expected errors must be logged while the
    // lookup reads the files.
    std::optional<std::string> text = bundle.resolveKey(key, locale);
    std::string written = ::testing::internal::GetCapturedStderr();
    if (log) *log = written;
    return text;
  }
};

TEST_F(MessagesFixture, Lookups) {
  write("template.xml", messages(message("k", "default") + message("only", "base only")));
  write("template_en.xml", messages(message("k", "english")));
  write("template_it-CH.xml", messages(message("k", "svizzero")));
  // The closing </message> is missing, so this file is malformed.
  write("template_de-AT.xml", "<messages><message id=\"k\">broken</messages>");
  write("template_de.xml", messages(message("k", "deutsch")));

  const std::optional<std::string> none;
  // A text of none means the key is found in no file; logged means an "Error reading" line is
  // expected.
  struct Case { const char* key; const char* locale; std::optional<std::string> text; bool logged; }
  // The fallback tries the full tag, then cuts at the last "-" down to the base file. The
  // malformed de-AT file stops that chain before "de" is tried, yet the base file still answers.
  cases[] = {
    {"k", "", "default", false},
    {"k", "en", "english", false},
    {"k", "en-US", "english", false},           // cut at the last "-"
    {"k", "en-US-x1", "english", false},
    {"k", "it-CH", "svizzero", false},
    {"k", "it", "default", false},              // no file for "it": passed over silently
    {"only", "en", "base only", false},         // the default fills what the locale lacks
    {"k", "de-AT", "default", true},            // malformed: logged, fallback ends there
    {"missing", "en", none, false},
    {"k", "../template_en", "default", false},  // not a language tag: no file is named
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(lookup(c.key, c.locale, &log), c.text) << c.key << " " << c.locale;
    EXPECT_EQ(log.find("Error reading") != std::string::npos, c.logged) << log;
    if (c.logged) {
      // The error line must name the file that failed to parse.
      EXPECT_NE(log.find("template_de-AT.xml"), std::string::npos) << log;
    }
  }
}

TEST_F(MessagesFixture, MalformedFileIsLoggedWithItsPosition) {
  // "</mess>" does not match its opening tag, and the newline puts the error past the first line.
  write("template.xml", "<messages>\n<message id='a'>x</mess>");
  std::string log;
  // With the only file unreadable, no text exists for the key.
  EXPECT_EQ(lookup("a", "", &log), std::nullopt);
  EXPECT_NE(log.find("[error]"), std::string::npos);
  EXPECT_NE(log.find("Error reading " + set + ".xml"), std::string::npos) << log;
  EXPECT_NE(log.find("offset"), std::string::npos) << log;
}

// A name that exists but cannot be read (here a directory) is treated like a
// malformed file: logged with the reason, and the fallback ends there.
TEST_F(MessagesFixture, UnreadableFileIsLoggedAndEndsTheFallback) {
  write("template.xml", messages(message("k", "default")));
  write("template_fr.xml", messages(message("k", "francais")));
  // A directory with a message file's name, which exists but can't be read as a file.
  fs::create_directories(folder / "template_fr-CA.xml");
  std::string log;
  // The unreadable fr-CA also stops the chain, so "fr" is skipped and the base file answers.
  EXPECT_EQ(lookup("k", "fr-CA", &log), "default");
  EXPECT_NE(log.find("[error]"), std::string::npos) << log;
  EXPECT_NE(log.find("Error reading " + set + "_fr-CA.xml: Is a directory"), std::string::npos)
      << log;
  // The only newline is the last character, so the reason stays on the same entry.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;

  fs::remove_all(folder / "template.xml");
  // The base file is now a directory too, leaving nothing to answer from.
  fs::create_directories(folder / "template.xml");
  EXPECT_EQ(lookup("k", "", &log), std::nullopt);
  EXPECT_NE(log.find("Error reading " + set + ".xml: Is a directory"), std::string::npos) << log;

  // The session's application goes on: a missing key shows as such.
  Wt::WApplication app{Wt::WEnvironment()};
  app.messageResourceBundle().use(set, true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.resolveMessage("k"), "??k??");
  ::testing::internal::GetCapturedStderr();
}

TEST_F(MessagesFixture, Utf16WithByteOrderMarkAndXhtmlContent) {
  std::string utf8 = messages(message("k", "caf\xc3\xa9 <b class=\"x\">bold</b> &amp; more"));
  // FF FE is the little-endian byte-order mark.
  std::string utf16 = "\xff\xfe";  // little-endian byte-order mark
  // The loop converts UTF-8 to UTF-16LE by hand. Each ASCII byte becomes one unit, and the pair C3
  // A9 becomes U+00E9 by dropping the lead byte and mapping the trail byte.
  for (unsigned char c : std::string(utf8)) {
    // Only ASCII and the one two-byte sequence above occur here.
    if (c == 0xc3) continue;
    char16_t unit = c == 0xa9 ? u'\u00e9' : c;
    // Little-endian, so the low byte goes first.
    utf16 += static_cast<char>(unit & 0xff);
    utf16 += static_cast<char>(unit >> 8);
  }
  write("template.xml", utf16);
  // The text comes back as UTF-8, with markup and the &amp; entity left verbatim.
  EXPECT_EQ(lookup("k", ""), "caf\xc3\xa9 <b class=\"x\">bold</b> &amp; more");
}

TEST_F(MessagesFixture, ApplicationReadsAgainOnlyAtRefreshAndShowsMissingKeys) {
  write("template.xml", messages(message("k", "first")));
  Wt::WApplication app{Wt::WEnvironment()};
  app.messageResourceBundle().use(set, true);
  app.messageResourceBundle().use(set, true);  // ignored
  EXPECT_EQ(app.resolveMessage("k"), "first");
  EXPECT_EQ(app.resolveMessage("nothing"), "??nothing??");

  write("template.xml", messages(message("k", "second")));
  // The set is kept in memory, so the changed file is not seen until refresh().
  EXPECT_EQ(app.resolveMessage("k"), "first");
  app.refresh();
  EXPECT_EQ(app.resolveMessage("k"), "second");
  // WString::tr returns the refreshed text too, so it resolves through this application's bundle.
  EXPECT_EQ(Wt::WString::tr("k").toUTF8(), "second");
}

TEST_F(MessagesFixture, SetNotKeptInMemoryIsReadAgainAfterEachRequest) {
  write("template.xml", messages(message("k", "first")));
  Wt::WApplication app{Wt::WEnvironment()};
  app.messageResourceBundle().use(set, false);
  EXPECT_EQ(app.resolveMessage("k"), "first");
  write("template.xml", messages(message("k", "second")));
  // Ending the request drops the set that is not kept in memory, so the next lookup reads the file
  // again.
  Wt::ApplicationAccess::requestDone(app);
  EXPECT_EQ(app.resolveMessage("k"), "second");
}

} // namespace
