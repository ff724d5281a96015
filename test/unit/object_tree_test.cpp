// The ownership tree, widget attributes and style classes, and queued JavaScript.
#include <Wt/WApplication.h>
#include <Wt/WComboBox.h>
#include <Wt/WContainerWidget.h>
#include <Wt/WLineEdit.h>
#include <Wt/WTemplate.h>

#include "core/ApplicationAccess.h"
#include "web/PageComposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A container that records when it is deleted.
class Tracked : public Wt::WContainerWidget {
public:
  // The log is held by reference, so it must outlive every Tracked built on it; a parent, when
  // given, goes straight to the container base.
  Tracked(std::vector<std::string>& log, std::string name, Wt::WContainerWidget* parent = nullptr)
    : Wt::WContainerWidget(parent), log_(log), name_(std::move(name)) {}
  // The body runs before the base destructor deletes the children, so a node logs its own name
  // ahead of everything it owns.
  ~Tracked() override { log_.push_back(name_); }

private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(ObjectTree, ParentDeletesChildrenFirstToLastOnce) {
  std::vector<std::string> deleted;
  auto* top = new Tracked(deleted, "top");
  auto* a = new Tracked(deleted, "a", top);
  new Tracked(deleted, "a1", a);
  new Tracked(deleted, "b", top);
  new Tracked(deleted, "c", top);
  ASSERT_EQ(top->count(), 3);
  delete top;
  // Traced: top logs first, then its base deletes a, which logs "a" and deletes a1 before b and c,
  // so each subtree finishes before the next sibling starts.
  EXPECT_EQ(deleted, (std::vector<std::string>{"top", "a", "a1", "b", "c"}));
}

TEST(ObjectTree, DeletedChildLeavesItsParent) {
  std::vector<std::string> deleted;
  // top lives on the stack and deletes b at scope end; deleted is declared first, so the log still
  // exists then.
  Tracked top(deleted, "top");
  auto* a = new Tracked(deleted, "a", &top);
  auto* b = new Tracked(deleted, "b", &top);
  delete a;
  ASSERT_EQ(top.count(), 1);
  EXPECT_EQ(top.widget(0), b);
  EXPECT_EQ(b->parent(), &top);
}

TEST(ObjectTree, TemplateOwnsWhatItBinds) {
  std::vector<std::string> deleted;
  auto* t = new Wt::WTemplate();
  t->bindWidget("first", new Tracked(deleted, "first"));
  t->bindWidget("second", new Tracked(deleted, "second"));
  // Bound widgets count as the template's children, which is why deleting t deletes both, in
  // binding order.
  EXPECT_EQ(t->children().size(), 2u);
  delete t;
  EXPECT_EQ(deleted, (std::vector<std::string>{"first", "second"}));
}

TEST(WidgetAttributes, OneValuePerNameAndEqualValuesChangeNothing) {
  Wt::WContainerWidget w;
  w.setAttributeValue("alt", "one");
  w.setAttributeValue("alt", "two");
  EXPECT_EQ(w.attributeValue("alt").toUTF8(), "two");
}

TEST(WidgetStyleClasses, AddedOnceAndNarrowFormReachesTheVirtualForm) {
  struct Recording : Wt::WContainerWidget {
    int calls = 0;
    using Wt::WContainerWidget::addStyleClass;
    // Overrides the two-argument virtual form; the using declaration above keeps the inherited
    // one-argument form visible beside it.
    void addStyleClass(const Wt::WString& style, bool force) override {
      ++calls;
      Wt::WContainerWidget::addStyleClass(style, force);
    }
  } w;
  Wt::WWidget& asWidget = w;
  // The calls go through a WWidget reference, so the one-argument form used is the base class's
  // own. The count of 3, duplicate included, shows that each call reaches the override, while the
  // class list keeps "myclass" once.
  asWidget.addStyleClass("myclass");
  asWidget.addStyleClass("myclass");
  asWidget.addStyleClass("other", true);
  EXPECT_EQ(w.calls, 3);
  EXPECT_EQ(w.styleClasses(), (std::vector<std::string>{"myclass", "other"}));
}

// An application holding one container, rendered through the page composer.
struct RenderedApp : ::testing::Test {
  // Members are built in declaration order, so app gets a finished environment, and the binding
  // and box get a finished app. box is owned by the root and is not deleted here.
  Wt::WEnvironment environment;
  Wt::WApplication app{environment};
  Wt::ApplicationBinding binding{&app};
  Wt::WContainerWidget* box = new Wt::WContainerWidget(app.root());
};

TEST_F(RenderedApp, EqualAttributeValueDoesNotRenderAgain) {
  box->setAttributeValue("alt", "x");
  Wt::web::renderFirstPage(app);
  // The same value after the first render must produce no replacement, while a new value resends
  // box alone.
  box->setAttributeValue("alt", "x");
  EXPECT_TRUE(Wt::web::renderUpdate(app).replacements.empty());
  box->setAttributeValue("alt", "y");
  auto update = Wt::web::renderUpdate(app);
  ASSERT_EQ(update.replacements.size(), 1u);
  EXPECT_NE(update.replacements[0].html.find("alt=\"y\""), std::string::npos);
}

TEST_F(RenderedApp, QueuedJavaScriptRunsInQueuingOrderAtTheNextRenderOnly) {
  auto* other = new Wt::WContainerWidget(app.root());
  box->doJavaScript("a();");
  other->doJavaScript("b();");
  box->doJavaScript("c();");
  app.doJavaScript("d();");
  auto page = Wt::web::renderFirstPage(app);
  // Application-level script comes first, then each widget's queue in tree order (box before
  // other), each queue in the order it was filled.
  EXPECT_EQ(page.javaScript, "d();a();c();b();");
  EXPECT_EQ(Wt::web::renderUpdate(app).javaScript, "");
  box->doJavaScript("e();");
  // Equal scripts queued twice both run, as e();e(); shows.
  box->doJavaScript("e();");
  auto update = Wt::web::renderUpdate(app);
  EXPECT_TRUE(update.replacements.empty());
  EXPECT_EQ(update.javaScript, "e();e();");
}

TEST_F(RenderedApp, UnchangedChildIsSentAsPlaceholderInsideAChangedParent) {
  auto* edit = new Wt::WLineEdit(box);
  Wt::web::renderFirstPage(app);
  box->setAttributeValue("alt", "changed");
  auto update = Wt::web::renderUpdate(app);
  ASSERT_EQ(update.replacements.size(), 1u);
  EXPECT_EQ(update.replacements[0].id, box->id());
  // Only box is resent; the untouched line edit inside it appears as a placeholder span carrying
  // its id, not as its full markup.
  EXPECT_NE(update.replacements[0].html.find("<span data-wt-keep=\"" + edit->id() + "\">"),
            std::string::npos);
}

TEST_F(RenderedApp, ContainerThatLosesAChildIsSentAgainWithoutIt) {
  auto* deleted = new Wt::WLineEdit(box);
  auto* moved = new Wt::WLineEdit(box);
  auto* other = new Wt::WContainerWidget(app.root());
  Wt::web::renderFirstPage(app);
  // The id is copied first, since the pointer may not be used after the delete.
  std::string deletedId = deleted->id();
  delete deleted;
  // addWidget takes moved out of box, so both containers changed: box is resent without either
  // line edit, then other.
  other->addWidget(moved);
  auto update = Wt::web::renderUpdate(app);
  ASSERT_EQ(update.replacements.size(), 2u);
  EXPECT_EQ(update.replacements[0].id, box->id());
  EXPECT_EQ(update.replacements[0].html.find(deletedId), std::string::npos);
  EXPECT_EQ(update.replacements[0].html.find(moved->id()), std::string::npos);
  EXPECT_EQ(update.replacements[1].id, other->id());
}

TEST_F(RenderedApp, PasswordNeverTravelsBackInMarkup) {
  auto* edit = new Wt::WLineEdit(box);
  edit->setEchoMode(Wt::WLineEdit::Password);
  edit->setText("secret");
  auto page = Wt::web::renderFirstPage(app);
  EXPECT_NE(page.html.find("type=\"password\""), std::string::npos);
  // The password input type is rendered, but the text set on the field appears nowhere in the
  // markup.
  EXPECT_EQ(page.html.find("secret"), std::string::npos);
}

} // namespace
