// Template texts: placeholders, functions and bound widgets.
#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>
#include <Wt/WLineEdit.h>
#include <Wt/WTemplate.h>

#include "core/ApplicationAccess.h"
#include "web/PageComposer.h"
#include "widgets/WidgetAccess.h"
#include "widgets/TemplateParser.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>


namespace {

// An application whose messages come from one small file.
struct TemplateFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the folder holding the message file outlives the
  // application that reads it.
  testsupport::TempFolder folder{"template-test"};
  Wt::WEnvironment environment;
  std::unique_ptr<Wt::WApplication> app;
  Wt::WTemplate* t = nullptr;

  void SetUp() override {
    folder.write("m.xml", R"(<messages>
      <message id="hello">Hello {1} and {2}</message>
      <message id="plain">just <b>bold</b></message>
    </messages>)");
    app = std::make_unique<Wt::WApplication>(environment);
    // The bundle gets the base path without the .xml ending the file was written under.
    app->messageResourceBundle().use((folder / "m").string());
    t = new Wt::WTemplate(app->root());
    t->addFunction("tr", &Wt::WTemplate::Functions::tr);
  }
  // The application is destroyed here, before any of the fixture's own members.
  void TearDown() override { app.reset(); }

  // The markup inside the template's div.
  std::string render(const std::string& text) {
    t->setTemplateText(Wt::WString(text));
    // Each call renders a whole first page, not an update, so the result shows the full current
    // text.
    std::string html = Wt::web::renderFirstPage(*app).html;
    std::string open = "<div id=\"" + t->id() + "\">";
    // The slice runs from the end of t's opening div to the last "</div></div>" in the page; for
    // "costs $$5" it yields "costs $5".
    std::size_t start = html.find(open) + open.size();
    return html.substr(start, html.rfind("</div></div>") - start);
  }
};

struct RenderingCase {
  const char* name;
  const char* text;
  const char* expected;
};

class TemplateRendering : public TemplateFixture,
                          public ::testing::WithParamInterface<RenderingCase> {};

TEST_P(TemplateRendering, Expands) {
  EXPECT_EQ(render(GetParam().text), GetParam().expected) << GetParam().text;
}

const RenderingCase renderingCases[] = {
    {"DoubleDollarIsOneDollar", "costs $$5", "costs $5"},
    {"TwoDoubleDollars", "$$$$", "$$"},
    {"LoneDollar", "a lone $ sign", "a lone $ sign"},
    {"TrailingDollar", "trailing $", "trailing $"},
    {"UnboundVariable", "${nobody}", "??nobody??"},
    {"UnclosedPlaceholder", "${ unclosed", "${ unclosed"},
    {"TrWithArguments", "${tr:hello Anna Bob}!", "Hello Anna and Bob!"},
    {"TrTextIsNotEscaped", "${tr:plain}", "just <b>bold</b>"},
    {"TrOfMissingKey", "${tr:missing x}", "??missing??"},
    {"UnknownFunction", "${nofunction:x}", "??nofunction??"},
    {"VariableNameIsEscaped", "<i>${<script>}</i>", "<i>?\?&lt;script&gt;?\?</i>"},
};

// The case name becomes the test name, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Texts, TemplateRendering, ::testing::ValuesIn(renderingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TemplateFixture, BoundWidgetIsPlacedWhereNamedAndUnplacedOneStaysBound) {
  auto* edit = new Wt::WLineEdit();
  t->bindWidget("line", edit);
  EXPECT_NE(render("<p>${line}</p>").find("<p><input id=\"" + edit->id()), std::string::npos);

  // Left out of the text, the widget stays t's child and stays bound under "line", but is no
  // longer on the page.
  std::string without = render("<p>no field</p>");
  EXPECT_EQ(without, "<p>no field</p>");
  EXPECT_EQ(edit->parent(), t);
  EXPECT_EQ(t->resolveWidget("line"), edit);
  EXPECT_FALSE(Wt::WidgetAccess::isOnPage(*edit));

  // Placed again, it is written whole: the browser no longer has it.
  EXPECT_NE(render("${line}").find("<input id="), std::string::npos);
}

