#include "http/AccessLog.h"

#include <algorithm>

#include "core/Hex.h"
#include "core/Log.h"
#include "http/HttpDate.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Wt::http {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      appendHexByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

} // namespace

std::string formatAccessLogLine(const AccessLogEntry& entry, std::time_t time) {
  std::string line;
  line.reserve(entry.host.size() + entry.requestLine.size() + 64);
  appendEscaped(line, entry.host);
  line += " - - [";
  line += formatCommonLogDate(time);
  line += "] \"";
  if (entry.requestLine.empty())
    line += '-';
  else
    appendEscaped(line, entry.requestLine);
  line += "\" ";
  line += std::to_string(entry.status);
  line += ' ';
  // Common Log Format writes "-" for a response without content.
  line += entry.bodyBytes == 0 ? std::string("-") : std::to_string(entry.bodyBytes);
  return line;
}

std::string redactQueryParameters(std::string_view requestLine,
                                  const std::vector<std::string>& names) {
  std::size_t query = requestLine.find('?');
  if (query == std::string_view::npos || names.empty()) return std::string(requestLine);
  // The target ends at the blank before the protocol version.
  std::size_t end = requestLine.find(' ', query);
  if (end == std::string_view::npos) end = requestLine.size();
  std::string result(requestLine.substr(0, query + 1));
  std::size_t start = query + 1;
  while (start <= end) {
    std::size_t next = requestLine.find('&', start);
    if (next == std::string_view::npos || next > end) next = end;
    std::string_view field = requestLine.substr(start, next - start);
    std::size_t equals = field.find('=');
    std::string_view name = field.substr(0, equals);
    // Compared as the query parser reads it, percent-decoded with '+' as a
    // blank: "wt%64" names the same parameter as "wtd".
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
      int high = i + 2 < name.size() && name[i] == '%' ? hexDigitValue(name[i + 1]) : -1;
      int low = high >= 0 ? hexDigitValue(name[i + 2]) : -1;
      if (low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
      } else {
        decoded += name[i] == '+' ? ' ' : name[i];
      }
    }
    bool secret = equals != std::string_view::npos &&
        std::find(names.begin(), names.end(), decoded) != names.end();
    result += secret ? std::string(name) + "=-" : std::string(field);
    if (next < end) result += '&';
    start = next + 1;
  }
  result += requestLine.substr(end);
  return result;
}

namespace {

// About ten thousand lines: a few seconds of a busy server.
constexpr std::size_t kMaxPendingBytes = 1024 * 1024;
// Lines gather this long, or up to this much, before the writer takes them:
// under load one write carries many lines, and a request wakes the writer
// only when it finds the buffer empty (or fills it to the mark).
constexpr auto kGatherTime = std::chrono::milliseconds(50);
constexpr std::size_t kGatherBytes = kMaxPendingBytes / 4;
// How long a stopping server waits for a sink that takes nothing.
constexpr auto kStopGrace = std::chrono::seconds(2);

std::uint64_t countLines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string plural(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

bool canStall(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode); }

} // namespace

// Where the lines go, written without ever blocking when the kind of file
// allows it. O_NONBLOCK belongs to the open file description, which an
// inherited standard output shares with the shell and the other programs
// of a pipeline: it is set only on a description of our own, either the
// access log file we opened or standard output opened anew through /proc.
// A socket needs neither: each send says not to wait.
struct AccessLog::Sink {
  int fd = -1;
  bool socket = false;
  // Set when a pipe or terminal could only be had in blocking mode: then a
  // write waits for room first and writes no more than the pipe takes at once.
  bool blocking = false;
  std::string name;

  static std::unique_ptr<Sink> standardOutput();
  static std::unique_ptr<Sink> file(const std::string& path);

  ~Sink() {
    if (fd >= 0) ::close(fd);
  }

  ssize_t put(const char* data, std::size_t size) {
    if (blocking) size = std::min<std::size_t>(size, PIPE_BUF);
    return socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, data, size);
  }
};

