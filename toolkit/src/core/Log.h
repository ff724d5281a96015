// The toolkit's log: one line per entry,
//   [time stamp] pid [session] [type] "message"
// to standard error unless a log file is configured.
#pragma once

#include <string>
#include <string_view>

namespace Wt::log {

enum class Type { Info, Warning, Error, Secure };

// Writes one entry. The session column is the one set for the calling thread
// by a SessionScope, "-" outside any.
void write(Type type, std::string_view message);

inline void info(std::string_view message) { write(Type::Info, message); }
inline void warning(std::string_view message) { write(Type::Warning, message); }
inline void error(std::string_view message) { write(Type::Error, message); }
inline void secure(std::string_view message) { write(Type::Secure, message); }

// Sends the log to a file from now on (appending); "" means standard error.
// Returns false, leaving the log where it was, when the file cannot be opened.
bool setFile(const std::string& path);

// Makes outside input safe to put inside a message: quotes, backslashes and
// control characters (below 0x20, and 0x7f) become backslash escapes
// (\" \\ \n \r \t \xNN), so the entry stays one line and a quote in the
// result never ends the message. Bytes from 0x80 up pass unchanged.
std::string escape(std::string_view text);

// Names the session ("<path> <session id>") in the lines the calling thread
// writes while it lives.
class SessionScope {
public:
  explicit SessionScope(std::string session);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

private:
  std::string previous_;
};

} // namespace Wt::log
