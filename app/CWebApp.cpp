/*
 * Sets up one application per browser session: title, two page scripts, the message bundle and the
 * top container under root, which createApplication starts.
 */
#include "CWebApp.h"

#include "CMainContainer.h"

#include <Wt/WContainerWidget.h>

CWebApp::CWebApp(const Wt::WEnvironment& env) : Wt::WApplication(env) {
  setTitle(Wt::WString("Issue 6392 - Wt 3.2.1"));
  require("../Resources/jquery-ui.js");
  require("../Resources/init.js");
  messageResourceBundle().use("../Resources/template", true);
  new CMainContainer(root());
}

CWebApp::~CWebApp() {}

Wt::WApplication* createApplication(const Wt::WEnvironment& env) {
  return new CWebApp(env);
}
