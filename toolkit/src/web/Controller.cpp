#include "web/Controller.h"

#include <Wt/WApplication.h>

#include "core/Log.h"
#include "http/ErrorAnswer.h"
#include "web/FormEncoding.h"
#include "web/Pages.h"
#include "web/UpdateRequest.h"

#include <fstream>
#include <iterator>

#ifndef WT_JQUERY_PATH
#define WT_JQUERY_PATH "/usr/share/javascript/jquery/jquery.min.js"
#endif

namespace Wt::web {

extern const char* const clientScript;

namespace {

const char* const jsonType = "application/json; charset=utf-8";
const char* const scriptType = "application/javascript; charset=utf-8";

http::Response respond(int status, std::string contentType, std::string body) {
  http::Response response;
  response.status = status;
  response.contentType = std::move(contentType);
  response.body = std::move(body);
  return response;
}

http::Response json(std::string body) { return respond(200, jsonType, std::move(body)); }
http::Response restart() { return json("{\"restart\":true}"); }
// The server's own refusal, byte for byte: a 404 here must not tell a path
// the file server refused from one that names nothing.
http::Response refused(int status) { return http::errorAnswer(status); }
http::Response methodNotAllowed(const char* allowed) {
  http::Response response = refused(405);
  response.headers.emplace_back("Allow", allowed);
  return response;
}

std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    std::size_t first = pair.find_first_not_of(' ');
    if (first != std::string::npos && pair.compare(first, name.size() + 1, name + "=") == 0)
      return pair.substr(first + name.size() + 1);
    start = end + 1;
  }
  return std::string();
}

} // namespace

Controller::Controller(AppConfig config, ApplicationCreator creator)
  : config_(std::move(config)), creator_(std::move(creator)) {
  for (const std::string& pattern : config_.botUserAgents) robots_.emplace_back(pattern);
  std::ifstream in(WT_JQUERY_PATH, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read jQuery from " WT_JQUERY_PATH);
  jquery_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  reaper_ = std::thread([this] { reapExpiredSessions(); });
}

Controller::~Controller() { shutdown(); }

http::Response Controller::handle(const http::Request& request) {
  std::optional<FormFields> query = parseUrlEncoded(request.query);
  if (!query) return refused(400);
  const std::string what = fieldValue(*query, "request");
  const std::string sessionId = fieldValue(*query, "wtd");

  if (what == "resource") return resource(fieldValue(*query, "resource"));
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
    return methodNotAllowed("GET, HEAD, POST");

  std::shared_ptr<Session> session = sessionId.empty() ? nullptr : sessions_.find(sessionId);
  if (what.empty()) {
    // Only a document starts a session: an icon or a script the document
    // root lacks is simply not there.
    const std::string destination = request.header("Sec-Fetch-Dest");
    if (!destination.empty() && destination != "document" && destination != "iframe" &&
        destination != "frame")
      return refused(404);
    if (session && fieldValue(*query, "js") == "no") return plainPage(*session, request, false);
    // A reload reaches the running session only when so configured; the
    // browser then names it by its cookie.
    if (!config_.reloadIsNewSession) {
      if (!session) session = sessions_.find(cookieValue(request.header("Cookie"), "wtd"));
      if (session) return bootstrap(*session, request);
    }
    return startSession(request);
  }

  if (!session) {
    // Unknown or expired: the page starts afresh.
    if (what == "unload") return json("{}");
    return restart();
  }
  if (what == "script") return applicationScript(*session, request);
  if (what == "update") return update(*session, request);
  if (what == "keepalive") return keepAlive(*session);
  if (what == "unload") return unload(*session, fieldValue(*query, "page"));
  return refused(400);
}

http::Response Controller::startSession(const http::Request& request) {
  std::size_t count = 0;
  std::shared_ptr<Session> session =
      sessions_.create(Clock::now() + config_.sessionTimeout, &count);
  if (!session) return refused(503);
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    session->internalPath = request.path.empty() ? "/" : request.path;
    log::SessionScope scope(session->logTag);
    log::info("Wt: session created (#sessions = " + std::to_string(count) + ")");
  }
  if (isRobot(request.header("User-Agent"))) return plainPage(*session, request, false);
  if (config_.progressiveBootstrap) return plainPage(*session, request, true);
  return bootstrap(*session, request);
}

