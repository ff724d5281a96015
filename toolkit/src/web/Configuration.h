// Server configuration: command-line options, the options file, and wt_config.xml.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "web/UserAgentPatterns.h"

namespace Wt::web {

// An option the server refuses; what() is the reason shown after "fatal: ".
struct OptionsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ServerOptions {
  std::string docroot;
  std::string httpAddress;
  unsigned short httpPort = 80;
  std::string httpsAddress;
  unsigned short httpsPort = 443;
  std::string sslCertificate;
  std::string sslPrivateKey;
  std::string sslTmpDh;
  std::string configPath;     // --config
  std::string approot;        // --approot, else WT_APP_ROOT
  std::string accessLog;      // --accesslog; "" for standard output
  bool help = false;

  friend bool operator==(const ServerOptions&, const ServerOptions&) = default;
};

// Where the server looks for its options file when the caller has no other.
inline constexpr const char* kDefaultOptionsFile = "/etc/wt/wthttpd";

// Parses the command line, then the options file (the command line wins).
// An empty optionsFile reads none, and a missing one is no error; one that
// cannot be read or parsed is, and the reason names the file. With --help,
// sets help, fills helpText (may be null) with the option descriptions, and
// neither reads the options file nor validates anything else, so help
// always works. Throws OptionsError on anything it rejects: unknown or
// malformed options, a bad port number, a missing or non-directory docroot,
// neither an HTTP nor an HTTPS address, an HTTPS address without a
// certificate and private key.
// Port 0 is accepted: it asks the system for a free port.
ServerOptions parseOptions(int argc, const char* const* argv,
                           const std::string& optionsFile, std::string* helpText);

// The user agents treated as robots when wt_config.xml names none: they get
// the plain page, without JavaScript.
std::vector<std::string> defaultBotUserAgents();

// The browsers refused the Ajax client when wt_config.xml names none (a
// black list): they cannot run the client script, so they get the plain page.
std::vector<std::string> defaultAjaxRefusedUserAgents();

// The live sessions allowed when wt_config.xml names no cap: what half of
// the machine's memory holds at a generous budget per session, clamped.
std::size_t defaultMaxSessions();

struct AppConfig {
  std::chrono::seconds sessionTimeout{600};
  std::size_t maxSessions = defaultMaxSessions();  // past it, new sessions get 503
  int numThreads = 10;
  bool reloadIsNewSession = true;
  bool progressiveBootstrap = false;
  bool splitScript = false;
  // Regular expressions matched against the whole User-Agent header (see UserAgentPatterns).
  std::vector<std::string> botUserAgents = defaultBotUserAgents();
  std::vector<std::string> ajaxUserAgents = defaultAjaxRefusedUserAgents();
  AgentListMode ajaxAgentMode = AgentListMode::BlackList;
  std::size_t maxRequestSize = 128 * 1024;  // bytes
  std::size_t maxConnections = 0;           // 0: from the descriptor limit
  std::string logFile;                      // "" for standard error
  bool debug = false;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// Where wt_config.xml is: --config, then WT_CONFIG_XML, then
// <approot>/wt_config.xml, then /etc/wt/wt_config.xml. "" when none exists.
// A file named explicitly (--config or a non-empty WT_CONFIG_XML) must
// exist: when it does not, or is not a regular file, throws OptionsError
// ("Configuration file not found: <path>") rather than silently running
// on the defaults.
std::string locateConfigFile(const ServerOptions& options);

// Reads the defaults ("*") and then, overriding them, the settings of the
// application at applicationPath. Settings the file does not mention keep
// the AppConfig defaults; elements this server does not use are ignored.
// Throws std::runtime_error naming the file and the reason when the file
// cannot be read, is not well-formed XML ("<file>: <reason> at offset N"),
// has no <server> root, or holds a value that does not parse (naming the
// setting and the value), including a user-agent pattern that RE2 cannot
// compile and an ajax list whose mode is neither "black-list" nor
// "white-list". An empty path gives the defaults.
AppConfig readConfigFile(const std::string& path,
                         std::string_view applicationPath = "/");

} // namespace Wt::web
