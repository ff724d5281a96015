// Lists of User-Agent patterns from wt_config.xml: the robots, and the
// browsers that are refused (or alone given) the Ajax client.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace Wt::web {

// How a list of browsers decides who gets the Ajax client.
enum class AgentListMode {
  BlackList,  // the listed agents are refused it
  WhiteList,  // only the listed agents get it
};

// Regular expressions that must match the whole User-Agent header,
// case-sensitively, byte for byte. They are matched by an automaton (RE2),
// so a match costs time linear in the header's length whatever the
// patterns, and a hostile header cannot make a new session expensive.
class UserAgentPatterns {
public:
  // A pattern RE2 cannot compile: backreferences and lookaround among
  // others, which a backtracking engine would accept.
  struct InvalidPattern : std::invalid_argument {
    InvalidPattern(std::string pattern, const std::string& reason);
    std::string pattern;
  };

  // Throws InvalidPattern for the first pattern that does not compile.
  explicit UserAgentPatterns(const std::vector<std::string>& patterns);
  ~UserAgentPatterns();
  UserAgentPatterns(UserAgentPatterns&&) noexcept;
  UserAgentPatterns& operator=(UserAgentPatterns&&) noexcept;

  // True when some pattern matches the whole of userAgent; never with no patterns.
  bool matches(std::string_view userAgent) const;

  // Why pattern is refused, or "" when it compiles.
  static std::string error(const std::string& pattern);

private:
  // All patterns as one alternation, so the header is scanned once.
  std::unique_ptr<re2::RE2> any_;
};

// A browser list and its mode: who is served like a robot because it cannot
// run the Ajax client.
class AjaxAgentFilter {
public:
  AjaxAgentFilter(const std::vector<std::string>& patterns, AgentListMode mode)
    : patterns_(patterns), mode_(mode) {}

  bool refuses(std::string_view userAgent) const
  {
    return patterns_.matches(userAgent) == (mode_ == AgentListMode::BlackList);
  }

private:
  UserAgentPatterns patterns_;
  AgentListMode mode_;
};

} // namespace Wt::web
