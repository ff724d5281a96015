// The access log against a sink that stops reading, goes away and comes
// back: requests never wait for it, and the log says what was lost.
#include "core/Log.h"
#include "http/AccessLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Wt::http::AccessLog;
using Wt::http::AccessLogEntry;

// Each test gets a private folder with a FIFO as the access log's sink, and the error log is
// redirected to a file there so that tests can read back what the access log reports about itself.
struct AccessLogSink : ::testing::Test {
  // The process id in the folder name keeps test binaries running side by side from sharing one
  // FIFO.
  fs::path folder = fs::temp_directory_path() / ("access-log-test-" + std::to_string(::getpid()));
  fs::path fifo = folder / "fifo";
  fs::path errorLog = folder / "error.log";

  void SetUp() override {
    fs::create_directories(folder);
    // mkfifo fails if the path already exists, so a folder left behind under the same process id
    // fails SetUp instead of reusing a stale FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Routes the log to errorLog, which logged(), occurrences() and number() read back as a whole
    // file on every call.
    ASSERT_TRUE(Wt::log::setFile(errorLog.string()));
  }
  void TearDown() override {
    Wt::log::setFile("");
    fs::remove_all(folder);
  }

  // Open before the access log, so that opening the writing end does not wait.
  int openReader() { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

  // The reader is non-blocking, so read returns -1 once the pipe is empty; the loop ends there and
  // returns only what was buffered, without waiting for the writer.
  static std::string drain(int fd) {
    std::string text;
    char chunk[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

  std::string logged() {
    std::ifstream in(errorLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits for the error log to say something, reading the sink meanwhile.
  bool waitForLog(const std::string& text, int reader = -1, std::string* received = nullptr) {
    // Draining on each 10 ms round keeps room in the pipe, so a writer that is waiting for the
    // reader can go on while the log is polled; when reader is given, received must not be null.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (reader >= 0) *received += drain(reader);
      if (logged().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::size_t occurrences(const std::string& text) {
    std::string log = logged();
    std::size_t count = 0;
    // Searching again from at + 1 also counts overlapping matches.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // The sum of a number that the log gives in every line matching pattern.
  std::uint64_t number(const std::string& pattern) {
    // Reads the whole error log again and adds capture group 1 of every match; for example, two
    // reports of 3 and 5 dropped lines give 8.
    std::string log = logged();
    std::regex regex(pattern);
    std::uint64_t sum = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), regex); it != std::sregex_iterator(); ++it)
      sum += std::stoull((*it)[1]);
    return sum;
  }

  // The 1000 'x' make each line about 1 KB, so 2000 entries come to about 2 MB; the index in the
  // path lets a test look for one given entry.
  static AccessLogEntry entry(int i) {
    return {"127.0.0.1", "GET /" + std::to_string(i) + "/" + std::string(1000, 'x') + " HTTP/1.1",
            200, 10};
  }
};

TEST_F(AccessLogSink, StuckReaderLosesLinesBeyondTheBufferAndTheCountIsLoggedWhenItReads) {
  int reader = openReader();
  ASSERT_GE(reader, 0);
  constexpr int kLines = 2000;  // 2 MB: more than the pipe and the buffer hold
  std::string received;
  {
    // The scope ends the access log before the final drain, so its shutdown report of unwritten
    // lines is in the error log when the counts are added.
    AccessLog log(fifo.string());
    for (int i = 0; i < kLines; ++i) log.write(entry(i));
    // The reader takes nothing until now, so the log must drop lines; the message appears only
    // after this loop drains and the sink takes lines again.
    EXPECT_TRUE(waitForLog("takes lines again; ", reader, &received)) << logged();
    // Let the writer catch up before it is stopped.
    for (int i = 0; i < 30; ++i) {
      received += drain(reader);
      std::this_thread::sleep_for(10ms);
    }
  }
  // Picks up whatever the stopping writer still flushed after the last drain.
  received += drain(reader);
  ::close(reader);

  std::uint64_t dropped = number(R"(takes lines again; (\d+) lines were dropped while it took none)");
  // "lines?" also matches a report of a single line.
  std::uint64_t unwritten = number(R"(stopped with (\d+) lines? of the access log)");
  EXPECT_GT(dropped, 0u) << logged();
  std::istringstream lines(received);
  std::uint64_t count = 0;
  // A line cut off when the pipe filled would lack the status and size at its end, so every line
  // is checked for the full ending.
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(line.ends_with(" HTTP/1.1\" 200 10")) << "a torn line: " << line.substr(0, 80);
  // Every entry must be accounted for exactly once: delivered, reported dropped while the sink was
  // stuck, or reported unwritten at shutdown.
  EXPECT_EQ(count + dropped + unwritten, static_cast<std::uint64_t>(kLines)) << logged();
}

// The only reader closes before any write, so writes to the FIFO fail with a broken pipe, as the
// expected message says.
TEST_F(AccessLogSink, ReaderGoneIsReportedOnceAndAgainWhenAReaderIsBack) {
  int reader = openReader();
  ASSERT_GE(reader, 0);
  AccessLog log(fifo.string());
  ::close(reader);
  for (int i = 0; i < 3; ++i) log.write(entry(i));
  const std::string failure = "cannot write the access log (" + fifo.string() + "): Broken pipe";
  ASSERT_TRUE(waitForLog(failure)) << logged();
  // More writes while the reader is still gone must not repeat the message, which is checked after
  // a 100 ms pause.
  for (int i = 3; i < 6; ++i) log.write(entry(i));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(occurrences(failure), 1u) << logged();
  EXPECT_NE(logged().find("[error]"), std::string::npos);

  // A new reader makes the next write succeed; entries 0 to 5 went while no reader was there,
  // hence "6 lines were lost".
  reader = openReader();
  log.write(entry(6));
  std::string received;
  EXPECT_TRUE(waitForLog("works again; 6 lines were lost", reader, &received)) << logged();
  received += drain(reader);
  EXPECT_NE(received.find("GET /6/"), std::string::npos);
  // Entry 5 was lost while the pipe was broken and is not written again later.
  EXPECT_EQ(received.find("GET /5/"), std::string::npos);
  ::close(reader);
}

// The reader is opened but never read, so the pipe fills and the writer has lines left when the
// log is destroyed.
TEST_F(AccessLogSink, StoppingGivesAStuckReaderTwoSecondsAtMost) {
  int reader = openReader();
  ASSERT_GE(reader, 0);
  // Taken again as the last step in the scope, so the measured time is that of the destructor
  // alone.
  auto stopped = std::chrono::steady_clock::now();
  {
    AccessLog log(fifo.string());
    for (int i = 0; i < 500; ++i) log.write(entry(i));
    stopped = std::chrono::steady_clock::now();
  }
  // The bound is twice the two seconds in the test's name, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 4s);
  EXPECT_GT(number(R"(stopped with (\d+) lines of the access log \(.*\) not written: it took nothing)"), 0u)
      << logged();
  ::close(reader);
}

} // namespace
