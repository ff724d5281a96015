// The application's page, its language switch and its start-up, in-process.
#include "CBase.h"
#include "CDerived.h"
#include "CMainContainer.h"
#include "CWebApp.h"

#include <Wt/WComboBox.h>
#include <Wt/WLineEdit.h>

#include "TestSession.h"
#include "core/ApplicationAccess.h"
#include "widgets/WidgetAccess.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>

namespace {

namespace fs = std::filesystem;

// Runs the application from a folder whose "../Resources" holds small message
// files with known texts.
struct AppFixture : ::testing::Test {
  // Members are built in the order declared, so the folder exists before the working folder is
  // recorded, and it is removed only after TearDown has moved the process out of it.
  testsupport::TempFolder top{"app-test"};
  // Recorded when the fixture is built, before SetUp changes folder, so TearDown can go back to
  // where the test runner started.
  fs::path previous = fs::current_path();

  // The page reads "../Resources", so running from top/run makes that path resolve to
  // top/Resources, where the three message files written here sit.
  void SetUp() override {
    fs::create_directories(top / "Resources");
    fs::create_directories(top / "run");
    writeMessages("template.xml", "default");
    writeMessages("template_en.xml", "english");
    writeMessages("template_it.xml", "italiano");
    // Changing folder comes last, so every path above is still resolved against the start-up
    // folder; the test fails if the folder cannot be entered.
    fs::current_path(top / "run");
  }
  // The working folder belongs to the whole process, so it must be restored before the next test
  // builds its own TempFolder.
  void TearDown() override { fs::current_path(previous); }

  // Each file gives MyTemplate and count texts that start with the file's word, so a page shows
  // which file was chosen; for "english", "${tr:count 2}" renders "english 2" and the paragraph
  // reads "english english 2".
  void writeMessages(const std::string& file, const std::string& word) {
    top.write(fs::path("Resources") / file,
              "<messages><message id=\"MyTemplate\"><p class=\"text\">" + word +
                  " ${tr:count 2}</p>${langs}${line}</message>"
                  "<message id=\"count\">" + word + " {1}</message></messages>");
  }

  // Without a language the session gets no Accept-Language header at all, rather than an empty
  // one; createApplication is passed as the factory the session calls.
  static std::unique_ptr<Wt::Test::TestSession> start(const char* acceptLanguage = nullptr) {
    Wt::WEnvironment::Headers headers;
    if (acceptLanguage) headers.emplace_back("Accept-Language", acceptLanguage);
    return std::make_unique<Wt::Test::TestSession>(&createApplication, headers);
  }

  struct Tree {
    CMainContainer* container;
    CDerived* derived;
    Wt::WComboBox* combo;
    Wt::WLineEdit* line;
  };
  // Finds the widgets by position and type rather than by id; any step that does not match leaves
  // the later pointers null.
  static Tree tree(Wt::WApplication& app) {
    // Value-initialised, so combo and line stay null when no derived widget is found.
    Tree t{};
    t.container = dynamic_cast<CMainContainer*>(app.root()->widget(0));
    t.derived = t.container ? dynamic_cast<CDerived*>(t.container->widget(0)) : nullptr;
    if (t.derived) {
      t.combo = dynamic_cast<Wt::WComboBox*>(t.derived->resolveWidget("langs"));
      t.line = dynamic_cast<Wt::WLineEdit*>(t.derived->resolveWidget("line"));
    }
    return t;
  }

