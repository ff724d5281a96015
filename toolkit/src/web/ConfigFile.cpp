// Reading wt_config.xml: the "*" settings first, then those of the
// application's own location on top of them.
#include "web/Configuration.h"

#include "core/Text.h"

#include <pugixml.hpp>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace Wt::web {

std::vector<std::string> defaultBotUserAgents()
{
  // Matched against the whole User-Agent header, case-sensitively; the
  // last few catch the many crawlers that call themselves so.
  return {
    ".*Googlebot.*",
    ".*bingbot.*",
    ".*msnbot.*",
    ".*Slurp.*",
    ".*Baiduspider.*",
    ".*ia_archiver.*",
    ".*Crawler.*",
    ".*crawler.*",
    ".*Spider.*",
    ".*Bot.*",
  };
}

std::vector<std::string> defaultAjaxRefusedUserAgents()
{
  // The client script needs current JavaScript (??=, async functions,
  // fetch, replaceChildren), which no Internet Explorer has.
  return {
    ".*MSIE.*",
    ".*Trident.*",
  };
}

std::size_t defaultMaxSessions()
{
  // An idle session with its application holds about 5 KiB; 64 KiB leaves
  // room for sessions that grow, and for the rest of the process.
  constexpr std::uint64_t budget = 64 * 1024;
  constexpr std::uint64_t fewest = 1'000;
  constexpr std::uint64_t most = 1'000'000;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return 10'000;
  const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  return static_cast<std::size_t>(std::clamp(memory / 2 / budget, fewest, most));
}

namespace {

// Reads the settings of one <application-settings> element into a config,
// and reports any value it cannot use with the file and the setting named.
class SettingsReader {
public:
  explicit SettingsReader(const std::string& file) : file_(file) {}

  void apply(pugi::xml_node settings, AppConfig& config) const
  {
    if (auto sessions = settings.child("session-management")) {
      if (auto timeout = sessions.child("timeout"))
        config.sessionTimeout = std::chrono::seconds(
            positive(timeout, "session-management/timeout",
                     std::numeric_limits<std::int32_t>::max()));
      if (auto cap = sessions.child("max-sessions"))
        config.maxSessions = static_cast<std::size_t>(
            positive(cap, "session-management/max-sessions", kMaxSessions));
      if (auto reload = sessions.child("reload-is-new-session"))
        config.reloadIsNewSession = boolean(reload, "session-management/reload-is-new-session");
    }

    if (auto threads = settings.child("num-threads"))
      config.numThreads = static_cast<int>(positive(threads, "num-threads", kMaxThreads));

    if (auto progressive = settings.child("progressive-bootstrap"))
      config.progressiveBootstrap = boolean(progressive, "progressive-bootstrap");

    if (auto split = settings.child("split-script"))
      config.splitScript = boolean(split, "split-script");

    if (auto bots = settings.find_child_by_attribute("user-agents", "type", "bot"))
      config.botUserAgents = patterns(bots, "user-agents (bot)");

    if (auto ajax = settings.find_child_by_attribute("user-agents", "type", "ajax")) {
      config.ajaxAgentMode = listMode(ajax, "user-agents (ajax) mode");
      config.ajaxUserAgents = patterns(ajax, "user-agents (ajax)");
    }

    if (auto size = settings.child("max-request-size")) {
      constexpr std::uint64_t maxKilobytes = std::numeric_limits<std::size_t>::max() / 1024;
      config.maxRequestSize =
          static_cast<std::size_t>(positive(size, "max-request-size", maxKilobytes)) * 1024;
    }

    if (auto connections = settings.child("max-connections"))
      config.maxConnections =
          static_cast<std::size_t>(positive(connections, "max-connections", kMaxConnections));

    if (auto logFile = settings.child("log-file"))
      config.logFile = std::string(trim(logFile.text().get(), kTextWhitespace));

    if (auto debug = settings.child("debug"))
      config.debug = boolean(debug, "debug");
  }

private:
  // More threads than this is a typing error rather than a deployment.
  static constexpr std::uint64_t kMaxThreads = 1024;
  // Within what any descriptor limit allows.
  static constexpr std::uint64_t kMaxConnections = 1 << 30;
  static constexpr std::uint64_t kMaxSessions = 100'000'000;

  [[noreturn]] void reject(std::string_view setting, std::string_view value,
                           std::string_view expected) const
  {
    throw std::runtime_error(file_ + ": invalid value \"" + std::string(value) + "\" for "
                             + std::string(setting) + " (expected " + std::string(expected)
                             + ")");
  }

  bool boolean(pugi::xml_node node, std::string_view setting) const
  {
    const std::string_view value = trim(node.text().get(), kTextWhitespace);
    if (value == "true")
      return true;
    if (value == "false")
      return false;
    reject(setting, value, "true or false");
  }

  std::uint64_t positive(pugi::xml_node node, std::string_view setting,
                         std::uint64_t maximum) const
  {
    const std::string_view value = trim(node.text().get(), kTextWhitespace);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size()
        || number < 1 || number > maximum)
      reject(setting, value, "a whole number from 1 to " + std::to_string(maximum));
    return number;
  }

  std::vector<std::string> patterns(pugi::xml_node list, std::string_view setting) const
  {
    std::vector<std::string> patterns;
    for (pugi::xml_node agent : list.children("user-agent")) {
      std::string pattern(trim(agent.text().get(), kTextWhitespace));
      if (const std::string reason = UserAgentPatterns::error(pattern); !reason.empty())
        reject(setting, pattern, "a regular expression: " + reason);
      patterns.push_back(std::move(pattern));
    }
    return patterns;
  }

  // Named explicitly: a list read the wrong way round would hand the client
  // to exactly the browsers meant to be kept from it.
  AgentListMode listMode(pugi::xml_node list, std::string_view setting) const
  {
    const std::string_view mode = trim(list.attribute("mode").value(), kTextWhitespace);
    if (mode == "black-list")
      return AgentListMode::BlackList;
    if (mode == "white-list")
      return AgentListMode::WhiteList;
    reject(setting, mode, "black-list or white-list");
  }

  const std::string& file_;
};

pugi::xml_node loadServerElement(const std::string& path, pugi::xml_document& document)
{
  const pugi::xml_parse_result result = document.load_file(path.c_str());
  if (!result) {
    switch (result.status) {
    case pugi::status_file_not_found:
    case pugi::status_io_error:
    case pugi::status_out_of_memory:
      throw std::runtime_error(path + ": cannot be read (" + result.description() + ")");
    default:
      throw std::runtime_error(path + ": " + result.description() + " at offset "
                               + std::to_string(result.offset));
    }
  }

  pugi::xml_node server = document.document_element();
  if (std::string_view(server.name()) != "server")
    throw std::runtime_error(path + ": expected <server> as the root element, found <"
                             + server.name() + ">");
  return server;
}

} // namespace

AppConfig readConfigFile(const std::string& path, std::string_view applicationPath)
{
  AppConfig config;
  if (path.empty())
    return config;

  pugi::xml_document document;
  const pugi::xml_node server = loadServerElement(path, document);
  const SettingsReader reader(path);

  // Two passes, so the application's own settings override the defaults
  // wherever each appears in the file.
  for (std::string_view location : {std::string_view("*"), applicationPath}) {
    for (pugi::xml_node settings : server.children("application-settings")) {
      if (std::string_view(settings.attribute("location").value()) == location)
        reader.apply(settings, config);
    }
  }
  return config;
}

} // namespace Wt::web
