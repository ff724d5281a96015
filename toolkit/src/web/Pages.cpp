#include "web/Pages.h"

#include "core/Html.h"
#include "web/Json.h"

namespace Wt::web {

namespace {

std::string clientScriptTags(const std::string& sessionId) {
  std::string base = "/?wtd=" + sessionId + "&amp;request=resource&amp;resource=";
  return "<script src=\"" + base + "jquery\"></script>\n"
         "<script src=\"" + base + "client\"></script>\n";
}

// The fields the client needs to talk to its session, without the braces.
std::string sessionFields(const std::string& sessionId, int keepAliveSeconds) {
  return "\"session\":" + jsonString(sessionId) + ",\"deploy\":\"/\",\"keepAlive\":" +
         std::to_string(keepAliveSeconds);
}

std::string head(const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
         "</title>\n";
}

} // namespace

std::string bootstrapPage(const std::string& sessionId, int keepAliveSeconds) {
  return head("") +
         "<noscript><meta http-equiv=\"refresh\" content=\"0; url=/?wtd=" + sessionId +
         "&amp;js=no\"></noscript>\n" + clientScriptTags(sessionId) +
         "</head><body>\n<script>Wt.boot({" + sessionFields(sessionId, keepAliveSeconds) +
         "})</script>\n</body></html>\n";
}

std::string plainPage(const FirstPage& page) {
  return head(page.title) + "</head><body>" + page.html + "</body></html>\n";
}

std::string progressivePage(const FirstPage& page, const std::string& sessionId,
                            long pageNumber, int keepAliveSeconds) {
  return head(page.title) + clientScriptTags(sessionId) + "</head><body>" + page.html +
         "\n<script>Wt.start({" + sessionFields(sessionId, keepAliveSeconds) + "," +
         scriptReply(page, pageNumber, false).substr(1) + ")</script>\n</body></html>\n";
}

std::string scriptReply(const FirstPage& page, long pageNumber, bool withHtml) {
  std::string json = "{\"page\":" + std::to_string(pageNumber) +
                     ",\"title\":" + jsonString(page.title) + ",\"require\":[";
  for (std::size_t i = 0; i < page.scripts.size(); ++i) {
    if (i) json += ',';
    json += jsonString(page.scripts[i]);
  }
  json += "]";
  if (withHtml) json += ",\"html\":" + jsonString(page.html);
  json += ",\"js\":" + jsonString(page.javaScript) + "}";
  return json;
}

std::string updateReply(const PageUpdate& update) {
  std::string json = "{\"replace\":[";
  for (std::size_t i = 0; i < update.replacements.size(); ++i) {
    if (i) json += ',';
    json += "{\"id\":" + jsonString(update.replacements[i].id) +
            ",\"html\":" + jsonString(update.replacements[i].html) + "}";
  }
  json += "]";
  if (update.title) json += ",\"title\":" + jsonString(*update.title);
  json += ",\"js\":" + jsonString(update.javaScript) + "}";
  return json;
}

std::string errorPage(const std::string& message) {
  return head("Error occurred.") + "</head><body><h2>Error occurred.</h2>" +
         escapeHtml(message) + "</body></html>\n";
}

} // namespace Wt::web