  // The update a browser sends when the user picks the item at position index.
  static Wt::web::PageUpdate choose(Wt::Test::TestSession& session, const std::string& index,
                                    int events = 1) {
    // The ids are looked up on each call because the widgets can be replaced between updates.
    Tree t = tree(session.application());
    // values carries the posted selection as text, so callers can send positions that are out of
    // range or not numbers at all.
    Wt::Test::TestSession::Fields values{{t.combo->id(), index}}, raised;
    // Each pass adds one more "change" event for the same combo, so events 2 gives one update that
    // holds two changes.
    for (int i = 0; i < events; ++i) raised.emplace_back(t.combo->id(), "change");
    return session.update(values, raised);
  }
};

TEST_F(AppFixture, BuildsTheTreeOnceWithTheComboAndThePasswordField) {
  auto session = start();
  Wt::WApplication& app = session->application();
  // Exactly one widget under the root: the tree is built once, not again on a later render.
  ASSERT_EQ(app.root()->count(), 1);
  Tree t = tree(app);
  ASSERT_NE(t.container, nullptr);
  ASSERT_EQ(t.container->count(), 1);
  ASSERT_NE(t.derived, nullptr);
  ASSERT_EQ(t.derived->children().size(), 2u);
  EXPECT_EQ(t.derived->children()[0], t.combo);
  EXPECT_EQ(t.derived->children()[1], t.line);
  EXPECT_EQ(t.combo->count(), 2);
  // Items are listed in the order "it", then "en", and the first one is selected whatever the
  // browser's language.
  EXPECT_EQ(t.combo->itemText(0).toUTF8(), "it");
  EXPECT_EQ(t.combo->itemText(1).toUTF8(), "en");
  EXPECT_TRUE(t.combo->itemText(0).literal());
  EXPECT_EQ(t.combo->currentIndex(), 0);
  EXPECT_EQ(t.combo->currentText().toUTF8(), "it");
  EXPECT_TRUE(t.combo->hasStyleClass("myclass"));
  EXPECT_EQ(t.line->echoMode(), Wt::WLineEdit::Password);
  EXPECT_EQ(t.container->attributeValue("alt").toUTF8(), "MainContainer");
  EXPECT_EQ(t.derived->attributeValue("alt").toUTF8(), "DerivedWidget");
  EXPECT_EQ(t.derived->templateText().key(), "MyTemplate");
}

TEST_F(AppFixture, FirstPageShowsTheTreeAndRunsNoPageFunction) {
  auto session = start();
  const Wt::web::FirstPage& page = session->firstPage();
  Tree t = tree(session->application());
  const std::string& html = page.html;
  // The text after << is printed only if the check fails, so the whole page is shown when the
  // container's opening tag is missing.
  EXPECT_NE(html.find("<div id=\"" + t.container->id() + "\" alt=\"MainContainer\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<div id=\"" + t.derived->id() + "\" alt=\"DerivedWidget\">"), std::string::npos);
  EXPECT_NE(html.find("<select id=\"" + t.combo->id() + "\" class=\"myclass\" data-wt-on=\"change\""), std::string::npos);
  EXPECT_NE(html.find("<option value=\"0\" selected>it</option><option value=\"1\">en</option>"), std::string::npos);
  EXPECT_NE(html.find("type=\"password\""), std::string::npos);
  // The page must not contain the text "BaseWidget".
  EXPECT_EQ(html.find("BaseWidget"), std::string::npos);
  // The first page runs no m_init; it is run only after a language change or a reload.
  EXPECT_EQ(page.javaScript.find("m_init"), std::string::npos);
  EXPECT_EQ(page.title, "Issue 6392 - Wt 3.2.1");
  EXPECT_EQ(page.scripts, (std::vector<std::string>{"/Resources/jquery-ui.js", "/Resources/init.js"}));
  EXPECT_EQ(session->application().requiredScripts(),
            (std::vector<std::string>{"../Resources/jquery-ui.js", "../Resources/init.js"}));
}

TEST_F(AppFixture, FirstPageTextFollowsTheBrowsersLanguage) {
  // "it;q=0.4, en" picks en because en has the higher weight, while "en-US" keeps its region as
  // the locale but still gets the english texts; "fr" and no header both fall back to
  // template.xml.
  struct Case { const char* header; const char* locale; const char* text; } cases[] = {
    {nullptr, "", "default default 2"},
    {"it;q=0.4, en", "en", "english english 2"},
    {"it, en", "it", "italiano italiano 2"},
    {"en-US, en;q=0.8", "en-US", "english english 2"},
    {"fr", "fr", "default default 2"},
  };
  // A fresh session for each case, so no locale carries over from the case before.
  for (const Case& c : cases) {
    auto session = start(c.header);
    EXPECT_EQ(session->application().locale(), c.locale);
    EXPECT_NE(session->firstPage().html.find(std::string("<p class=\"text\">") + c.text + "</p>"),
              std::string::npos) << (c.header ? c.header : "(none)");
  }
}

TEST_F(AppFixture, ChoosingALanguageSetsItRendersTheTemplateAgainAndRunsThePageFunction) {
  auto session = start("en-US, en;q=0.8");
  Tree t = tree(session->application());
  // Position "1" is the "en" item, so the locale becomes "en" even though the session started as
  // "en-US".
  Wt::web::PageUpdate update = choose(*session, "1");
  EXPECT_EQ(session->application().locale(), "en");
  ASSERT_FALSE(update.replacements.empty());
  // The first replacement is the derived widget, rendered again with the new texts.
  EXPECT_EQ(update.replacements[0].id, t.derived->id());
  EXPECT_NE(update.replacements[0].html.find("english english 2"), std::string::npos);
  // The password field the user typed in stays in place.
  EXPECT_NE(update.replacements[0].html.find("data-wt-keep=\"" + t.line->id() + "\""), std::string::npos);
  // The page function runs once per change, after the new content.
  EXPECT_EQ(update.javaScript, "m_init();");
  EXPECT_FALSE(update.title.has_value());
}

TEST_F(AppFixture, EveryChoiceRefreshesEvenTheSameLanguage) {
  auto session = start("en");
  // Choosing "en" twice in a row still renders again and runs m_init each time.
  const char* expected[][2] = {{"1", "english"}, {"1", "english"}, {"0", "italiano"}, {"1", "english"}};
  for (auto& [index, word] : expected) {
    Wt::web::PageUpdate update = choose(*session, index);
    ASSERT_FALSE(update.replacements.empty());
    EXPECT_NE(update.replacements[0].html.find(std::string(word) + " " + word + " 2"), std::string::npos);
    EXPECT_EQ(update.javaScript, "m_init();");
  }
  Tree t = tree(session->application());
  EXPECT_EQ(t.combo->itemText(0).toUTF8(), "it");
  EXPECT_EQ(t.combo->itemText(1).toUTF8(), "en");
  // After the last choice the combo keeps "en" at position 1; the items are neither reordered nor
  // added to.
  EXPECT_EQ(t.combo->currentIndex(), 1);
  EXPECT_EQ(t.container->attributeValue("alt").toUTF8(), "MainContainer");
  EXPECT_EQ(t.derived->attributeValue("alt").toUTF8(), "DerivedWidget");
}

TEST_F(AppFixture, TwoChangesInOneUpdateRunThePageFunctionTwice) {
  auto session = start();
  // Two change events in one update give two calls in order, with nothing merged.
  EXPECT_EQ(choose(*session, "1", 2).javaScript, "m_init();m_init();");
}

TEST_F(AppFixture, AReloadKeptInTheSessionRefreshesAndRunsThePageFunction) {
  auto session = start();
  // The reload shows the widgets again and runs m_init, which the first page does not do.
  Wt::web::FirstPage page = session->reload();
  EXPECT_EQ(page.javaScript, "m_init();");
  EXPECT_NE(page.html.find("alt=\"DerivedWidget\""), std::string::npos);
}

TEST_F(AppFixture, PositionsThatNameNoItemChangeNothing) {
  auto session = start("it");
  // "5" is out of range, "-1" is negative, "" is empty, and "x" and "1x" are not whole numbers;
  // the test expects none of them to change the locale or queue script.
  for (const char* index : {"5", "-1", "", "x", "1x"}) {
    Wt::web::PageUpdate update = choose(*session, index);
    EXPECT_EQ(session->application().locale(), "it") << index;
    EXPECT_TRUE(update.replacements.empty()) << index;
    EXPECT_EQ(update.javaScript, "") << index;
  }
}

TEST_F(AppFixture, PostedValuesReachTheirWidgetsWithoutARender) {
  auto session = start("it");
  Tree t = tree(session->application());
  ::testing::internal::CaptureStderr();
  // Values are posted with no events, so no language change is raised; the bytes "\xc3\xa8" are
  // UTF-8 text.
  Wt::web::PageUpdate update =
      session->update({{t.line->id(), "typed \xc3\xa8"}, {t.combo->id(), "1"}}, {});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.line->text().toUTF8(), "typed \xc3\xa8");
  EXPECT_EQ(t.combo->currentIndex(), 1);
  // The browser shows these values already: nothing is sent back, nothing refused.
  EXPECT_TRUE(update.replacements.empty());
  // Neither value is refused, so nothing is written to stderr.
  EXPECT_EQ(log, "");
}