http::Response Controller::bootstrap(Session& session, const http::Request& request) {
  http::Response response =
      respond(200, "text/html; charset=utf-8", bootstrapPage(session.id, keepAliveSeconds()));
  touch(session);
  if (!config_.reloadIsNewSession) {
    response.headers.emplace_back(
        "Set-Cookie", "wtd=" + session.id + "; Path=/; HttpOnly; SameSite=Strict" +
                          (request.secure ? "; Secure" : ""));
  }
  return response;
}

bool Controller::startApplication(Session& session, const http::Request& request, bool ajax,
                                  http::Response& failure) {
  WEnvironment environment(request.headers, session.id, "/", session.internalPath, ajax);
  ApplicationBinding binding(nullptr);
  const char* what = nullptr;
  std::string message;
  try {
    session.application.reset(creator_(environment));
    if (session.application) return true;
    message = "the application could not be created";
    what = message.c_str();
  } catch (const std::exception& e) {
    message = e.what();
    what = message.c_str();
  } catch (...) {
  }
  failure = fail(session, what);
  return false;
}

http::Response Controller::fail(Session& session, const char* what) {
  if (what)
    log::error(std::string("Wt: fatal error: ") + log::escape(what));
  else
    log::error("Wt: fatal error: caught unknown exception.");
  end(session);
  return respond(500, "text/html; charset=utf-8", errorPage(what ? what : "Unknown exception"));
}

http::Response Controller::applicationScript(Session& session, const http::Request& request) {
  std::lock_guard<std::mutex> lock(session.mutex);
  if (session.ended) return restart();
  log::SessionScope scope(session.logTag);
  touch(session);
  bool reload = session.application != nullptr;
  http::Response failure;
  if (!reload && !startApplication(session, request, true, failure)) return failure;

  WApplication& app = *session.application;
  ApplicationBinding binding(&app);
  try {
    // The page was loaded before: what it shows is read anew for this one.
    if (reload) app.refresh();
    FirstPage page = renderFirstPage(app);
    app.requestDone();
    session.page += 1;
    session.nextSequence = 1;
    return json(scriptReply(page, session.page));
  } catch (const std::exception& e) {
    return fail(session, e.what());
  } catch (...) {
    return fail(session, nullptr);
  }
}

http::Response Controller::plainPage(Session& session, const http::Request& request,
                                     bool progressive) {
  std::lock_guard<std::mutex> lock(session.mutex);
  if (session.ended) return startSession(request);
  log::SessionScope scope(session.logTag);
  touch(session);
  http::Response failure;
  if (!session.application && !startApplication(session, request, progressive, failure))
    return failure;
  WApplication& app = *session.application;
  ApplicationBinding binding(&app);
  try {
    FirstPage page = renderFirstPage(app);
    app.requestDone();
    session.page += 1;
    session.nextSequence = 1;
    std::string body = progressive
        ? progressivePage(page, session.id, session.page, keepAliveSeconds())
        : web::plainPage(page);
    return respond(200, "text/html; charset=utf-8", std::move(body));
  } catch (const std::exception& e) {
    return fail(session, e.what());
  } catch (...) {
    return fail(session, nullptr);
  }
}

