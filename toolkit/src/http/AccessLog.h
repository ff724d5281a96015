// The access log: one line per request in Common Log Format,
//   host - - [14/Dec/2026:14:28:47 +0000] "GET /path?query HTTP/1.1" 200 1234
// to standard output, or appended to a file. Bodies are never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace Wt::http {

struct AccessLogEntry {
  std::string host;
  std::string requestLine;  // as received; "" when none could be read
  unsigned status = 0;
  std::uint64_t bodyBytes = 0;
};

// The line for an entry, without its newline. Quotes, backslashes, control
// characters and non-ASCII bytes of the request line are escaped (\" \\ \xhh)
// so that one request stays one line; an empty request line is written "-".
std::string formatAccessLogLine(const AccessLogEntry& entry, std::time_t time);

// The request line with the values of the named query parameters replaced by "-".
std::string redactQueryParameters(std::string_view requestLine,
                                  const std::vector<std::string>& names);

// Request threads hand their lines over and go on: one writer thread, asleep
// until there is something to write, writes them out. A sink that takes
// nothing (a reader that stopped reading) fills a bounded buffer, past which
// lines are dropped and counted; a sink that fails (a reader gone, a full
// disk) is reported once, and again with what was lost when it works again.
class AccessLog {
public:
  // "" for standard output. Throws std::runtime_error when the file cannot be
  // opened for appending.
  AccessLog(const std::string& path, std::vector<std::string> secretQueryParameters = {});
  // Writes what is still pending, giving a sink that takes nothing a couple
  // of seconds at most.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Never waits for the sink.
  void write(const AccessLogEntry& entry);

private:
  struct Sink;
  void run();
  void deliver(const std::string& batch);
  bool awaitWritable();
  void onWritten();
  void onFailed(int error, std::uint64_t lines);

  std::vector<std::string> secretQueryParameters_;
  std::unique_ptr<Sink> sink_;
  int stopEvent_ = -1;  // wakes the writer from waiting on the sink

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;                 // bounded; guarded by mutex_
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> dropped_{0};  // lines refused for want of room

  // The writer's own.
  std::uint64_t lost_ = 0;  // lines it could not write, not yet reported
  bool failing_ = false;
  std::string failure_;
  std::chrono::steady_clock::time_point giveUpAt_{};
  std::thread writer_;
};

} // namespace Wt::http
