// WApplication: one per browser session; owns the widget tree, the locale and
// the messages, and collects what the next response must carry.
#pragma once

#include <Wt/WEnvironment.h>
#include <Wt/WMessageResourceBundle.h>
#include <Wt/WObject.h>
#include <Wt/WString.h>

#include <memory>
#include <string>
#include <vector>

namespace Wt {

class WContainerWidget;

class WApplication : public WObject {
public:
  explicit WApplication(const WEnvironment& environment);
  ~WApplication() override;

  // The application of the session the calling thread is handling, or null.
  static WApplication* instance();

  const WEnvironment& environment() const { return environment_; }
  WContainerWidget* root() const { return root_; }

  void setTitle(const WString& title);
  const WString& title() const { return title_; }

  // Registers a script for the page to load, in order; false when already registered.
  bool require(const std::string& url, const std::string& symbol = std::string());
  const std::vector<std::string>& requiredScripts() const { return scripts_; }

  WMessageResourceBundle& messageResourceBundle() { return messages_; }
  // The message for key in the current locale, or "??key??".
  std::string resolveMessage(const std::string& key);

  const std::string& locale() const { return locale_; }
  // Stores the locale and refreshes the application, whether or not it changed.
  void setLocale(const std::string& locale);

  // Reads the messages again, then refreshes every widget from the root down.
  virtual void refresh();

  // Queues JavaScript for the next response; afterLoad runs it after the page update.
  void doJavaScript(const std::string& javaScript, bool afterLoad = true);

  // Called once, within the session, just before the application is deleted.
  virtual void finalize();
  void quit() { quitted_ = true; }
  bool hasQuit() const { return quitted_; }

private:
  friend class ApplicationAccess;
  // Sets the initial locale from the browser's Accept-Language header.
  void takeBrowserLocale();

  WEnvironment environment_;
  WContainerWidget* root_ = nullptr;
  WString title_;
  bool titleChanged_ = true;
  std::vector<std::string> scripts_;
  WMessageResourceBundle messages_;
  std::string locale_;
  std::string beforeLoadJs_;
  std::string afterLoadJs_;
  unsigned nextWidgetId_ = 0;
  bool quitted_ = false;
};

} // namespace Wt
