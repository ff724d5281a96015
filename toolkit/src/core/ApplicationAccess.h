// What only the toolkit asks of an application: the queues a response
// drains, the widget ids, the end of a request, and the thread binding.
#pragma once

#include <Wt/WApplication.h>

#include <string>

namespace Wt {

class ApplicationAccess {
public:
  // Makes app the calling thread's running application (null for none).
  static void setInstance(WApplication* app);

  // Hands the queued JavaScript (before or after the page update) to the
  // caller and empties that queue.
  static std::string takeJavaScript(WApplication& app, bool afterLoad) {
    std::string result;
    result.swap(afterLoad ? app.afterLoadJs_ : app.beforeLoadJs_);
    return result;
  }

  // Whether the title changed since the last call.
  static bool takeTitleChanged(WApplication& app) {
    bool changed = app.titleChanged_;
    app.titleChanged_ = false;
    return changed;
  }

  static std::string newWidgetId(WApplication& app) {
    return "w" + std::to_string(app.nextWidgetId_++);
  }

  // Ends a request: drops the messages that are not kept in memory.
  static void requestDone(WApplication& app);
};

// Binds the calling thread to an application for its lifetime (null unbinds);
// restores the previous binding when it ends.
class ApplicationBinding {
public:
  explicit ApplicationBinding(WApplication* application);
  ~ApplicationBinding();
  ApplicationBinding(const ApplicationBinding&) = delete;
  ApplicationBinding& operator=(const ApplicationBinding&) = delete;

private:
  WApplication* previous_;
};

} // namespace Wt
