#include "core/Log.h"

#include "core/Hex.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace Wt::log {

namespace {

// The destination is process-wide by nature (one log per server). Each entry
// goes out in one write(2) on a descriptor opened for appending, so lines
// never interleave and no thread waits for another's write.
std::atomic<int> destination{STDERR_FILENO};

void writeLine(const std::string& line) {
  int fd = destination.load();
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    done += static_cast<std::size_t>(n);
  }
}

const std::string& processId() {
  static const std::string pid = std::to_string(::getpid());
  return pid;
}

thread_local std::string currentSession = "-";

const char* typeName(Type type) {
  switch (type) {
  case Type::Info: return "info";
  case Type::Warning: return "warning";
  case Type::Error: return "error";
  case Type::Secure: return "secure";
  }
  return "info";
}

std::string timeStamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%b-%d %H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
  return text;
}

} // namespace

std::string escape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
    case '"': result += "\\\""; break;
    case '\\': result += "\\\\"; break;
    case '\n': result += "\\n"; break;
    case '\r': result += "\\r"; break;
    case '\t': result += "\\t"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        result += "\\x";
        appendHexByte(result, c);
      } else {
        result += static_cast<char>(c);
      }
    }
  }
  return result;
}

void write(Type type, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 80);
  line += '[';
  line += timeStamp();
  line += "] ";
  line += processId();
  line += " [";
  line += currentSession;
  line += "] [";
  line += typeName(type);
  line += "] \"";
  // Messages are composed by the toolkit; what came from outside was escaped
  // by the caller. Line breaks are escaped here as a last guard.
  for (char c : message) {
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  line += "\"\n";
  writeLine(line);
}

bool setFile(const std::string& path) {
  int fd = STDERR_FILENO;
  if (!path.empty()) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
  }
  int previous = destination.exchange(fd);
  // Set once at start-up, before any thread logs; an older file is let go.
  if (previous != STDERR_FILENO) ::close(previous);
  return true;
}

SessionScope::SessionScope(std::string session) : previous_(std::move(currentSession)) {
  currentSession = std::move(session);
}

SessionScope::~SessionScope() {
  currentSession = std::move(previous_);
}

} // namespace Wt::log
