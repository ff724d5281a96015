#include "http/AccessLog.h"

#include <algorithm>

#include "core/Hex.h"
#include "http/HttpDate.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Wt::http {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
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
constexpr std::size_t maxPendingBytes = 64 * 1024;
} // namespace

AccessLog::AccessLog(const std::string& path, std::vector<std::string> secretQueryParameters)
    : secretQueryParameters_(std::move(secretQueryParameters)), file_(stdout), ownsFile_(false) {
  if (!path.empty()) {
    file_ = std::fopen(path.c_str(), "ae");
    if (!file_)
      throw std::runtime_error("wthttp: cannot open the access log " + path + ": " +
                               std::strerror(errno));
    ownsFile_ = true;
  }
  flusher_ = std::thread([this] { flushPeriodically(); });
}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  flushLocked();
  if (ownsFile_) std::fclose(file_);
}

void AccessLog::flushLocked() {
  if (pending_.empty()) return;
  std::fwrite(pending_.data(), 1, pending_.size(), file_);
  std::fflush(file_);
  pending_.clear();
}

void AccessLog::flushPeriodically() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::seconds(1));
    flushLocked();
  }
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
  std::lock_guard lock(mutex_);
  pending_ += line;
  if (pending_.size() >= maxPendingBytes) flushLocked();
}

} // namespace Wt::http
