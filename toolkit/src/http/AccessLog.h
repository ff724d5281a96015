// The access log: one line per request in Common Log Format,
//   host - - [14/Dec/2026:14:28:47 +0000] "GET /path?query HTTP/1.1" 200 1234
// to standard output, or appended to a file. Bodies are never logged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <condition_variable>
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

class AccessLog {
public:
  // "" for standard output. Throws std::runtime_error when the file cannot be
  // opened for appending.
  AccessLog(const std::string& path, std::vector<std::string> secretQueryParameters = {});
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  void write(const AccessLogEntry& entry);

private:
  void flushLocked();
  void flushPeriodically();

  std::vector<std::string> secretQueryParameters_;
  std::mutex mutex_;
  std::FILE* file_;
  bool ownsFile_;
  // Lines are gathered and written in batches, at most a second late, so
  // that requests do not queue behind one another for a write each.
  std::string pending_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread flusher_;
};

} // namespace Wt::http
