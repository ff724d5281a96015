// Command line, options file, wt_config.xml location and contents.
#include "web/Configuration.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace Wt::web {

// Readable failure output instead of gtest's byte dumps.
static void PrintTo(const ServerOptions& o, std::ostream* out)
{
  *out << "{docroot=" << o.docroot << " http=" << o.httpAddress << ':' << o.httpPort
       << " https=" << o.httpsAddress << ':' << o.httpsPort << " cert=" << o.sslCertificate
       << " key=" << o.sslPrivateKey << " dh=" << o.sslTmpDh << " config=" << o.configPath
       << " approot=" << o.approot << " accesslog=" << o.accessLog << " help=" << o.help << '}';
}

// In namespace Wt::web, next to the type, so gtest finds it by argument-dependent lookup when
// printing a failed comparison.
static void PrintTo(const AppConfig& c, std::ostream* out)
{
  *out << "{timeout=" << c.sessionTimeout.count() << " maxSessions=" << c.maxSessions
       << " threads=" << c.numThreads
       << " reload=" << c.reloadIsNewSession << " progressive=" << c.progressiveBootstrap
       << " split=" << c.splitScript << " maxRequest=" << c.maxRequestSize
       << " log=" << c.logFile << " debug=" << c.debug << " bots=[";
  for (const auto& bot : c.botUserAgents)
    *out << bot << ';';
  *out << "] ajax-" << (c.ajaxAgentMode == AgentListMode::BlackList ? "black" : "white") << "=[";
  for (const auto& agent : c.ajaxUserAgents)
    *out << agent << ';';
  *out << "]}";
}

namespace {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends.
// The shared temporary folder, with paths as the configuration code takes them.
class TempDir {
public:
  // Paths are handed out as strings because the code under test takes them as strings.
  std::string path() const { return folder_.path().string(); }

  std::string write(const std::string& name, const std::string& content) const
  {
    // Parent folders are made as needed, and an existing file is overwritten, so tests reuse names
    // such as "wthttpd".
    return folder_.write(name, content).string();
  }

