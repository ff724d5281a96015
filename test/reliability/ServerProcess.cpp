#include "ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef APP_BINARY
#error "APP_BINARY (the server executable) must be defined by the build"
#endif

namespace Wt::reliability {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartDeadline = 15s;

void writeConfig(const fs::path& file, const ServerSettings& settings) {
  std::ofstream out(file);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<server><application-settings location=\"*\">\n"
         "  <session-management>\n"
         "    <timeout>" << settings.sessionTimeoutSeconds << "</timeout>\n"
         "    <reload-is-new-session>true</reload-is-new-session>\n"
         "  </session-management>\n"
         "  <num-threads>" << settings.threads << "</num-threads>\n"
         "</application-settings></server>\n";
  // Checked after all the writing, so a failed open or write throws before any server is started.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

} // namespace

// Errors are ignored: if the limit cannot be read or raised, the process keeps its current soft
// limit.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

ServerProcess::ServerProcess(const ServerSettings& settings)
    : logFile_(folder_ / "server.log") {
  fs::path config = folder_ / "wt_config.xml";
  writeConfig(config, settings);

  // Everything the child needs is prepared before fork: after it, in a
  // process with threads, only async-signal-safe calls are allowed.
  std::vector<std::string> arguments = {
      APP_BINARY, "--docroot", APP_DOCROOT, "--http-address", "127.0.0.1", "--http-port", "0",
      "--config", config.string(), "--accesslog", (folder_ / "access.log").string()};
  std::vector<char*> argv;
  // The pointers point into the strings of arguments, which stay alive until execv in the child.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string logPath = logFile_.string();
  const char* workingFolder = APP_BUILD_DIR;

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    // Exit status 127 ends the child, and the polling loop below then sees it as no longer
    // running.
    if (log < 0 || null < 0 || chdir(workingFolder) != 0) _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    // Standard output goes to /dev/null, so the log file holds standard error only.
    dup2(log, STDERR_FILENO);
    // The test runner may block signals; the server must see a clean mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execv returns only on failure.
    execv(argv[0], argv.data());
    _exit(127);
  }

  static const std::regex started(R"(WServer/wthttp: started server: http://127\.0\.0\.1:(\d+))");
  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    std::string text = log();
    if (std::regex_search(text, match, started)) {
      port_ = static_cast<unsigned short>(std::stoi(match[1]));
      return;
    }
    // A child that already ended, for example with 127, will never write the line, so waiting
    // stops early.
    if (!isRunning()) break;
    std::this_thread::sleep_for(20ms);
  }
  std::string tail = logTail();
  // A constructor that throws never runs the destructor, so the child is killed here.
  if (isRunning()) signalAndWait(SIGKILL, 5s);
  throw std::runtime_error("the server did not start; its log:\n" + tail);
}

ServerProcess::~ServerProcess() {
  if (isRunning()) signalAndWait(SIGKILL, 5s);
}

std::string ServerProcess::log() const {
  std::ifstream in(logFile_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ServerProcess::logLines() const {
  std::vector<std::string> lines;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ServerProcess::logTail(std::size_t count) const {
  std::vector<std::string> lines = logLines();
  // With 100 lines and count 30, first is 70; with 10 lines it is 0 and the whole log is returned.
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) tail += lines[i] + "\n";
  return tail;
}

bool ServerProcess::isRunning() {
  if (reaped_) return false;
  int status = 0;
  // With WNOHANG, a running child makes waitpid return 0; only a return of the pid itself marks it
  // reaped.
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) reaped_ = true;
  return !reaped_;
}

std::optional<int> ServerProcess::signalAndWait(int signal, std::chrono::milliseconds deadline) {
  if (reaped_) return std::nullopt;
  kill(pid_, signal);
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // This is the raw wait status; callers decode it with WIFEXITED and WEXITSTATUS.
      return status;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(10ms);
  }
  // Past the deadline the child is killed and waited for without a time limit, so it has ended
  // even when nothing is returned.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
  return std::nullopt;
}

} // namespace Wt::reliability
