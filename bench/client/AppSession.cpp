/*
 * Drives one page's session through the server's protocol: bootstrap fetches "/" and keeps its
 * token, loadApplication fetches the script and may replace that id with the reply's session, then
 * switchLocale and postChanges post updates and unload ends the page. stage_ records progress, and
 * the update calls refuse to run before HasApplication, so start (or bootstrap then
 * loadApplication) must come first. Every reply passes expectOk, which turns a bad status or a
 * restart flag into a ProtocolError carrying a short excerpt of the body.
 */
#include "AppSession.h"

namespace Wt::bench {

namespace {

// Enough of a reply to tell what went wrong, never a whole page.
std::string excerpt(const std::string& body) {
  constexpr std::size_t kLength = 120;
  std::string text = body.substr(0, kLength);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // Line breaks become spaces so the error stays on one line; a 300-byte body yields its first 120
  // characters plus "...".
  return body.size() > kLength ? text + "..." : text;
}

void expectOk(const HttpReply& reply, const char* what) {
  if (reply.status != 200)
    throw ProtocolError(std::string(what) + ": HTTP " + std::to_string(reply.status) + ": " +
                        excerpt(reply.body));
  // A 200 reply can still say the session was lost, which shows as this literal in the body.
  if (reply.body.find("\"restart\":true") != std::string::npos)
    throw ProtocolError(std::string(what) + ": the server no longer knows the session");
}

} // namespace

net::awaitable<void> AppSession::bootstrap(HttpConnection& connection) {
  HttpReply reply = co_await connection.get("/");
  expectOk(reply, "bootstrap");
  std::optional<std::string> id = tokenFromBootstrap(reply.body);
  if (!id) throw ProtocolError("bootstrap: no token in the page: " + excerpt(reply.body));
  id_ = std::move(*id);
  stage_ = Stage::Bootstrapped;
}

net::awaitable<void> AppSession::loadApplication(HttpConnection& connection) {
  // Set before awaiting, so a failed script request leaves ScriptSent for the caller to see.
  stage_ = Stage::ScriptSent;
  HttpReply reply = co_await connection.get(scriptTarget(id_));
  expectOk(reply, "application script");
  std::optional<ScriptInfo> script = parseScriptReply(reply.body);
  if (!script)
    throw ProtocolError("application script: no session, page number or combo box in: " +
                        excerpt(reply.body));
  script_ = std::move(*script);
  // An empty sessionId means the reply named none, so the bootstrap token stays the id.
  if (!script_.sessionId.empty()) id_ = script_.sessionId;
  // The first switch after loading posts sequence 1.
  sequence_ = 0;
  stage_ = Stage::HasApplication;
}

net::awaitable<void> AppSession::start(HttpConnection& connection) {
  co_await bootstrap(connection);
  co_await loadApplication(connection);
}

net::awaitable<void> AppSession::switchLocale(HttpConnection& connection) {
  if (stage_ != Stage::HasApplication) throw ProtocolError("switch: the session has no page");
  // Flips between 0 and 1: from the initial 0 the first switch sends 1, the next sends 0.
  comboValue_ = 1 - comboValue_;
  ++sequence_;
  HttpReply reply = co_await connection.post(
      updateTarget(id_), comboChangeBody(script_, sequence_, comboValue_),
      std::string(kFormContentType));
  expectOk(reply, "update");
  std::size_t calls = countOccurrences(reply.body, kInitCall);
  // Both no m_init() and a repeated one count as failure.
  if (calls != 1)
    throw ProtocolError("update " + std::to_string(sequence_) + ": m_init() delivered " +
                        std::to_string(calls) + " times: " + excerpt(reply.body));
}

net::awaitable<unsigned> AppSession::postChanges(HttpConnection& connection, long sequence,
                                                unsigned events) {
  if (stage_ != Stage::HasApplication) throw ProtocolError("changes: the session has no page");
  HttpReply reply = co_await connection.post(
      updateTarget(id_), manyChangesBody(script_, sequence, static_cast<int>(sequence % 2), events),
      std::string(kFormContentType));
  // A 409 goes back to the caller instead of throwing; any other status still goes through
  // expectOk.
  if (reply.status != 409) expectOk(reply, "changes");
  co_return reply.status;
}

net::awaitable<void> AppSession::unload(HttpConnection& connection) {
  HttpReply reply = co_await connection.post(unloadTarget(id_, script_.page), std::string(),
                                             std::string(kFormContentType));
  // Only the status is checked here, not the restart flag, and the stage changes only on success.
  if (reply.status != 200)
    throw ProtocolError("unload: HTTP " + std::to_string(reply.status));
  stage_ = Stage::Unloaded;
}

} // namespace Wt::bench
