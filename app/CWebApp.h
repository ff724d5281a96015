#pragma once

#include <Wt/WApplication.h>

// One per browser session: the title, the page scripts, the messages and the
// top container.
class CWebApp : public Wt::WApplication {
public:
  explicit CWebApp(const Wt::WEnvironment& env);
  ~CWebApp() override;
};

Wt::WApplication* createApplication(const Wt::WEnvironment& env);