std::unique_ptr<AccessLog::Sink> AccessLog::Sink::standardOutput() {
  auto sink = std::make_unique<Sink>();
  sink->name = "standard output";
  struct stat status {};
  bool known = ::fstat(STDOUT_FILENO, &status) == 0;
  if (known && S_ISSOCK(status.st_mode)) {
    sink->socket = true;
  } else if (known && canStall(status.st_mode)) {
    sink->fd = ::open("/proc/self/fd/1", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (sink->fd >= 0) return sink;
    // No /proc, or a pipe whose reader is gone already.
    sink->blocking = true;
  }
  sink->fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  return sink;
}

std::unique_ptr<AccessLog::Sink> AccessLog::Sink::file(const std::string& path) {
  auto sink = std::make_unique<Sink>();
  sink->name = path;
  sink->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (sink->fd < 0)
    throw std::runtime_error("wthttp: cannot open the access log " + path + ": " +
                             std::strerror(errno));
  struct stat status {};
  if (::fstat(sink->fd, &status) == 0 && canStall(status.st_mode))
    ::fcntl(sink->fd, F_SETFL, ::fcntl(sink->fd, F_GETFL) | O_NONBLOCK);
  return sink;
}

AccessLog::AccessLog(const std::string& path, std::vector<std::string> secretQueryParameters)
    : secretQueryParameters_(std::move(secretQueryParameters)),
      sink_(path.empty() ? Sink::standardOutput() : Sink::file(path)) {
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent_ < 0)
    throw std::runtime_error(std::string("wthttp: cannot start the access log: ") +
                             std::strerror(errno));
  writer_ = std::thread([this] {
    // A reader that went away is reported by the write's error; the signal
    // would end the process where the handler's default is kept.
    sigset_t signals;
    sigfillset(&signals);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    run();
  });
}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(stopEvent_, &one, sizeof one);
  writer_.join();
  ::close(stopEvent_);
}

void AccessLog::write(const AccessLogEntry& entry) {
  std::string line;
  if (secretQueryParameters_.empty()) {
    line = formatAccessLogLine(entry, std::time(nullptr));
  } else {
    AccessLogEntry redacted = entry;
    redacted.requestLine = redactQueryParameters(entry.requestLine, secretQueryParameters_);
    line = formatAccessLogLine(redacted, std::time(nullptr));
  }
  line += '\n';
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() + line.size() > kMaxPendingBytes) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    wake = pending_.empty() ||
           (pending_.size() < kGatherBytes && pending_.size() + line.size() >= kGatherBytes);
    pending_ += line;
  }
  // Lines that come while the writer gathers or writes go out together with
  // its next write.
  if (wake) wake_.notify_one();
}

void AccessLog::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) break;
    wake_.wait_for(lock, kGatherTime,
                   [this] { return stopping_ || pending_.size() >= kGatherBytes; });
    std::string batch;
    batch.swap(pending_);
    lock.unlock();
    deliver(batch);
    lock.lock();
  }
  lock.unlock();
  std::uint64_t unwritten = lost_ + dropped_.exchange(0);
  if (unwritten > 0)
    log::warning("wthttp: stopped with " + plural(unwritten) + " of the access log (" +
                 log::escape(sink_->name) + ") not written: " +
                 (failing_ ? failure_ : "it took nothing"));
}

void AccessLog::deliver(const std::string& batch) {
  std::size_t done = 0;
  while (done < batch.size()) {
    if (sink_->blocking && !awaitWritable()) {
      lost_ += countLines(std::string_view(batch).substr(done));
      return;
    }
    ssize_t written = sink_->put(batch.data() + done, batch.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      onWritten();
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!awaitWritable()) {
        lost_ += countLines(std::string_view(batch).substr(done));
        return;
      }
    } else {
      onFailed(written < 0 ? errno : EIO, countLines(std::string_view(batch).substr(done)));
      return;
    }
  }
}

// Until the sink takes more, or, once stopping, until the grace is over.
bool AccessLog::awaitWritable() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    int timeout = -1;
    if (stopping_) {
      if (giveUpAt_ == Clock::time_point{}) giveUpAt_ = Clock::now() + kStopGrace;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUpAt_ - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    pollfd waits[2] = {{sink_->fd, POLLOUT, 0}, {stopEvent_, POLLIN, 0}};
    int ready = ::poll(waits, stopping_ ? 1 : 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    // An error or hang-up shows in the next write.
    if (ready > 0 && waits[0].revents != 0) return true;
  }
}

void AccessLog::onWritten() {
  if (!failing_ && dropped_.load(std::memory_order_relaxed) == 0) return;
  std::uint64_t lost = lost_ + dropped_.exchange(0);
  lost_ = 0;
  if (failing_)
    log::info("wthttp: writing the access log (" + log::escape(sink_->name) +
              ") works again; " + plural(lost) + " were lost");
  else
    log::warning("wthttp: the access log (" + log::escape(sink_->name) +
                 ") takes lines again; " + plural(lost) + " were dropped while it took none");
  failing_ = false;
}

void AccessLog::onFailed(int error, std::uint64_t lines) {
  lost_ += lines;
  if (failing_) return;
  failing_ = true;
  failure_ = std::strerror(error);
  log::error("wthttp: cannot write the access log (" + log::escape(sink_->name) + "): " +
             failure_ + "; its lines are dropped until writing works again");
}

} // namespace Wt::http
