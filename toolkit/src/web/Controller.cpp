#include "web/Controller.h"

#include <Wt/WApplication.h>

#include "core/Log.h"
#include "http/ErrorAnswer.h"
#include "web/FormEncoding.h"
#include "http/MimeTypes.h"
#include "web/Pages.h"
#include "web/SessionRequest.h"
#include "web/UpdateRequest.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <fstream>
#include <ctime>
#include <iterator>
#include <mutex>


namespace Wt::web {

extern const char* const clientScript;

namespace net = boost::asio;

namespace {

const char* const jsonType = "application/json; charset=utf-8";
const char* const scriptType = "application/javascript; charset=utf-8";

// Sessions a reaper tick takes out of the store at a time: lookups and new
// sessions wait for at most one such batch.
constexpr std::size_t kExpiryBatch = 16;
constexpr auto kReaperInterval = std::chrono::seconds(1);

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

// How long a bootstrap page may wait before it asks for its application: a
// page that has not done so within this time has been abandoned.
constexpr std::chrono::seconds kBootstrapLifetime(60);
// What a client refused at the session cap is told to wait.
constexpr const char* kRetryAfterSeconds = "10";

// Whether a request is the browser loading a page, the only request that
// gets a bootstrap (or a rendered) page. A browser tells what it fetches in
// Sec-Fetch-Dest; without it (older browsers, robots, scripts), the request
// must accept HTML and its path must not name a kind of file the document
// root would serve, such as an icon or a script it lacks.
bool isPageLoad(const http::Request& request) {
  const std::string destination = request.header("Sec-Fetch-Dest");
  if (!destination.empty())
    return destination == "document" || destination == "iframe" || destination == "frame";
  const std::string accept = request.header("Accept");
  if (!accept.empty() && accept.find("text/html") == std::string::npos &&
      accept.find("*/*") == std::string::npos)
    return false;
  std::size_t slash = request.path.rfind('/');
  std::string_view file = std::string_view(request.path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (file.find('.') == std::string_view::npos) return true;
  std::string_view type = http::mimeTypeForPath(file);
  return type == "application/octet-stream" || type.substr(0, 9) == "text/html";
}

// Gives the answer once: the reply is empty afterwards.
void answer(http::Reply& reply, http::Response&& response) {
  http::Reply once = std::move(reply);
  reply = nullptr;
  once(std::move(response));
}

// The answer to a request whose work ran as run says.
http::Response answerFor(const SessionRun& run, http::Response&& done, http::Response&& ended) {
  switch (run.outcome) {
  case SessionRun::Outcome::Done:
    return std::move(done);
  case SessionRun::Outcome::Ended:
    return std::move(ended);
  case SessionRun::Outcome::Failed:
    break;
  }
  return respond(500, "text/html; charset=utf-8",
                 errorPage(run.what.empty() ? "Unknown exception" : run.what));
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

std::shared_ptr<const http::MemoryFile> script(std::string content) {
  return std::make_shared<const http::MemoryFile>(scriptType, std::move(content), std::time(nullptr));
}

} // namespace

Controller::Controller(AppConfig config, ApplicationCreator creator)
  : config_(std::move(config)), creator_(std::move(creator)), robots_(config_.botUserAgents),
    ajaxAgents_(config_.ajaxUserAgents, config_.ajaxAgentMode),
    tokens_(std::min<std::chrono::seconds>(config_.sessionTimeout, kBootstrapLifetime)),
    workers_(static_cast<std::size_t>(std::max(1, config_.numThreads))),
    sessions_(workers_.get_executor(), config_.sessionTimeout, config_.maxSessions),
    reaper_(net::make_strand(workers_.get_executor())) {
  std::ifstream in(WT_JQUERY_PATH, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read jQuery from " WT_JQUERY_PATH);
  jquery_ = script(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  client_ = script(clientScript);
  scheduleReaper();
}

Controller::~Controller() { shutdown(); }

template <class Body>
void Controller::onStrand(const SessionPtr& session, http::Reply reply, Body body) {
  std::shared_lock lock(gate_);
  if (stopping_) return answer(reply, refused(503));
  net::post(session->strand, [session, reply = std::move(reply), body = std::move(body)]() mutable {
    try {
      body(reply);
    } catch (const std::exception& e) {
      log::error(std::string("Wt: request failed: ") + log::escape(e.what()));
    } catch (...) {
      log::error("Wt: request failed: caught unknown exception.");
    }
    if (reply) answer(reply, refused(500));
  });
}

template <class Work>
void Controller::answerOnStrand(const SessionPtr& session, http::Reply reply, Work work) {
  onStrand(session, std::move(reply),
           [work = std::move(work)](http::Reply& queued) mutable { answer(queued, work()); });
}

void Controller::handle(http::Request&& incoming, http::Reply reply) {
  std::optional<FormFields> query = parseUrlEncoded(incoming.query);
  if (!query) return answer(reply, refused(400));
  const std::string what = fieldValue(*query, "request");
  const std::string sessionId = fieldValue(*query, "wtd");

  if (what == "resource") return answer(reply, resource(fieldValue(*query, "resource")));
  if (incoming.method != "GET" && incoming.method != "HEAD" && incoming.method != "POST")
    return answer(reply, methodNotAllowed("GET, HEAD, POST"));

  auto request = std::make_shared<const http::Request>(std::move(incoming));
  if (what.empty()) return pageLoad(request, *query, std::move(reply));

  if (what == "script") {
    if (request->method != "GET") return answer(reply, methodNotAllowed("GET"));
    // A page asks for its application with the token its bootstrap page
    // carried; the session exists from here on.
    SessionPtr session;
    if (std::optional<std::string> id = tokens_.check(sessionId)) {
      session = openSession(*id, reply);
      if (!session) return;
    } else if (!sessionId.empty()) {
      session = sessions_.find(sessionId);
    }
    if (!session) return answer(reply, restart());
    return answerOnStrand(session, std::move(reply),
                          [this, session, request] { return applicationScript(session, *request); });
  }
  if ((what == "unload" || what == "update") && request->method != "POST")
    return answer(reply, methodNotAllowed("POST"));

  SessionPtr session = sessionId.empty() ? nullptr : sessions_.find(sessionId);
  if (!session) {
    // Unknown or expired: the page starts afresh.
    if (what == "unload") return answer(reply, json("{}"));
    return answer(reply, restart());
  }
  if (what == "update") {
    return answerOnStrand(session, std::move(reply),
                          [this, session, request] { return update(session, *request); });
  }
  if (what == "keepalive") {
    return answerOnStrand(session, std::move(reply), [this, session] { return keepAlive(session); });
  }
  if (what == "unload") {
    return answerOnStrand(session, std::move(reply),
                          [this, session, page = fieldValue(*query, "page")] {
                            return unload(session, page);
                          });
  }
  answer(reply, refused(400));
}

void Controller::pageLoad(const RequestPtr& request, const FormFields& query,
                          http::Reply reply) {
  if (request->method == "POST") return answer(reply, methodNotAllowed("GET, HEAD"));
  if (!isPageLoad(*request)) return answer(reply, refused(404));
  // A bootstrap page costs nothing to give; anything that holds a session
  // waits for a GET.
  if (request->method != "GET") return answer(reply, bootstrap());

  // The page of a browser without JavaScript, sent here by its bootstrap
  // page. The session gets an id of its own: a link that carries somebody
  // else's token must not hand its session to that somebody.
  if (fieldValue(query, "js") == "no" && tokens_.check(fieldValue(query, "wtd"))) {
    SessionPtr session = openSession(std::string(), reply);
    if (!session) return;
    return onStrand(session, std::move(reply), [this, session, request](http::Reply& queued) {
      plainPage(session, request, false, queued);
    });
  }
  // A reload reaches the running session only when so configured, and only
  // through the cookie the server set: never through an id the URL names.
  if (!config_.reloadIsNewSession) {
    SessionPtr session = sessions_.find(cookieValue(request->header("Cookie"), "wtd"));
    if (session) {
      sessions_.touch(*session);
      return answer(reply, bootstrap(session->id));
    }
  }
  if (runsNoClient(*request) || config_.progressiveBootstrap)
    return startSession(request, std::move(reply));
  answer(reply, bootstrap());
}

Controller::SessionPtr Controller::openSession(const std::string& id, http::Reply& reply) {
  SessionStore::Opened opened = sessions_.open(id);
  switch (opened.outcome) {
  case SessionStore::Opened::Outcome::Found:
    return opened.session;
  case SessionStore::Opened::Outcome::Created: {
    log::SessionScope scope(opened.session->logTag);
    log::info("Wt: session created (#sessions = " + std::to_string(opened.count) + ")");
    return opened.session;
  }
  case SessionStore::Opened::Outcome::Full:
    answer(reply, sessionCapReached(opened.count));
    return nullptr;
  case SessionStore::Opened::Outcome::Closed:
    break;
  }
  answer(reply, refused(503));
  return nullptr;
}

http::Response Controller::sessionCapReached(std::size_t count) {
  refusedSinceLog_.fetch_add(1);
  if (refusalLog_.ready()) {
    log::warning("Wt: refused " + std::to_string(refusedSinceLog_.exchange(0)) +
                 " new session(s): " + std::to_string(count) + " sessions live, the cap (" +
                 std::to_string(config_.maxSessions) + ") is reached");
  }
  http::Response response = refused(503);
  response.headers.emplace_back("Retry-After", kRetryAfterSeconds);
  return response;
}

void Controller::startSession(const RequestPtr& request, http::Reply reply) {
  SessionPtr session = openSession(std::string(), reply);
  if (!session) return;
  bool progressive = !runsNoClient(*request);
  onStrand(session, std::move(reply), [this, session, request, progressive](http::Reply& queued) {
    plainPage(session, request, progressive, queued);
  });
}

// A browser that cannot run the client is served like a robot.
bool Controller::runsNoClient(const http::Request& request) const {
  const std::string userAgent = request.header("User-Agent");
  return robots_.matches(userAgent) || ajaxAgents_.refuses(userAgent);
}

http::Response Controller::bootstrap(const std::string& sessionId) {
  return respond(200, "text/html; charset=utf-8",
                 bootstrapPage(tokens_.issue(sessionId), keepAliveSeconds()));
}

void Controller::addSessionCookie(http::Response& response, const Session& session,
                                  const http::Request& request) const {
  if (config_.reloadIsNewSession) return;
  response.headers.emplace_back("Set-Cookie", "wtd=" + session.id +
                                                  "; Path=/; HttpOnly; SameSite=Strict" +
                                                  (request.secure ? "; Secure" : ""));
}

std::function<std::unique_ptr<WApplication>()> Controller::starter(Session& session,
                                                                  const http::Request& request,
                                                                  bool ajax) {
  return [this, &session, &request, ajax] {
    WEnvironment environment(request.headers);
    return std::unique_ptr<WApplication>(creator_(environment));
  };
}

http::Response Controller::applicationScript(const SessionPtr& session,
                                             const http::Request& request) {
  bool reload = session->application != nullptr;
  http::Response response;
  SessionRun run = runRequest(sessions_, session, starter(*session, request, true),
                              [&](WApplication& app) {
    // The page was loaded before: what it shows is read anew for this one.
    if (reload) app.refresh();
    FirstPage page = renderFirstPage(app);
    session->page += 1;
    session->nextSequence = 1;
    response = json(scriptReply(page, session->id, session->page));
    addSessionCookie(response, *session, request);
  });
  return answerFor(run, std::move(response), restart());
}

void Controller::plainPage(const SessionPtr& session, const RequestPtr& request, bool progressive,
                           http::Reply& reply) {
  if (session->ended) return startSession(request, std::move(reply));
  http::Response response;
  SessionRun run = runRequest(sessions_, session, starter(*session, *request, progressive),
                              [&](WApplication& app) {
    FirstPage page = renderFirstPage(app);
    session->page += 1;
    session->nextSequence = 1;
    std::string body = progressive
        ? progressivePage(page, session->id, session->page, keepAliveSeconds())
        : web::plainPage(page);
    response = respond(200, "text/html; charset=utf-8", std::move(body));
  });
  answer(reply, answerFor(run, std::move(response), restart()));
}

http::Response Controller::update(const SessionPtr& session, const http::Request& request) {
  if (session->ended || !session->application) return restart();
  log::SessionScope scope(session->logTag);

  std::string error;
  std::optional<UpdateRequest> decoded = decodeUpdate(request.body, &error);
  if (!decoded) {
    log::secure("Wt: refused a malformed update: " + error);
    return refused(400);
  }
  if (decoded->page != session->page) {
    log::secure("Wt: refused an update for page " + std::to_string(decoded->page) +
                ", the session shows page " + std::to_string(session->page));
    return refused(409);
  }
  if (SequenceCheck check = checkSequence(decoded->sequence, session->nextSequence);
      check != SequenceCheck::Accept) {
    log::secure(std::string("Wt: refused ") +
                (check == SequenceCheck::Stale ? "a stale or replayed update"
                                               : "an update numbered past any the page sent") +
                " (sequence " + std::to_string(decoded->sequence) + ", expected at least " +
                std::to_string(session->nextSequence) + ")");
    return refused(409);
  }
  session->nextSequence = decoded->sequence + 1;

  http::Response response;
  SessionRun run = runRequest(sessions_, session, nullptr, [&](WApplication& app) {
    applyUpdate(app, *decoded);
    response = json(updateReply(renderUpdate(app)));
  });
  return answerFor(run, std::move(response), restart());
}

http::Response Controller::keepAlive(const SessionPtr& session) {
  SessionRun run = runRequest(sessions_, session, nullptr, nullptr);
  return answerFor(run, json("{}"), restart());
}

http::Response Controller::unload(const SessionPtr& session, const std::string& page) {
  if (session->ended) return json("{}");
  // Only the page the session shows may end it: a late beacon from the page
  // before a reload must not end the new one.
  if (page.empty()) return refused(400);
  if (page != std::to_string(session->page)) return json("{}");
  if (config_.reloadIsNewSession) {
    endAndRemove(sessions_, *session);
  } else {
    // The page may be coming back: a reload reaches this session within a
    // few seconds, or it ends then.
    auto grace = std::min<Clock::duration>(config_.sessionTimeout, std::chrono::seconds(5));
    sessions_.expireAt(*session, Clock::now() + grace);
  }
  return json("{}");
}

http::Response Controller::resource(const std::string& name) const {
  http::Response response = respond(200, scriptType, std::string());
  if (name == "jquery") response.file = jquery_;
  else if (name == "client") response.file = client_;
  else return refused(404);
  // Revalidated on every use: the ETag makes that a 304 without a body.
  response.headers.emplace_back("Cache-Control", "no-cache");
  return response;
}

int Controller::keepAliveSeconds() const {
  // Often enough that an open page never times out.
  return std::max<int>(1, static_cast<int>(config_.sessionTimeout.count() / 3));
}

void Controller::scheduleReaper() {
  reaper_.expires_after(kReaperInterval);
  reaper_.async_wait([this](boost::system::error_code ec) {
    if (!ec) reapExpiredSessions();
  });
}

// Ends the sessions due a few at a time, each on its own strand after any
// request already queued there. The next few are taken only once these have
// ended, so expiry never puts more than one small batch in the workers' queue:
// a request that comes meanwhile waits behind that batch at most, not behind
// every session that expired at once.
void Controller::reapExpiredSessions() {
  std::vector<SessionPtr> expired = sessions_.takeExpired(Clock::now(), kExpiryBatch);
  std::shared_lock lock(gate_);
  if (stopping_) return;
  if (expired.empty()) return scheduleReaper();
  auto left = std::make_shared<std::atomic<std::size_t>>(expired.size());
  for (const SessionPtr& session : expired) {
    net::post(session->strand, [this, session, left] {
      if (!session->ended) {
        log::SessionScope scope(session->logTag);
        log::info("Wt: session timed out");
      }
      endSession(*session);
      if (left->fetch_sub(1) != 1) return;
      std::shared_lock gate(gate_);
      if (!stopping_) net::post(reaper_.get_executor(), [this] { reapExpiredSessions(); });
    });
  }
}

void Controller::shutdown() {
  {
    std::unique_lock lock(gate_);
    if (stopping_) return;
    stopping_ = true;
  }
  net::post(reaper_.get_executor(), [this] { reaper_.cancel(); });
  for (const SessionPtr& session : sessions_.close())
    net::post(session->strand, [session] { endSession(*session); });
  // Runs what is queued, each session's end last, then stops the workers.
  workers_.join();
}

} // namespace Wt::web