  std::string subdirectory(const std::string& name) const
  {
    // create_directories succeeds if the folder is already there, so the same name can be asked
    // for twice.
    fs::create_directories(folder_ / name);
    return (folder_ / name).string();
  }

private:
  // The prefix only names the folder; mkdtemp still makes each one unique.
  testsupport::TempFolder folder_{"wt-config-test"};
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
  // Only the name pointer is kept, so the name must outlive the object; the callers here pass
  // string literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
  {
    // The old value is copied at once, because the text getenv returns can change after setenv or
    // unsetenv.
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Restores the exact earlier state: the old value if there was one, otherwise no variable at
  // all.
  ~ScopedEnv()
  {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Copying is deleted so that only one object restores the variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

// args is taken by value, so the c_str pointers stay valid for the whole call to parseOptions.
ServerOptions parse(std::vector<std::string> args, const std::string& optionsFile = "",
                    std::string* helpText = nullptr)
{
  // The program name goes in position 0, as it does in main's argv, so options start at position
  // 1.
  args.insert(args.begin(), "wt-server");
  std::vector<const char*> argv;
  for (const auto& arg : args)
    argv.push_back(arg.c_str());
  // argv ends with a null pointer, as main's does; argc, taken from args, does not count it.
  argv.push_back(nullptr);
  return parseOptions(static_cast<int>(args.size()), argv.data(), optionsFile, helpText);
}

// Returns "(no error)" when parsing succeeds, which contains none of the expected reasons, so a
// case that is wrongly accepted fails its checks.
std::string optionsErrorOf(const std::vector<std::string>& args,
                           const std::string& optionsFile = "")
{
  try {
    parse(args, optionsFile);
  } catch (const OptionsError& e) {
    return e.what();
  }
  return "(no error)";
}

// Replaces every "{dir}" in the arguments with a real directory.
std::vector<std::string> withDir(std::vector<std::string> args, const std::string& dir)
{
  // For example, "{dir}/nowhere" with dir "/tmp/wt-config-test-Ab12Cd/docroot" becomes
  // "/tmp/wt-config-test-Ab12Cd/docroot/nowhere".
  for (auto& arg : args) {
    // Searches again from the start after each replacement, so every "{dir}" in the argument is
    // replaced, 5 characters at a time.
    for (auto at = arg.find("{dir}"); at != std::string::npos; at = arg.find("{dir}"))
      arg.replace(at, 5, dir);
  }
  return args;
}

// --- Command line ---------------------------------------------------------

TEST(ParseOptions, HelpDescribesTheOptionsAndValidatesNothingElse)
{
  TempDir dir;
  // An options file that cannot be parsed, passed to show that help is answered without reading
  // it.
  const std::string brokenOptionsFile = dir.write("wthttpd", "this is not an option\n");
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    std::string help;
    // The help text must name every option and its short forms.
    const ServerOptions options = parse({flag}, brokenOptionsFile, &help);
    EXPECT_TRUE(options.help);
    for (const char* name : {"--help", "-h", "--docroot", "--http-address", "--http-port",
                             "--https-address", "--https-port", "--ssl-certificate",
                             "--ssl-private-key", "--ssl-tmp-dh", "--config", "-c",
                             "--approot", "--accesslog"})
      EXPECT_NE(help.find(name), std::string::npos) << name << " missing from:\n" << help;
  }
  // A null help pointer is allowed; the flag is still set.
  EXPECT_TRUE(parse({"--help"}, "", nullptr).help);
}

// Each listed part must appear in the error text; the text does not have to match it exactly.
struct RejectedCommandLine {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> reasonContains;
};

TEST(ParseOptions, RejectsBadCommandLinesWithAClearReason)
{
  TempDir dir;
  const std::string docroot = dir.subdirectory("docroot");
  const std::string plainFile = dir.write("file.txt", "x");
  // "{dir}" becomes the real docroot, so only the option under test is wrong in each case.
  const std::vector<RejectedCommandLine> cases = {
    {"no options", {}, {"Document root (--docroot) expected"}},
    {"empty docroot", {"--docroot", "", "--http-address", "0.0.0.0"},
     {"Document root (--docroot) expected"}},
    {"unknown option", {"--docroot", "{dir}", "--bogus"}, {"unrecognised option", "--bogus"}},
    {"abbreviated option", {"--doc", "{dir}", "--http-address", "0.0.0.0"}, {"--doc"}},
    {"positional argument", {"--docroot", "{dir}", "--http-address", "0.0.0.0", "extra"},
     {"positional"}},
    {"missing value", {"--http-address", "0.0.0.0", "--docroot"},
     {"--docroot", "missing"}},
    {"repeated option", {"--docroot", "{dir}", "--docroot", "{dir}"},
     {"--docroot", "more than once"}},
    {"port not a number", {"--http-port", "abc"}, {"'abc'", "--http-port", "invalid"}},
    {"negative port", {"--http-port", "-1"}, {"'-1'", "--http-port", "invalid"}},
    {"port too large", {"--https-port", "65536"}, {"'65536'", "--https-port", "invalid"}},
    {"port with trailing text", {"--http-port", "80x"}, {"'80x'", "invalid"}},
    {"docroot does not exist", {"--docroot", "{dir}/nowhere", "--http-address", "0.0.0.0"},
     {"Document root (--docroot) is not a directory: ", "/nowhere"}},
    {"docroot is a file", {"--docroot", plainFile, "--http-address", "0.0.0.0"},
     {"Document root (--docroot) is not a directory: " + plainFile}},
    {"docroot with a path list is one plain path", {"--docroot", "{dir};/a,/b",
                                                    "--http-address", "0.0.0.0"},
     {"is not a directory: " + docroot + ";/a,/b"}},
    {"no address", {"--docroot", "{dir}"}, {"Specify http-address or https-address (or both)"}},
    {"https without certificate", {"--docroot", "{dir}", "--https-address", "0.0.0.0",
                                   "--ssl-private-key", "key.pem"},
     {"--ssl-certificate"}},
    {"https without private key", {"--docroot", "{dir}", "--https-address", "0.0.0.0",
                                   "--ssl-certificate", "cert.pem"},
     {"--ssl-private-key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is checked on its own, so several failures show up in one run.
    const std::string reason = optionsErrorOf(withDir(c.args, docroot));
    for (const auto& part : c.reasonContains)
      EXPECT_NE(reason.find(part), std::string::npos) << "reason: " << reason;
  }
}

struct AcceptedCommandLine {
  const char* what;
  std::vector<std::string> args;
  // Filled in inside the loop, because the folder's name is known only at run time.
  ServerOptions expected;  // docroot is filled in by the test
};

TEST(ParseOptions, AcceptsGoodCommandLines)
{
  // Without WT_APP_ROOT, approot stays at its default, so a whole-struct compare holds in every
  // case.
  const ScopedEnv noAppRoot("WT_APP_ROOT", std::nullopt);
  TempDir dir;
  const std::string docroot = dir.subdirectory("docroot");

  // Starts from a default ServerOptions and applies only the listed changes, so every field not
  // named must keep its default after parsing.
  auto expect = [](auto&& fill) {
    ServerOptions options;
    fill(options);
    return options;
  };
  const std::vector<AcceptedCommandLine> cases = {
    {"http with the default port", {"--docroot", "{dir}", "--http-address", "0.0.0.0"},
     expect([](ServerOptions& o) { o.httpAddress = "0.0.0.0"; })},
    {"http on a chosen port, equals syntax",
     {"--docroot={dir}", "--http-address=127.0.0.1", "--http-port=8080"},
     expect([](ServerOptions& o) { o.httpAddress = "127.0.0.1"; o.httpPort = 8080; })},
    {"port 0 asks for any free port",
     {"--docroot", "{dir}", "--http-address", "::1", "--http-port", "0"},
     expect([](ServerOptions& o) { o.httpAddress = "::1"; o.httpPort = 0; })},
    {"https only",
     {"--docroot", "{dir}", "--https-address", "0.0.0.0", "--https-port", "8443",
      "--ssl-certificate", "cert.pem", "--ssl-private-key", "key.pem", "--ssl-tmp-dh", "dh.pem"},
     expect([](ServerOptions& o) {
       o.httpsAddress = "0.0.0.0"; o.httpsPort = 8443; o.sslCertificate = "cert.pem";
       o.sslPrivateKey = "key.pem"; o.sslTmpDh = "dh.pem";
     })},
    {"both, and every other option",
     {"--docroot", "{dir}", "--http-address", "0.0.0.0", "--https-address", "::",
      "--ssl-certificate", "c", "--ssl-private-key", "k", "-c", "conf.xml",
      "--approot", "/srv/app", "--accesslog", "access.log"},
     expect([](ServerOptions& o) {
       o.httpAddress = "0.0.0.0"; o.httpsAddress = "::"; o.sslCertificate = "c";
       o.sslPrivateKey = "k"; o.configPath = "conf.xml"; o.approot = "/srv/app";
       o.accessLog = "access.log";
     })},
  };
  // Taken by copy, so the expected value can get its docroot.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    c.expected.docroot = docroot;
    // Compares the whole struct, so a stray change to any other field fails the case.
    EXPECT_EQ(parse(withDir(c.args, docroot)), c.expected);
  }
}

TEST(ParseOptions, AppRootComesFromTheEnvironmentUnlessGiven)
{
  TempDir dir;
  const std::vector<std::string> base = {"--docroot", dir.path(), "--http-address", "0.0.0.0"};
  {
    // Unset, the variable gives an empty approot.
    const ScopedEnv appRoot("WT_APP_ROOT", std::nullopt);
    EXPECT_EQ(parse(base).approot, "");
  }
  {
    const ScopedEnv appRoot("WT_APP_ROOT", "/from/environment");
    EXPECT_EQ(parse(base).approot, "/from/environment");
    auto given = base;
    // --approot on the command line beats the variable.
    given.insert(given.end(), {"--approot", "/from/command/line"});
    EXPECT_EQ(parse(given).approot, "/from/command/line");
  }
}

// --- Options file ---------------------------------------------------------

TEST(ParseOptions, TheCommandLineWinsOverTheOptionsFile)
{
  TempDir dir;
  const std::string docroot = dir.subdirectory("docroot");
  // Lines starting with "#" and blank lines are skipped; each setting is written as "name =
  // value".
  const std::string optionsFile = dir.write("wthttpd",
      "# comments and blank lines are fine\n"
      "\n"
      "docroot = " + docroot + "\n"
      "http-address = 0.0.0.0\n"
      "http-port = 8080\n"
      "https-port = 8443\n"
      "accesslog = from-file.log\n");

  const ServerOptions fromFileOnly = parse({}, optionsFile);
  EXPECT_EQ(fromFileOnly.docroot, docroot);
  EXPECT_EQ(fromFileOnly.httpAddress, "0.0.0.0");
  // 8080 from the file wins over the default 80 when the command line gives no port.
  EXPECT_EQ(fromFileOnly.httpPort, 8080) << "the file's port, not the built-in default";
  EXPECT_EQ(fromFileOnly.httpsPort, 8443);
  EXPECT_EQ(fromFileOnly.accessLog, "from-file.log");

  // Only the options given here are overridden; https-port and docroot still come from the file.
  const ServerOptions overridden =
      parse({"--http-port", "9090", "--http-address", "127.0.0.1"}, optionsFile);
  EXPECT_EQ(overridden.httpPort, 9090);
  EXPECT_EQ(overridden.httpAddress, "127.0.0.1");
  EXPECT_EQ(overridden.httpsPort, 8443);
  EXPECT_EQ(overridden.docroot, docroot);
}

TEST(ParseOptions, AMissingOptionsFileIsNoError)
{
  TempDir dir;
  const ServerOptions options =
      parse({"--docroot", dir.path(), "--http-address", "0.0.0.0"}, dir.path() + "/absent");
  // With the options file missing, the port is the built-in 80.
  EXPECT_EQ(options.httpPort, 80);
}

TEST(ParseOptions, AnOptionsFileThatDoesNotParseIsNamed)
{
  TempDir dir;
  const std::vector<std::string> goodArgs = {"--docroot", dir.path(), "--http-address", "0.0.0.0"};
  // Line syntax, option name and value are each refused, and the file is named in the error.
  const std::vector<std::pair<const char*, std::string>> cases = {
    {"not name = value", "just some words\n"},
    {"unknown option", "no-such-option = 1\n"},
    {"bad port", "http-port = eighty\n"},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    const std::string file = dir.write("wthttpd", content);
    const std::string reason = optionsErrorOf(goodArgs, file);
    // rfind with position 0 only matches at the start, so this checks that the reason begins with
    // the path and ": ".
    EXPECT_EQ(reason.rfind(file + ": ", 0), 0u) << "reason: " << reason;
  }
  // A folder given as the options file is also refused, and the error names it.
  EXPECT_NE(optionsErrorOf(goodArgs, dir.subdirectory("a-directory")).find("a-directory"),
            std::string::npos);
}

// --- Locating wt_config.xml -----------------------------------------------

class LocateConfigFile : public ::testing::Test {
protected:
  // Declared first, so WT_CONFIG_XML is unset before any test body runs and is restored last.
  ScopedEnv noConfigXml_{"WT_CONFIG_XML", std::nullopt};
  TempDir dir_;

  // The last place searched is outside the test folder, so the expectation depends on whether this
  // machine has that file.
  static std::string systemWideOrNone()
  {
    return fs::is_regular_file("/etc/wt/wt_config.xml") ? "/etc/wt/wt_config.xml" : "";
  }

  // Returns the error text, or "(no error)" when a file is found.
  static std::string errorOf(const ServerOptions& options)
  {
    try {
      locateConfigFile(options);
    } catch (const OptionsError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(LocateConfigFile, SearchesConfigThenEnvironmentThenAppRootThenSystemWide)
{
  const std::string explicitFile = dir_.write("explicit.xml", "<server/>");
  const std::string environmentFile = dir_.write("environment.xml", "<server/>");
  const std::string appRoot = dir_.subdirectory("approot");
  const std::string appRootFile = dir_.write("approot/wt_config.xml", "<server/>");

  // Nothing given: only the system-wide file can be found.
  ServerOptions options;
  EXPECT_EQ(locateConfigFile(options), systemWideOrNone());

  // An approot with no wt_config.xml in it falls through to the system-wide file.
  options.approot = dir_.subdirectory("empty-approot");
  EXPECT_EQ(locateConfigFile(options), systemWideOrNone());

  options.approot = appRoot;
  EXPECT_EQ(locateConfigFile(options), appRootFile);

  {
    // The environment variable beats the approot file.
    const ScopedEnv env("WT_CONFIG_XML", environmentFile);
    EXPECT_EQ(locateConfigFile(options), environmentFile);

    // --config beats the environment variable.
    options.configPath = explicitFile;
    EXPECT_EQ(locateConfigFile(options), explicitFile);
  }
  {
    // Set but empty, the variable is skipped and the approot file is found again.
    const ScopedEnv emptyEnv("WT_CONFIG_XML", "");
    options.configPath.clear();
    EXPECT_EQ(locateConfigFile(options), appRootFile) << "an empty variable counts as unset";
  }
}

// A file that is named must be there; the search does not fall back to approot or the system-wide
// file.
TEST_F(LocateConfigFile, AFileNamedExplicitlyMustExist)
{
  const std::string absent = dir_.path() + "/absent.xml";
  ServerOptions options;
  options.approot = dir_.subdirectory("approot");
  dir_.write("approot/wt_config.xml", "<server/>");

  options.configPath = absent;
  EXPECT_EQ(errorOf(options), "Configuration file not found: " + absent);

  // A folder given as the file is reported as a folder, not as missing.
  options.configPath = dir_.path();
  EXPECT_EQ(errorOf(options), "Configuration file is a directory: " + dir_.path());

  options.configPath.clear();
  // A missing file named by the environment is an error as well.
  const ScopedEnv env("WT_CONFIG_XML", absent);
  EXPECT_EQ(errorOf(options), "Configuration file not found: " + absent);
}

// --- Reading wt_config.xml ------------------------------------------------

std::string readError(const std::string& path)
{
  // Returns the error text, or "(no error)" when reading succeeds.
  try {
    readConfigFile(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ReadConfigFile, NoFileOrNoSettingsGiveTheDefaults)
{
  TempDir dir;
  EXPECT_EQ(readConfigFile(""), AppConfig{});
  EXPECT_EQ(readConfigFile(dir.write("empty.xml", "<server/>")), AppConfig{});
  // Settings in places the reader does not use, such as num-threads inside connector-fcgi, change
  // nothing.
  EXPECT_EQ(readConfigFile(dir.write("unused.xml",
                "<server><application-settings location='*'>"
                "<connector-fcgi><num-threads>3</num-threads></connector-fcgi>"
                "<something-else>x</something-else>"
                "</application-settings></server>")),
            AppConfig{});
  // The default robot list is not empty, so a file that empties it (below) can be told apart.
  EXPECT_FALSE(AppConfig{}.botUserAgents.empty());
}

TEST(ReadConfigFile, TheProjectExampleStatesTheDefaults)
{
  // Found from this source file's path: two folders up from test/unit.
  const fs::path example = fs::path(__FILE__).parent_path() / "../../wt_config.xml";
  if (!fs::is_regular_file(example))
    GTEST_SKIP() << example << " not found";
  // Reading the shipped example must give exactly the built-in defaults.
  EXPECT_EQ(readConfigFile(example.string()), AppConfig{});
}

TEST(ReadConfigFile, TheSessionCapByDefaultFollowsTheMachinesMemoryWithinBounds)
{
  // The default cap must lie between 1000 and 1,000,000.
  const std::size_t cap = defaultMaxSessions();
  EXPECT_GE(cap, 1'000u);
  EXPECT_LE(cap, 1'000'000u);
  EXPECT_EQ(AppConfig{}.maxSessions, cap);
}

TEST(ReadConfigFile, ReadsEverySetting)
{
  TempDir dir;
  const std::string file = dir.write("wt_config.xml", R"(<?xml version="1.0"?>
<server>
  <application-settings location="*">
    <session-management>
      <timeout> 30 </timeout>
      <max-sessions>500</max-sessions>
      <reload-is-new-session>false</reload-is-new-session>
    </session-management>
    <num-threads>4</num-threads>
    <progressive-bootstrap>true</progressive-bootstrap>
    <split-script>true</split-script>
    <user-agents type="ajax" mode="black-list"><user-agent>.*Opera.*</user-agent></user-agents>
    <user-agents type="bot">
      <user-agent>.*MyRobot.*</user-agent>
      <user-agent>Lynx/[0-9.]+</user-agent>
    </user-agents>
    <max-request-size>2</max-request-size>
    <max-connections>300</max-connections>
    <log-file>/var/log/wt.log</log-file>
    <debug>true</debug>
  </application-settings>
</server>
)");
  // Starts from the defaults, so only the settings in the file differ.
  AppConfig expected;
  expected.sessionTimeout = std::chrono::seconds(30);
  expected.maxSessions = 500;
  expected.reloadIsNewSession = false;
  expected.numThreads = 4;
  expected.progressiveBootstrap = true;
  expected.splitScript = true;
  expected.botUserAgents = {".*MyRobot.*", "Lynx/[0-9.]+"};
  expected.ajaxUserAgents = {".*Opera.*"};
  expected.ajaxAgentMode = AgentListMode::BlackList;
  // The file says 2, which this expectation reads as 2 times 1024 = 2048.
  expected.maxRequestSize = 2048;
  expected.maxConnections = 300;
  expected.logFile = "/var/log/wt.log";
  expected.debug = true;
  EXPECT_EQ(readConfigFile(file), expected);
}

TEST(ReadConfigFile, TheApplicationsLocationOverridesTheDefaultsWhereverItStands)
{
  TempDir dir;
  const std::string file = dir.write("wt_config.xml", R"(<server>
  <application-settings location="/">
    <session-management><timeout>60</timeout></session-management>
    <user-agents type="bot"></user-agents>
  </application-settings>
  <application-settings location="*">
    <session-management><timeout>120</timeout></session-management>
    <num-threads>2</num-threads>
    <debug>true</debug>
  </application-settings>
  <application-settings location="/other">
    <num-threads>7</num-threads>
  </application-settings>
</server>)");

  // The location "/" beats "*" for the timeout (60, not 120), while num-threads and debug, set
  // only under "*", still come from it, though "*" stands later in the file.
  const AppConfig root = readConfigFile(file);
  EXPECT_EQ(root.sessionTimeout, std::chrono::seconds(60));
  EXPECT_EQ(root.numThreads, 2);
  EXPECT_TRUE(root.debug);
  // An empty robot list given for the location replaces the default list rather than leaving it.
  EXPECT_TRUE(root.botUserAgents.empty()) << "an empty robot list replaces the default one";

  // "/other" sets only num-threads, so the timeout comes from "*" and the robot list stays the
  // default.
  const AppConfig other = readConfigFile(file, "/other");
  EXPECT_EQ(other.sessionTimeout, std::chrono::seconds(120));
  EXPECT_EQ(other.numThreads, 7);
  EXPECT_EQ(other.botUserAgents, defaultBotUserAgents());
}

TEST(ReadConfigFile, ReadsTheAjaxListInEitherModeAndAnOverrideReplacesBoth)
{
  TempDir dir;
  const std::string file = dir.write("wt_config.xml", R"(<server>
  <application-settings location="*">
    <user-agents type="ajax" mode=" white-list ">
      <user-agent>.*Firefox/.*</user-agent>
      <user-agent> .*Chrome/.* </user-agent>
    </user-agents>
  </application-settings>
  <application-settings location="/old">
    <user-agents type="ajax" mode="black-list"><user-agent>Opera/9.*</user-agent></user-agents>
  </application-settings>
  <application-settings location="/none">
    <user-agents type="ajax" mode="black-list"></user-agents>
  </application-settings>
</server>)");

  // Spaces around the mode and around each pattern are trimmed.
  const AppConfig root = readConfigFile(file);
  EXPECT_EQ(root.ajaxAgentMode, AgentListMode::WhiteList);
  EXPECT_EQ(root.ajaxUserAgents, (std::vector<std::string>{".*Firefox/.*", ".*Chrome/.*"}));

  // A location's ajax element replaces both the mode and the list from "*".
  const AppConfig old = readConfigFile(file, "/old");
  EXPECT_EQ(old.ajaxAgentMode, AgentListMode::BlackList);
  EXPECT_EQ(old.ajaxUserAgents, std::vector<std::string>{"Opera/9.*"});

  const AppConfig none = readConfigFile(file, "/none");
  EXPECT_EQ(none.ajaxAgentMode, AgentListMode::BlackList);
  EXPECT_TRUE(none.ajaxUserAgents.empty()) << "an empty list replaces the default one";
}

TEST(ReadConfigFile, ReadsUtf16WithByteOrderMark)
{
  TempDir dir;
  const std::string text =
      "<server><application-settings location=\"*\"><num-threads>3</num-threads>"
      "</application-settings></server>";
  // The byte-order mark for little-endian UTF-16.
  std::string utf16 = "\xFF\xFE";
  // Every ASCII character becomes two bytes, the character and then a zero byte.
  for (char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(readConfigFile(dir.write("utf16.xml", utf16)).numThreads, 3);
}

struct BadSetting {
  const char* xml;          // inside <application-settings location="*">
  const char* setting;
  const char* value;
};

// Each case is wrapped in one "*" location; the error must begin with the path and name both the
// setting and the quoted value.
TEST(ReadConfigFile, RejectsValuesThatDoNotParseNamingFileSettingAndValue)
{
  TempDir dir;
  // The timeout must be a positive number within range; booleans must be "true" or "false"
  // exactly, so "yes", "1", "TRUE" and the empty text are refused; max-sessions, num-threads and
  // max-connections refuse 0; patterns that do not compile, and an ajax mode that is misspelt or
  // missing, are refused.
  const std::vector<BadSetting> cases = {
    {"<session-management><timeout>abc</timeout></session-management>",
     "session-management/timeout", "\"abc\""},
    {"<session-management><timeout>-5</timeout></session-management>",
     "session-management/timeout", "\"-5\""},
    {"<session-management><timeout>0</timeout></session-management>",
     "session-management/timeout", "\"0\""},
    {"<session-management><timeout>99999999999</timeout></session-management>",
     "session-management/timeout", "\"99999999999\""},
    {"<session-management><reload-is-new-session>yes</reload-is-new-session>"
     "</session-management>",
     "session-management/reload-is-new-session", "\"yes\""},
    {"<session-management><max-sessions>0</max-sessions></session-management>",
     "session-management/max-sessions", "\"0\""},
    {"<session-management><max-sessions>lots</max-sessions></session-management>",
     "session-management/max-sessions", "\"lots\""},
    {"<num-threads>0</num-threads>", "num-threads", "\"0\""},
    {"<num-threads>4.5</num-threads>", "num-threads", "\"4.5\""},
    {"<num-threads>100000</num-threads>", "num-threads", "\"100000\""},
    {"<progressive-bootstrap></progressive-bootstrap>", "progressive-bootstrap", "\"\""},
    {"<split-script>1</split-script>", "split-script", "\"1\""},
    {"<max-request-size>-1</max-request-size>", "max-request-size", "\"-1\""},
    {"<max-request-size>12kb</max-request-size>", "max-request-size", "\"12kb\""},
    {"<max-request-size>99999999999999999999</max-request-size>", "max-request-size",
     "\"99999999999999999999\""},
    {"<max-connections>0</max-connections>", "max-connections", "\"0\""},
    {"<debug>TRUE</debug>", "debug", "\"TRUE\""},
    {"<user-agents type='bot'><user-agent>.*(Bot.*</user-agent></user-agents>",
     "user-agents (bot)", "\".*(Bot.*\""},
    // Valid for a backtracking engine, refused here rather than read differently.
    {"<user-agents type='bot'><user-agent>(Bot)\\1</user-agent></user-agents>",
     "user-agents (bot)", "\"(Bot)\\1\""},
    {"<user-agents type='ajax' mode='black-list'><user-agent>.*MSIE.*</user-agent>"
     "<user-agent>.*(?!Edge).*</user-agent></user-agents>",
     "user-agents (ajax)", "\".*(?!Edge).*\""},
    {"<user-agents type='ajax' mode='white-list'><user-agent>[z-a]</user-agent></user-agents>",
     "user-agents (ajax)", "\"[z-a]\""},
    {"<user-agents type='ajax' mode='whitelist'></user-agents>",
     "user-agents (ajax) mode", "\"whitelist\""},
    {"<user-agents type='ajax'><user-agent>.*MSIE.*</user-agent></user-agents>",
     "user-agents (ajax) mode", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // The same file name each time, overwritten for each case.
    const std::string file = dir.write("bad.xml",
        std::string("<server><application-settings location=\"*\">") + c.xml
        + "</application-settings></server>");
    const std::string reason = readError(file);
    EXPECT_EQ(reason.rfind(file + ": ", 0), 0u) << "reason: " << reason;
    EXPECT_NE(reason.find(c.setting), std::string::npos) << "reason: " << reason;
    EXPECT_NE(reason.find(c.value), std::string::npos) << "reason: " << reason;
  }
}

TEST(ReadConfigFile, RejectsFilesThatAreNotAServerConfiguration)
{
  TempDir dir;
  // An unclosed element, a wrongly closed one and an empty file are reported with an offset; a
  // root other than server names "<server>".
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"<server><application-settings location='*'>", " at offset "},
    {"<server><debug>true</server>", " at offset "},
    {"", " at offset 0"},
    {"<configuration/>", "<server>"},
  };
  for (const auto& [content, reasonContains] : cases) {
    SCOPED_TRACE(content);
    const std::string file = dir.write("malformed.xml", content);
    const std::string reason = readError(file);
    EXPECT_EQ(reason.rfind(file + ": ", 0), 0u) << "reason: " << reason;
    EXPECT_NE(reason.find(reasonContains), std::string::npos) << "reason: " << reason;
  }

  const std::string absent = dir.path() + "/absent.xml";
  // A missing file is reported as unreadable, and the path comes first.
  EXPECT_EQ(readError(absent).rfind(absent + ": cannot be read", 0), 0u) << readError(absent);
}

// Real browsers' and robots' User-Agent headers.
const std::string kChrome =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
const std::string kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
const std::string kIE8 = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
const std::string kIE11 = "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";
const std::string kGooglebot =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

// About as long as a header may be: the request head is capped at 16 KB.
std::string longAgent(std::string_view tail = "")
{
  // 16000 bytes of 'x' and then the tail, so the part that matters sits at the very end of the
  // header.
  return std::string(16000, 'x') + std::string(tail);
}

struct PatternCase {
  const char* what;
  std::vector<std::string> patterns;
  std::string userAgent;
  bool matches;
};

// A pattern must match the whole header, and letter case counts; the bytes are compared as they
// are, whether or not they are valid UTF-8.
TEST(UserAgentPatterns, MatchWholeHeadersCaseSensitivelyByteForByte)
{
  const std::vector<std::string> robots = defaultBotUserAgents();
  // (x+x+)+y against 16000 'x' gives a backtracking engine very many ways to try; the case expects
  // an answer, false, and the next case expects a match once "y" is added.
  const std::vector<PatternCase> cases = {
    {"a robot", robots, kGooglebot, true},
    {"bingbot", robots, "Mozilla/5.0 (compatible; bingbot/2.0)", true},
    {"a browser", robots, kChrome, false},
    {"no header", robots, "", false},
    {"case matters", robots, "mybot/1.0", false},
    {"no patterns match nothing", {}, "", false},
    {"the whole header, not a part", {"Lynx/[0-9.]+"}, "Lynx/2.8.9 libwww-FM/2.14", false},
    {"the whole header", {"Lynx/[0-9.]+"}, "Lynx/2.8.9", true},
    {"nor a suffix", {"Lynx/[0-9.]+"}, "xLynx/2.8", false},
    {"an empty pattern matches an empty header", {""}, "", true},
    {"escapes, counts, lazy and non-capturing groups", {R"((?:Opera|OPR)/\d{1,3}\..*?)"},
     "OPR/106.0", true},
    {"alternation inside one pattern stays in it", {"a|b", "c"}, "ab", false},
    {"any pattern of several", {"a|b", "c"}, "c", true},
    {"bytes that are not UTF-8", robots, "\xff\xfe" "Bot\x80", true},
    {"a non-ASCII pattern, as its UTF-8 bytes", {".*caf\xc3\xa9.*"}, "Le caf\xc3\xa9 bot", true},
    {"a 16 KB header, robot at the end", robots, longAgent("Googlebot"), true},
    {"a 16 KB header, no robot", robots, longAgent(), false},
    {"a 16 KB header against nested repetition", {"(x+x+)+y"}, longAgent(), false},
    {"a 16 KB header, nested repetition that matches", {"(x+x+)+y"}, longAgent("y"), true},
  };
  // The patterns are built anew for each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UserAgentPatterns(c.patterns).matches(c.userAgent), c.matches);
  }
}

TEST(UserAgentPatterns, RefusesWhatItCannotCompileNamingThePattern)
{
  // An unclosed group, a back-reference, a look-ahead and a count of 1001 must all be refused.
  for (const std::string pattern : {".*(Bot.*", "(a)\\1", "(?=a)", "x{1001}"}) {
    SCOPED_TRACE(pattern);
    // error reports a problem without throwing; the constructor throws instead.
    EXPECT_NE(UserAgentPatterns::error(pattern), "");
    try {
      UserAgentPatterns({".*Bot.*", pattern});
      ADD_FAILURE() << "accepted";
    } catch (const UserAgentPatterns::InvalidPattern& e) {
      // The exception holds the pattern that failed, not the valid one before it, and its message
      // quotes it.
      EXPECT_EQ(e.pattern, pattern);
      EXPECT_NE(std::string(e.what()).find('"' + pattern + '"'), std::string::npos) << e.what();
    }
  }
}

struct AjaxCase {
  const char* what;
  std::vector<std::string> patterns;
  AgentListMode mode;
  std::string userAgent;
  bool refused;
};

TEST(AjaxAgentFilter, ABlackListRefusesTheListedAWhiteListTheUnlisted)
{
  const std::vector<std::string> ie = defaultAjaxRefusedUserAgents();
  const std::vector<std::string> modern = {".*Chrome/.*", ".*Firefox/.*"};
  constexpr auto black = AgentListMode::BlackList;
  constexpr auto white = AgentListMode::WhiteList;
  // A black list refuses the headers that match it; a white list refuses the ones that do not, so
  // an empty black list refuses nobody and an empty white list refuses everybody.
  const std::vector<AjaxCase> cases = {
    {"Internet Explorer 8", ie, black, kIE8, true},
    {"Internet Explorer 11", ie, black, kIE11, true},
    {"Chrome", ie, black, kChrome, false},
    {"Firefox", ie, black, kFirefox, false},
    {"no header", ie, black, "", false},
    {"a 16 KB header naming MSIE at the end", ie, black, longAgent("MSIE 6.0"), true},
    {"a 16 KB header", ie, black, longAgent(), false},
    {"an empty black list refuses nobody", {}, black, kIE8, false},
    {"white-listed Chrome", modern, white, kChrome, false},
    {"white-listed Firefox", modern, white, kFirefox, false},
    {"unlisted Internet Explorer", modern, white, kIE11, true},
    {"unlisted, no header", modern, white, "", true},
    {"unlisted, a 16 KB header", modern, white, longAgent(), true},
    {"white-listed, a 16 KB header", modern, white, longAgent("Chrome/120"), false},
    {"an empty white list refuses everybody", {}, white, kChrome, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new filter for each case, with the case's patterns and mode.
    EXPECT_EQ(AjaxAgentFilter(c.patterns, c.mode).refuses(c.userAgent), c.refused);
  }
}

} // namespace
} // namespace Wt::web
