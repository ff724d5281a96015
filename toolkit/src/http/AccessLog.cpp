#include "http/AccessLog.h"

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

AccessLog::AccessLog(const std::string& path)
    : file_(stdout), ownsFile_(false) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "ae");
  if (!file_)
    throw std::runtime_error("wthttp: cannot open the access log " + path + ": " +
                             std::strerror(errno));
  ownsFile_ = true;
}

AccessLog::~AccessLog() {
  if (ownsFile_) std::fclose(file_);
}

void AccessLog::write(const AccessLogEntry& entry) {
  std::string line = formatAccessLogLine(entry, std::time(nullptr));
  line += '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

} // namespace Wt::http
