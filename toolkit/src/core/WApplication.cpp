// The part of WApplication that needs no widget: locale, messages, title,
// scripts and the JavaScript queues. What creates, refreshes and deletes the
// widget tree's root container is in widgets/ApplicationRoot.cpp.
#include <Wt/WApplication.h>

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

void WApplication::takeBrowserLocale() {
  std::string acceptLanguage = environment_.acceptLanguage();
  if (std::optional<std::string> locale = negotiateLocale(acceptLanguage)) {
    locale_ = std::move(*locale);
  } else {
    log::error("Wt: could not parse the Accept-Language header: " +
               log::escape(acceptLanguage.substr(0, maxLoggedHeader)) +
               (acceptLanguage.size() > maxLoggedHeader ? "..." : ""));
  }
}

WApplication* WApplication::instance() { return runningApplication; }

void ApplicationAccess::setInstance(WApplication* app) { runningApplication = app; }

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
