#include "web/PageComposer.h"

#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>

#include "core/ApplicationAccess.h"
#include "widgets/RenderContext.h"
#include "widgets/WidgetAccess.h"
#include "widgets/WidgetTree.h"

namespace Wt::web {

namespace {

// Widgets hand what they queued to the application, in tree order, so that it
// runs after the page update that the same response carries.
std::string collectJavaScript(WApplication& app) {
  forEachWidget(app.root(), [&](WWidget& widget) {
    std::string queued = WidgetAccess::takeJavaScript(widget);
    if (!queued.empty()) app.doJavaScript(queued, true);
  });
  return ApplicationAccess::takeJavaScript(app, false) + ApplicationAccess::takeJavaScript(app, true);
}

// Replacements for the marked widgets the browser shows; unmarked ones are
// looked into, since a marked widget may sit below them.
void collectReplacements(WWidget& widget, std::vector<Replacement>& replacements) {
  if (!WidgetAccess::isOnPage(widget)) return;
  if (WidgetAccess::needsRender(widget)) {
    RenderContext context;
    WidgetAccess::render(widget, context);
    replacements.push_back({widget.id(), std::move(context.html)});
    return;
  }
  for (WWidget* child : WidgetAccess::renderedChildren(widget)) collectReplacements(*child, replacements);
}

} // namespace

FirstPage renderFirstPage(WApplication& app) {
  FirstPage page;
  ApplicationAccess::takeTitleChanged(app);
  page.title = app.title().toUTF8();
  for (const std::string& url : app.requiredScripts())
    page.scripts.push_back(resolveScriptUrl(url, app.environment().deploymentPath()));
  // Everything is written out: the browser holds nothing of this page yet.
  WidgetAccess::leavePage(*app.root());
  RenderContext context;
  WidgetAccess::render(*app.root(), context);
  page.html = std::move(context.html);
  page.javaScript = collectJavaScript(app);
  return page;
}

PageUpdate renderUpdate(WApplication& app) {
  PageUpdate update;
  collectReplacements(*app.root(), update.replacements);
  if (ApplicationAccess::takeTitleChanged(app)) update.title = app.title().toUTF8();
  update.javaScript = collectJavaScript(app);
  return update;
}

std::string resolveScriptUrl(const std::string& url, const std::string& deploymentPath) {
  if (url.empty() || url[0] == '/' || url.find("://") != std::string::npos) return url;
  // The deployment path's folder, then the relative segments; ".." stops at "/".
  std::vector<std::string> segments;
  auto push = [&](const std::string& path, bool lastIsFile) {
    std::size_t start = 0;
    std::vector<std::string> parts;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      bool last = i + 1 == parts.size();
      if (last && lastIsFile) break;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!segments.empty()) segments.pop_back();
      } else {
        segments.push_back(part);
      }
    }
  };
  push(deploymentPath, true);
  std::size_t slash = url.rfind('/');
  std::string folder = slash == std::string::npos ? "" : url.substr(0, slash);
  std::string file = slash == std::string::npos ? url : url.substr(slash + 1);
  push(folder, false);
  std::string result = "/";
  for (const std::string& segment : segments) result += segment + "/";
  return result + file;
}

} // namespace Wt::web
