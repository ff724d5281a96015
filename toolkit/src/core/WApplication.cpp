#include <Wt/WApplication.h>

#include <Wt/WContainerWidget.h>

#include "core/ApplicationAccess.h"
#include "core/LocaleNegotiation.h"
#include "core/Log.h"

namespace Wt {

namespace {
// The application of the session whose request this thread is handling.
thread_local WApplication* runningApplication = nullptr;

// Enough of a bad header to recognise it, never an unbounded line.
constexpr std::size_t maxLoggedHeader = 200;
} // namespace

WApplication::WApplication(const WEnvironment& environment) : environment_(environment) {
  runningApplication = this;
  try {
    start();
  } catch (...) {
    // The destructor will not run for an object that was never complete.
    runningApplication = nullptr;
    throw;
  }
}

void WApplication::start() {
  std::string acceptLanguage = environment_.acceptLanguage();
  if (std::optional<std::string> locale = negotiateLocale(acceptLanguage)) {
    locale_ = std::move(*locale);
  } else {
    log::error("Wt: could not parse the Accept-Language header: " +
               log::escape(acceptLanguage.substr(0, maxLoggedHeader)) +
               (acceptLanguage.size() > maxLoggedHeader ? "..." : ""));
  }

  auto root = std::make_unique<WContainerWidget>();
  addChild(root.get());
  root_ = root.release();
}

WApplication::~WApplication() {
  // The widget tree goes first, while the rest of the application still stands.
  delete root_;
  if (runningApplication == this) runningApplication = nullptr;
}

WApplication* WApplication::instance() { return runningApplication; }

void WApplication::setTitle(const WString& title) {
  if (title_ == title) return;
  title_ = title;
  titleChanged_ = true;
}

bool WApplication::require(const std::string& url, const std::string&) {
  for (const std::string& known : scripts_)
    if (known == url) return false;
  scripts_.push_back(url);
  return true;
}

std::string WApplication::resolveMessage(const std::string& key) {
  if (std::optional<std::string> text = messages_.resolveKey(key, locale_)) return *text;
  return "??" + key + "??";
}

void WApplication::setLocale(const std::string& locale) {
  locale_ = locale;
  refresh();
}

void WApplication::refresh() {
  messages_.refresh();
  root_->refresh();
  if (title_.refresh()) titleChanged_ = true;
}

void WApplication::doJavaScript(const std::string& javaScript, bool afterLoad) {
  (afterLoad ? afterLoadJs_ : beforeLoadJs_) += javaScript;
}

void WApplication::finalize() {}

ApplicationBinding::ApplicationBinding(WApplication* application)
  : previous_(runningApplication) {
  runningApplication = application;
}

ApplicationBinding::~ApplicationBinding() { runningApplication = previous_; }

} // namespace Wt
