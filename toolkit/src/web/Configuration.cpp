// The command line, the options file, and where wt_config.xml is found.
// Reading wt_config.xml itself lives in ConfigFile.cpp.
#include "web/Configuration.h"

#include <boost/any.hpp>
#include <boost/program_options.hpp>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace po = boost::program_options;
namespace fs = std::filesystem;

namespace Wt::web {

namespace {

// A TCP port. boost::lexical_cast would take "-1" as 65535, so ports get a
// validator of their own that accepts only 0..65535 written in digits.
struct Port {
  // Zero is kept as a valid value.
  unsigned short value = 0;
};

// Found by program_options through argument-dependent lookup.
void validate(boost::any& result, const std::vector<std::string>& tokens, Port*, int)
{
  // Throws when the option is given a second time, instead of overwriting the first value.
  po::validators::check_first_occurrence(result);
  const std::string& token = po::validators::get_single_string(tokens);

  unsigned value = 0;
  const char* first = token.data();
  const char* last = first + token.size();
  // from_chars takes no sign or leading "+", so "-1" fails. "8080x" stops before the end, and
  // "99999999999" overflows the unsigned.
  auto [end, error] = std::from_chars(first, last, value);
  if (token.empty() || error != std::errc{} || end != last
      || value > std::numeric_limits<unsigned short>::max())
    throw po::invalid_option_value(token);

  result = Port{static_cast<unsigned short>(value)};
}

// Ports get a default text of "80" and "443" because the help output needs a printable default and
// Port has no stream operator.
po::options_description describeOptions()
{
  po::options_description general("General options");
  general.add_options()
    ("help,h", "show this help and exit")
    ("docroot", po::value<std::string>(),
     "document root for static files (required)")
    ("approot", po::value<std::string>(),
     "application root, where wt_config.xml is looked for "
     "(default: $WT_APP_ROOT)")
    ("config,c", po::value<std::string>(),
     "location of wt_config.xml (default: $WT_CONFIG_XML, then "
     "<approot>/wt_config.xml, then /etc/wt/wt_config.xml)")
    ("accesslog", po::value<std::string>(),
     "access log file (default: standard output)");

  po::options_description http("HTTP/HTTPS server options");
  http.add_options()
    ("http-address", po::value<std::string>(),
     "IPv4 or IPv6 address to listen on for HTTP")
    ("http-port", po::value<Port>()->default_value(Port{80}, "80"),
     "HTTP port")
    ("https-address", po::value<std::string>(),
     "IPv4 or IPv6 address to listen on for HTTPS")
    ("https-port", po::value<Port>()->default_value(Port{443}, "443"),
     "HTTPS port")
    ("ssl-certificate", po::value<std::string>(),
     "SSL server certificate chain file (PEM)")
    ("ssl-private-key", po::value<std::string>(),
     "SSL server private key file (PEM)")
    ("ssl-tmp-dh", po::value<std::string>(),
     "file with Diffie-Hellman parameters (PEM)");

  po::options_description all;
  all.add(general).add(http);
  return all;
}

// argv[0] is the program name and is skipped.
po::parsed_options parseCommandLine(int argc, const char* const* argv,
                                    const po::options_description& description)
{
  // Prefix guessing would let "--http" or "--doc" mean something the user
  // never wrote; every option has to be spelled out.
  const int style = po::command_line_style::default_style
                    & ~po::command_line_style::allow_guessing;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.emplace_back(argv[i]);
  // No positional arguments: a stray word is refused, not silently dropped.
  const po::positional_options_description none;
  return po::command_line_parser(arguments)
      .options(description)
      .positional(none)
      .style(style)
      .run();
}

// An empty or absent options file is skipped. Any other status error falls through to opening the
// file, which then fails with "cannot be read".
void storeOptionsFile(const std::string& path, const po::options_description& description,
                      po::variables_map& values)
{
  std::error_code error;
  const auto status = fs::status(path, error);
  if (path.empty() || status.type() == fs::file_type::not_found)
    return;
  if (fs::is_directory(status))
    throw OptionsError(path + ": the options file is a directory");

  std::ifstream in(path);
  if (!in)
    throw OptionsError(path + ": the options file cannot be read");
  try {
    // Stored after the command line, so every option the command line
    // already set keeps its value.
    po::store(po::parse_config_file(in, description), values);
  } catch (const po::error& e) {
    throw OptionsError(path + ": " + e.what());
  }
}

// Gives "" for an option that was not given, so the checks below need only test for empty.
std::string stringValue(const po::variables_map& values, const char* name)
{
  return values.count(name) ? values[name].as<std::string>() : std::string();
}

ServerOptions toServerOptions(const po::variables_map& values)
{
  ServerOptions options;
  options.docroot = stringValue(values, "docroot");
  options.httpAddress = stringValue(values, "http-address");
  // The port options have defaults, so as<Port>() always finds a value here.
  options.httpPort = values["http-port"].as<Port>().value;
  options.httpsAddress = stringValue(values, "https-address");
  options.httpsPort = values["https-port"].as<Port>().value;
  options.sslCertificate = stringValue(values, "ssl-certificate");
  options.sslPrivateKey = stringValue(values, "ssl-private-key");
  options.sslTmpDh = stringValue(values, "ssl-tmp-dh");
  options.configPath = stringValue(values, "config");
  options.accessLog = stringValue(values, "accesslog");

  // --approot takes precedence over WT_APP_ROOT. A variable that is set but empty still gives "",
  // which means no app root.
  if (values.count("approot")) {
    options.approot = values["approot"].as<std::string>();
  } else if (const char* fromEnvironment = std::getenv("WT_APP_ROOT")) {
    options.approot = fromEnvironment;
  }
  return options;
}

void checkServerOptions(const ServerOptions& options)
{
  if (options.docroot.empty())
    throw OptionsError("Document root (--docroot) expected");
  std::error_code error;
  // With the error_code overload, a path that does not exist is reported as not a directory rather
  // than throwing a filesystem_error.
  if (!fs::is_directory(options.docroot, error))
    throw OptionsError("Document root (--docroot) is not a directory: " + options.docroot);

  if (options.httpAddress.empty() && options.httpsAddress.empty())
    throw OptionsError("Specify http-address or https-address (or both)");

  // Only HTTPS needs key material. sslTmpDh stays optional.
  if (!options.httpsAddress.empty()) {
    if (options.sslCertificate.empty())
      throw OptionsError("HTTPS (--https-address) needs a server certificate (--ssl-certificate)");
    if (options.sslPrivateKey.empty())
      throw OptionsError("HTTPS (--https-address) needs a private key (--ssl-private-key)");
  }
}

// The file the user named explicitly, or "".
std::string explicitConfigFile(const ServerOptions& options)
{
  if (!options.configPath.empty())
    return options.configPath;
  // A WT_CONFIG_XML that is set but empty counts as not naming a file.
  if (const char* fromEnvironment = std::getenv("WT_CONFIG_XML"))
    return fromEnvironment;
  return {};
}

bool isRegularFile(const std::string& path)
{
  std::error_code error;
  return fs::is_regular_file(path, error);
}

} // namespace

// The order is: the command line, then --help (which returns before the options file and notify),
// then the options file, then notify, and only then conversion and checks.
ServerOptions parseOptions(int argc, const char* const* argv,
                           const std::string& optionsFile, std::string* helpText)
{
  const po::options_description description = describeOptions();
  po::variables_map values;
  try {
    po::store(parseCommandLine(argc, argv, description), values);
  } catch (const po::error& e) {
    throw OptionsError(e.what());
  }

  if (values.count("help")) {
    if (helpText) {
      std::ostringstream text;
      text << description;
      // The unnamed outer group prints an empty caption line first.
      *helpText = text.str();
      // When the text is only newlines, find_first_not_of gives npos, and the whole string is
      // erased.
      helpText->erase(0, helpText->find_first_not_of('\n'));
    }
    ServerOptions options;
    options.help = true;
    return options;
  }

  storeOptionsFile(optionsFile, description, values);
  try {
    // notify runs after both sources are stored, so notifiers see the merged values.
    po::notify(values);
  } catch (const po::error& e) {
    throw OptionsError(e.what());
  }

  ServerOptions options = toServerOptions(values);
  checkServerOptions(options);
  return options;
}

std::string locateConfigFile(const ServerOptions& options)
{
  const std::string named = explicitConfigFile(options);
  if (!named.empty()) {
    std::error_code error;
    // The directory case is tested first so that it gets its own message, not "not found".
    if (fs::is_directory(named, error))
      throw OptionsError("Configuration file is a directory: " + named);
    if (!isRegularFile(named))
      throw OptionsError("Configuration file not found: " + named);
    return named;
  }

  // A missing file in the app root is no error; the search goes on to the system-wide file.
  if (!options.approot.empty()) {
    const std::string inAppRoot = (fs::path(options.approot) / "wt_config.xml").string();
    if (isRegularFile(inAppRoot))
      return inAppRoot;
  }

  const std::string systemWide = "/etc/wt/wt_config.xml";
  if (isRegularFile(systemWide))
    return systemWide;
  // "" tells readConfigFile to use the built-in defaults.
  return {};
}

} // namespace Wt::web
