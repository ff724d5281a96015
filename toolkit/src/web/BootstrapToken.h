// What a bootstrap page carries instead of a session: a fresh session id and
// the time it was issued, signed with a key of this process. The server keeps
// nothing for it; the session exists only once the page asks for its
// application with a token that checks out and is still fresh.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Wt::web {

class BootstrapTokens {
public:
  using SystemClock = std::chrono::system_clock;

  // A random key from the system's cryptographic generator, never written
  // anywhere: tokens of an earlier run of the server do not check out.
  // Throws std::runtime_error when no random bytes can be had.
  explicit BootstrapTokens(std::chrono::seconds lifetime);

  // A token for sessionId (a new one when empty), issued at now.
  std::string issue(const std::string& sessionId = std::string(),
                    SystemClock::time_point now = SystemClock::now()) const;

  // The session id of a token this process issued no longer than the
  // lifetime before now; nullopt for anything else. The signature is
  // compared in constant time.
  std::optional<std::string> check(std::string_view token,
                                   SystemClock::time_point now = SystemClock::now()) const;

  std::chrono::seconds lifetime() const { return lifetime_; }

private:
  std::string sign(std::string_view signedPart) const;

  std::chrono::seconds lifetime_;
  unsigned char key_[32];
};

} // namespace Wt::web
