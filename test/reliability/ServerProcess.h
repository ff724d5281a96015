// The real server binary as a child process on a free loopback port, with a
// configuration and logs of its own in a temporary folder.
#pragma once

#include "../support/TempFolder.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Wt::reliability {

struct ServerSettings {
  int sessionTimeoutSeconds = 600;
  int threads = 8;
};

class ServerProcess {
public:
  // Starts the server and waits until it reports its port. Throws
  // std::runtime_error (with the server's log) when it does not come up.
  explicit ServerProcess(const ServerSettings& settings = {});
  // Kills the server if it still runs and removes the temporary folder.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }

  // The server's standard error so far: its log.
  std::string log() const;
  std::vector<std::string> logLines() const;
  // The last lines of the log, for failure messages.
  std::string logTail(std::size_t lines = 30) const;

  bool isRunning();
  // Sends `signal` and waits for the process to end. Returns its wait status,
  // or nothing when it outlived the deadline (it is killed then).
  std::optional<int> signalAndWait(int signal, std::chrono::milliseconds deadline);

private:
  testsupport::TempFolder folder_{"reliability"};
  std::filesystem::path logFile_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  bool reaped_ = false;
};

// Lifts the soft limit of open files to the hard limit, for this process and
// the servers it starts (they inherit it).
void raiseOpenFileLimit();

} // namespace Wt::reliability