TEST_F(AppFixture, AnUpdateFullOfBadItemsWritesOneLogLineWithCounts) {
  auto session = start("it");
  Tree t = tree(session->application());
  Wt::Test::TestSession::Fields values, raised;
  // 3000 ids that name no widget, each with a value and a change event.
  for (int i = 0; i < 3000; ++i) {
    values.emplace_back("w" + std::to_string(100000 + i), "1");
    raised.emplace_back("w" + std::to_string(100000 + i), "change");
  }
  // Forty refused values for the combo, but only one change event for it below.
  for (int i = 0; i < 40; ++i) values.emplace_back(t.combo->id(), "x");
  raised.emplace_back(t.combo->id(), "change");
  // An event name the line edit does not have.
  raised.emplace_back(t.line->id(), "no-such-event");

  ::testing::internal::CaptureStderr();
  Wt::web::PageUpdate update = session->update(values, raised);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(session->application().locale(), "it");
  EXPECT_TRUE(update.replacements.empty());
  // However many items are bad, they are summed into one log line; only the first 2000 characters
  // are printed on failure.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log.substr(0, 2000);
  // The counts follow from the loops: 3000 + 1 unknown events (the ids with no widget and
  // "no-such-event"), and 3000 + 40 values against 3000 + 2 events in all.
  EXPECT_NE(log.find("[secure] \"Wt: update partly ignored: 3000 value(s) for no form widget of "
                     "the page, 40 value(s) the widget refused, 1 event(s) of a refused value, "
                     "3001 unknown event(s) (of 3040 value(s) and 3002 event(s))\"\n"),
            std::string::npos)
      << log;
}