TEST_F(TemplateFixture, MessageKeyTextRendersAgainAtEveryRefreshButLiteralDoesNot) {
  render("literal");
  t->refresh();
  EXPECT_TRUE(Wt::web::renderUpdate(*app).replacements.empty());

  t->setTemplateText(Wt::WString::tr("plain"));
  // This update flushes the text change, so the next one shows only what refresh did: a key-based
  // text is rendered again, a literal one is not.
  Wt::web::renderUpdate(*app);
  t->refresh();
  auto update = Wt::web::renderUpdate(*app);
  ASSERT_EQ(update.replacements.size(), 1u);
  EXPECT_EQ(update.replacements[0].id, t->id());
}


// A bound widget that leaves the template, by any way the public API offers,
// leaves no binding behind: refreshing and rendering afterwards touch only
// widgets the template still owns, and the page shows the change.
enum class Holds { Nothing, First, Another };

struct LeavingCase {
  const char* name;
  // leave takes the widget out of the template one way; x and y give what each variable resolves
  // to afterwards.
  void (*leave)(Wt::WTemplate& t, Wt::WWidget* first);
  Holds x;
  Holds y;
};

class BindingAfterChildLeaves : public ::testing::TestWithParam<LeavingCase> {};

TEST_P(BindingAfterChildLeaves, LeavesNoDanglingBinding) {
  const LeavingCase& c = GetParam();
  Wt::WEnvironment environment;
  Wt::WApplication app(environment);
  Wt::ApplicationBinding binding(&app);
  auto* t = new Wt::WTemplate(app.root());
  t->setTemplateText(Wt::WString("[${x}|${y}]"));
  Wt::WWidget* first = new Wt::WLineEdit();
  t->bindWidget("x", first);
  // The first render is the baseline, so the update holds only what leave and refresh changed.
  Wt::web::renderFirstPage(app);

  c.leave(*t, first);
  t->refresh();
  auto update = Wt::web::renderUpdate(app);

  auto expectHolds = [&](const char* var, Holds holds) {
    Wt::WWidget* widget = t->resolveWidget(var);
    switch (holds) {
      case Holds::Nothing: EXPECT_EQ(widget, nullptr) << var; break;
      case Holds::First: EXPECT_EQ(widget, first) << var; break;
      case Holds::Another:
        EXPECT_NE(widget, nullptr) << var;
        EXPECT_NE(widget, first) << var;
        break;
    }
    // Whatever a variable resolves to must still be owned by t.
    if (widget) {
      EXPECT_EQ(widget->parent(), t) << var;
    }
  };
  expectHolds("x", c.x);
  expectHolds("y", c.y);
  // For the rebinding case, Another plus First gives 2; the other cases give 0. Rendered and owned
  // children must both match this count.
  std::size_t bound = (c.x != Holds::Nothing) + (c.y != Holds::Nothing);
  EXPECT_EQ(Wt::WidgetAccess::renderedChildren(*t).size(), bound);
  EXPECT_EQ(t->children().size(), bound);
  ASSERT_EQ(update.replacements.size(), 1u);
  EXPECT_EQ(update.replacements[0].id, t->id());
  EXPECT_EQ(update.replacements[0].html.find("??x??") != std::string::npos, c.x == Holds::Nothing);
}

const LeavingCase leavingCases[] = {
  {"WidgetDeleted",
   [](Wt::WTemplate&, Wt::WWidget* first) { delete first; },
   Holds::Nothing, Holds::Nothing},
  {"BoundToNull",
   [](Wt::WTemplate& t, Wt::WWidget*) { t.bindWidget("x", nullptr); },
   Holds::Nothing, Holds::Nothing},
  {"MovedToAnotherContainerThenDeleted",
   [](Wt::WTemplate&, Wt::WWidget* first) {
     auto* other = new Wt::WContainerWidget();
     other->addWidget(first);
     // Adding first to other takes it from t, and deleting other deletes first with it.
     delete other;
   },
   Holds::Nothing, Holds::Nothing},
  {"BoundUnderSecondNameThenFirstNameRebound",
   [](Wt::WTemplate& t, Wt::WWidget* first) {
     t.bindWidget("y", first);
     // first moves from x to y, and x gets a new line edit, leaving t with two children.
     t.bindWidget("x", new Wt::WLineEdit());
   },
   Holds::Another, Holds::First},
};

INSTANTIATE_TEST_SUITE_P(Template, BindingAfterChildLeaves, ::testing::ValuesIn(leavingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
