#include "core/Log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

namespace Wt::log {

namespace {

// The destination is process-wide by nature (one log per server); it is
// guarded by a mutex so whole lines never interleave.
struct Sink {
  std::mutex mutex;
  std::ofstream file;
};

Sink& sink() {
  static Sink instance;
  return instance;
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
  static const char* hex = "0123456789abcdef";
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
        result += hex[c >> 4];
        result += hex[c & 0xf];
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
  line += std::to_string(::getpid());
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

  Sink& destination = sink();
  std::lock_guard<std::mutex> lock(destination.mutex);
  if (destination.file.is_open()) {
    destination.file << line << std::flush;
  } else {
    std::cerr << line << std::flush;
  }
}

bool setFile(const std::string& path) {
  Sink& destination = sink();
  std::lock_guard<std::mutex> lock(destination.mutex);
  if (path.empty()) {
    destination.file.close();
    return true;
  }
  std::ofstream file(path, std::ios::app);
  if (!file) return false;
  destination.file = std::move(file);
  return true;
}

SessionScope::SessionScope(std::string session) : previous_(std::move(currentSession)) {
  currentSession = std::move(session);
}

SessionScope::~SessionScope() {
  currentSession = std::move(previous_);
}

} // namespace Wt::log