TEST_F(AppFixture, SlotWithoutItsApplicationChangesNothing) {
  auto session = start("it");
  Tree t = tree(session->application());
  // A second application, built from a default environment, to bind in place of the session's own.
  Wt::WApplication other{Wt::WEnvironment()};
  // Runs the slot once with no application bound and once with the other one bound; neither the
  // session nor the other application may change.
  for (Wt::WApplication* running : {static_cast<Wt::WApplication*>(nullptr), &other}) {
    Wt::ApplicationBinding binding(running);
    // The index is set directly and the slot is called by hand, as if a change had come from a
    // page.
    t.combo->setCurrentIndex(1);
    t.derived->onLangChanged();
    EXPECT_EQ(session->application().locale(), "it");
    EXPECT_EQ(other.locale(), "");
    EXPECT_EQ(Wt::WidgetAccess::takeJavaScript(*t.derived), "");
  }
}

// Fails the n-th allocation from now on, to reach every step that can throw.
thread_local int allocationsUntilFailure = -1;

} // namespace

// Replaces the global allocator for the whole test program; with the counter at -1 or 0 it only
// allocates.
void* operator new(std::size_t size) {
  // With the counter at n, the n-th allocation throws: for n 3, the first two calls bring it down
  // to 2 and then 1, and the third brings it to 0 and throws.
  if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) throw std::bad_alloc();
  // A request for zero bytes still asks malloc for one, so each call returns its own non-null
  // pointer.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete free with free, to pair with the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Fails allocation 1, then 2, and so on, until one construction completes; the leak checker then
// shows any object left behind by a step that threw.
TEST_F(AppFixture, ConstructionThatThrowsAtAnyStepLeavesNothingBehind) {
  Wt::WEnvironment environment;
  int failures = 0;
  // The limit of 10000 only bounds the loop if construction never completes.
  for (int n = 1; n < 10000; ++n) {
    // Made inside the loop, so each attempt gets its own binding, which ends before the next n.
    Wt::ApplicationBinding binding(nullptr);
    allocationsUntilFailure = n;
    try {
      Wt::WApplication* app = createApplication(environment);
      // Turned off before delete, so tearing the application down cannot fail too.
      allocationsUntilFailure = -1;
      delete app;
      break;  // every step before the last one has failed once
    } catch (const std::bad_alloc&) {
      // Turned off before the checks, so gtest's own allocations cannot throw.
      allocationsUntilFailure = -1;
      ++failures;
      EXPECT_EQ(Wt::WApplication::instance(), nullptr);
    }
  }
  // More than ten failed attempts show that construction went through more than ten allocations
  // that could fail.
  EXPECT_GT(failures, 10);  // leaks show up under the leak checker
}

} // namespace
