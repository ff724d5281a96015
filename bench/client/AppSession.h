// One browser page's life, as the client script would live it: bootstrap,
// application script, locale switches, unload. Each step checks the answer
// and throws ProtocolError when it is not what a browser could go on with.
#pragma once

#include "AppProtocol.h"
#include "HttpConnection.h"

#include <stdexcept>
#include <string>

namespace Wt::bench {

class ProtocolError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class AppSession {
public:
  enum class Stage {
    None,            // nothing sent yet
    Bootstrapped,    // the page and its token arrived; no application yet
    ScriptSent,      // the application script was asked for, no answer yet
    HasApplication,  // the script reply arrived: the application exists
    Unloaded,
  };

  // GET "/": the page's token is read (a server may make the session here already).
  net::awaitable<void> bootstrap(HttpConnection& connection);
  // GET the application script: the session and its application are created;
  // from then on the session is named by the reply's "session", or by the
  // token when the reply names none.
  net::awaitable<void> loadApplication(HttpConnection& connection);
  net::awaitable<void> start(HttpConnection& connection);

  // Posts a change of the language combo box (alternating "en" and "it") and
  // checks that the reply runs m_init() exactly once.
  net::awaitable<void> switchLocale(HttpConnection& connection);
  net::awaitable<void> unload(HttpConnection& connection);
  // Posts `events` changes in one update numbered `sequence`, which callers
  // sharing the session draw from one counter; returns the HTTP status (409
  // when another caller's later update got there first).
  net::awaitable<unsigned> postChanges(HttpConnection& connection, long sequence, unsigned events);

  Stage stage() const { return stage_; }
  const std::string& id() const { return id_; }
  const ScriptInfo& script() const { return script_; }
  long switches() const { return sequence_; }

private:
  Stage stage_ = Stage::None;
  std::string id_;
  ScriptInfo script_;
  long sequence_ = 0;
  int comboValue_ = 0;  // the page starts with item 0 ("it") selected
};

} // namespace Wt::bench
