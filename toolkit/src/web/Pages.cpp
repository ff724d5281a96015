/*
 * Builds the response bodies: the bootstrap page, the plain and progressive rendered pages, and
 * the JSON replies for the application script and for updates. The anonymous helpers write the
 * fields that several bodies share, so bootstrapPage and progressivePage name the session fields
 * alike, and progressivePage and scriptReply name the page fields alike. head leaves the head
 * element open, so each caller can add its own tags before closing it.
 */
#include "web/Pages.h"

#include "core/Html.h"
#include "web/Json.h"

namespace Wt::web {

namespace {

std::string clientScriptTags(const std::string& sessionId) {
  // The ampersands are written as &amp; because this URL sits inside an HTML attribute, and the
  // browser decodes them back to plain separators before fetching. The session id is placed into
  // the URL as given.
  std::string base = "/?wtd=" + sessionId + "&amp;request=resource&amp;resource=";
  return "<script src=\"" + base + "jquery\"></script>\n"
         "<script src=\"" + base + "client\"></script>\n";
}

// The fields the client needs to talk to its session.
JsonObject& addSessionFields(JsonObject& json, const std::string& sessionId,
                             int keepAliveSeconds) {
  // Each JsonObject call returns the object, so the fields chain. The client is always given "/"
  // as its deploy path.
  return json.string("session", sessionId).string("deploy", "/").number("keepAlive",
                                                                         keepAliveSeconds);
}

// The fields that build the page: its number, title, scripts, and the
// JavaScript to run once it is built.
JsonObject& addPageFields(JsonObject& json, const FirstPage& page, long pageNumber,
                          bool withHtml) {
  json.number("page", pageNumber).string("title", page.title).strings("require", page.scripts);
  // progressivePage passes false because its HTML is already in the document body, while
  // scriptReply sends the HTML by default.
  if (withHtml) json.string("html", page.html);
  return json.string("js", page.javaScript);
}

std::string head(const std::string& title) {
  // The title is escaped here, but callers insert the rendered page HTML as it is.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
         "</title>\n";
}

} // namespace

std::string bootstrapPage(const std::string& token, int keepAliveSeconds) {
  JsonObject boot;
  addSessionFields(boot, token, keepAliveSeconds);
  // The head carries an empty title. A browser without script follows the noscript refresh to the
  // same URL with js=no. A browser with script loads the client and calls Wt.boot, with the token
  // sent in the session field.
  return head("") +
         "<noscript><meta http-equiv=\"refresh\" content=\"0; url=/?wtd=" + token +
         "&amp;js=no\"></noscript>\n" + clientScriptTags(token) +
         "</head><body>\n<script>Wt.boot(" + boot.str() + ")</script>\n</body></html>\n";
}

std::string plainPage(const FirstPage& page) {
  return head(page.title) + "</head><body>" + page.html + "</body></html>\n";
}

std::string progressivePage(const FirstPage& page, const std::string& sessionId,
                            long pageNumber, int keepAliveSeconds) {
  // The page is in the document already: the client takes it over as it stands.
  JsonObject start;
  addSessionFields(start, sessionId, keepAliveSeconds);
  addPageFields(start, page, pageNumber, false);
  return head(page.title) + clientScriptTags(sessionId) + "</head><body>" + page.html +
         "\n<script>Wt.start(" + start.str() + ")</script>\n</body></html>\n";
}

std::string scriptReply(const FirstPage& page, const std::string& sessionId, long pageNumber,
                        bool withHtml) {
  JsonObject reply;
  reply.string("session", sessionId);
  return addPageFields(reply, page, pageNumber, withHtml).str();
}

std::string updateReply(const PageUpdate& update) {
  // One JsonObject is made per replacement and filled in the update's order, so the "replace"
  // array keeps the order in which they must be applied.
  std::vector<JsonObject> replacements(update.replacements.size());
  for (std::size_t i = 0; i < update.replacements.size(); ++i)
    replacements[i].string("id", update.replacements[i].id)
        .string("html", update.replacements[i].html);
  JsonObject reply;
  reply.objects("replace", replacements);
  // The title field is present only when the update holds a new title, and absent otherwise.
  if (update.title) reply.string("title", *update.title);
  return reply.string("js", update.javaScript).str();
}

std::string errorPage(const std::string& message) {
  return head("Error occurred.") + "</head><body><h2>Error occurred.</h2>" +
         escapeHtml(message) + "</body></html>\n";
}

} // namespace Wt::web