http::Response Controller::update(Session& session, const http::Request& request) {
  if (request.method != "POST") return methodNotAllowed("POST");
  std::lock_guard<std::mutex> lock(session.mutex);
  if (session.ended || !session.application) return restart();
  log::SessionScope scope(session.logTag);

  std::string error;
  std::optional<UpdateRequest> decoded = decodeUpdate(request.body, &error);
  if (!decoded) {
    log::secure("Wt: refused a malformed update: " + error);
    return refused(400);
  }
  if (decoded->page != session.page) {
    log::secure("Wt: refused an update for page " + std::to_string(decoded->page) +
                ", the session shows page " + std::to_string(session.page));
    return refused(409);
  }
  if (SequenceCheck check = checkSequence(decoded->sequence, session.nextSequence);
      check != SequenceCheck::Accept) {
    log::secure(std::string("Wt: refused ") +
                (check == SequenceCheck::Stale ? "a stale or replayed update"
                                               : "an update numbered past any the page sent") +
                " (sequence " + std::to_string(decoded->sequence) + ", expected at least " +
                std::to_string(session.nextSequence) + ")");
    return refused(409);
  }
  session.nextSequence = decoded->sequence + 1;
  touch(session);

  WApplication& app = *session.application;
  ApplicationBinding binding(&app);
  try {
    applyUpdate(app, *decoded);
    PageUpdate reply = renderUpdate(app);
    app.requestDone();
    if (app.hasQuit()) end(session);
    return json(updateReply(reply));
  } catch (const std::exception& e) {
    return fail(session, e.what());
  } catch (...) {
    return fail(session, nullptr);
  }
}

http::Response Controller::keepAlive(Session& session) {
  std::lock_guard<std::mutex> lock(session.mutex);
  if (session.ended) return restart();
  touch(session);
  return json("{}");
}

http::Response Controller::unload(Session& session, const std::string& page) {
  std::lock_guard<std::mutex> lock(session.mutex);
  if (session.ended) return json("{}");
  // A late beacon from the page before a reload must not end the new one.
  if (!page.empty() && page != std::to_string(session.page)) return json("{}");
  if (config_.reloadIsNewSession) {
    end(session);
  } else {
    // The page may be coming back: a reload reaches this session within a
    // few seconds, or it ends then.
    auto grace = std::min<Clock::duration>(config_.sessionTimeout, std::chrono::seconds(5));
    session.expires = Clock::now() + grace;
  }
  return json("{}");
}

http::Response Controller::resource(const std::string& name) const {
  std::string body;
  if (name == "jquery") body = jquery_;
  else if (name == "client") body = clientScript;
  else return refused(404);
  http::Response response = respond(200, scriptType, std::move(body));
  response.headers.emplace_back("Cache-Control", "no-cache");
  return response;
}

void Controller::end(Session& session) {
  endSession(session);
  sessions_.remove(session.id);
}

void Controller::touch(Session& session) {
  session.expires = Clock::now() + config_.sessionTimeout;
}

bool Controller::isRobot(const std::string& userAgent) const {
  for (const std::regex& robot : robots_)
    if (std::regex_match(userAgent, robot)) return true;
  return false;
}

int Controller::keepAliveSeconds() const {
  // Often enough that an open page never times out.
  return std::max<int>(1, static_cast<int>(config_.sessionTimeout.count() / 3));
}

void Controller::reapExpiredSessions() {
  std::unique_lock<std::mutex> lock(reaperMutex_);
  while (!stopping_) {
    reaperWake_.wait_for(lock, std::chrono::seconds(1));
    if (stopping_) break;
    lock.unlock();
    for (const std::shared_ptr<Session>& session : sessions_.takeExpired(Clock::now())) {
      std::lock_guard<std::mutex> sessionLock(session->mutex);
      if (!session->ended) {
        log::SessionScope scope(session->logTag);
        log::info("Wt: session timed out");
      }
      endSession(*session);
    }
    lock.lock();
  }
}

void Controller::shutdown() {
  {
    std::lock_guard<std::mutex> lock(reaperMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  reaperWake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  for (const std::shared_ptr<Session>& session : sessions_.close()) {
    std::lock_guard<std::mutex> lock(session->mutex);
    endSession(*session);
  }
}

} // namespace Wt::web
