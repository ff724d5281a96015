// What a client of the application must read from and write into the wire
// protocol (toolkit/client/PROTOCOL.md): pure functions, no sockets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Wt::bench {

// The bootstrap token named by the bootstrap page (at least 32 hex digits,
// in its boot call or after "wtd="), which the script request carries.
std::optional<std::string> tokenFromBootstrap(std::string_view page);

struct ScriptInfo {
  std::string sessionId;  // what names the session from the script reply on; empty: the token
  long page = 0;
  std::string comboId;  // element id of the page's first <select>
};

// Reads "page" and the combo box's id from the application script reply.
// The markup sits inside a JSON string, so its quotes arrive escaped.
std::optional<ScriptInfo> parseScriptReply(std::string_view json);

std::string scriptTarget(std::string_view sessionId);
std::string updateTarget(std::string_view sessionId);
std::string unloadTarget(std::string_view sessionId, long page);

// The update a browser posts when the combo box changed to `value`.
std::string comboChangeBody(const ScriptInfo& script, long sequence, int value);

// An update carrying `events` change events of the combo box at once, the
// value switching to `value`: work for the server that grows with events.
std::string manyChangesBody(const ScriptInfo& script, long sequence, int value, unsigned events);

std::size_t countOccurrences(std::string_view text, std::string_view needle);

inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
// The after-render call each locale switch must deliver, once.
inline constexpr std::string_view kInitCall = "m_init();";

} // namespace Wt::bench
