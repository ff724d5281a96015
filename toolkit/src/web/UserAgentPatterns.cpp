#include "web/UserAgentPatterns.h"

#include <re2/re2.h>

namespace Wt::web {

namespace {

// Latin-1 makes every byte one character, as a char-based regular
// expression sees a header: "." matches any byte, and a header that is not
// valid UTF-8 is matched rather than refused. Errors are reported by the
// caller with the file named, not printed by RE2 itself.
RE2::Options patternOptions()
{
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

} // namespace

UserAgentPatterns::InvalidPattern::InvalidPattern(std::string text, const std::string& reason)
  : std::invalid_argument("invalid regular expression \"" + text + "\": " + reason),
    pattern(std::move(text))
{
}

UserAgentPatterns::UserAgentPatterns(const std::vector<std::string>& patterns)
{
  if (patterns.empty())
    return;
  std::string alternation;
  for (const std::string& pattern : patterns) {
    if (std::string reason = error(pattern); !reason.empty())
      throw InvalidPattern(pattern, reason);
    // Each compiles on its own, so a group cannot leak into its neighbours.
    if (!alternation.empty())
      alternation += '|';
    alternation += "(?:" + pattern + ")";
  }
  any_ = std::make_unique<RE2>(alternation, patternOptions());
  if (!any_->ok())
    throw InvalidPattern(alternation, any_->error());
}

UserAgentPatterns::~UserAgentPatterns() = default;
UserAgentPatterns::UserAgentPatterns(UserAgentPatterns&&) noexcept = default;
UserAgentPatterns& UserAgentPatterns::operator=(UserAgentPatterns&&) noexcept = default;

bool UserAgentPatterns::matches(std::string_view userAgent) const
{
  return any_ && RE2::FullMatch(re2::StringPiece(userAgent.data(), userAgent.size()), *any_);
}

std::string UserAgentPatterns::error(const std::string& pattern)
{
  const RE2 compiled(pattern, patternOptions());
  return compiled.ok() ? std::string() : compiled.error();
}

} // namespace Wt::web
