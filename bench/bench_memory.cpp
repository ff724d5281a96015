// Memory probe: opens idle sessions (bootstrap and application script, never
// unloaded) in steps and reads the server's resident memory around each step.
// The server must keep sessions longer than the probe runs (session timeout).
// With --bootstraps N it only loads the bootstrap page N times, never asking
// for the application, and reads the memory before and after.
#include "client/AppSession.h"
#include "client/Endpoint.h"
#include "client/EventLoops.h"
#include "client/HttpConnection.h"

#include <boost/asio/this_coro.hpp>
#include <boost/program_options.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Wt::bench {
namespace {

namespace po = boost::program_options;

// VmRSS of a process, in KiB.
long residentKiB(int pid) {
  // Linux only: reads the process's status file line by line.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a starts-with test. The line looks like "VmRSS:   12345 kB"; stol
    // skips the spaces and stops at " kB", giving 12345.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  throw std::runtime_error("no VmRSS in /proc/" + std::to_string(pid) + "/status");
}

// Turns "1000,10000,50000" into three counts. A step not above the one before, such as "10,10",
// throws, as does an item stoul cannot read; empty text yields no item and throws too.
std::vector<std::size_t> parseSteps(const std::string& text) {
  std::vector<std::size_t> steps;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::size_t step = std::stoul(item);
    if (!steps.empty() && step <= steps.back())
      throw std::runtime_error("--steps must grow: " + text);
    steps.push_back(step);
  }
  if (steps.empty()) throw std::runtime_error("--steps names no step");
  return steps;
}

// Shared by all coroutines of one step: next hands out session numbers, errors counts failures.
struct Opened {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> errors{0};
};

// Opens sessions until the shared count reaches count, none of them ever unloaded; with
// bootstrapOnly it stops after the bootstrap page. firstError is written only by the coroutine
// whose fetch_add saw 0, so it has a single writer.
net::awaitable<void> openSessions(tcp::endpoint server, std::size_t count, Opened& opened,
                                  std::string& firstError, bool bootstrapOnly) {
  HttpConnection connection(co_await net::this_coro::executor, server);
  while (opened.next.fetch_add(1) < count) {
    AppSession session;
    try {
      if (bootstrapOnly)
        co_await session.bootstrap(connection);
      else
        co_await session.start(connection);
    } catch (const std::exception& e) {
      if (opened.errors.fetch_add(1) == 0) firstError = e.what();
    }
  }
}

int run(int argc, char** argv) {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  int pid = 0;
  std::string stepsText = "1000,10000,50000";
  unsigned concurrency = 64;
  unsigned threads = 0;
  std::size_t bootstraps = 0;
  po::options_description options(
      "bench_memory: resident memory of the server per idle session\nOptions");
  options.add_options()
      ("help,h", "this text")
      ("host", po::value(&host)->default_value(host), "server address")
      ("port", po::value(&port)->default_value(port), "server port")
      ("pid", po::value(&pid)->required(), "the server's process id (for /proc/<pid>/status)")
      ("steps", po::value(&stepsText)->default_value(stepsText),
       "session counts to reach, in growing order")
      ("concurrency,c", po::value(&concurrency)->default_value(concurrency),
       "connections used to open the sessions")
      ("threads,t", po::value(&threads)->default_value(threads),
       "client threads (0: one per core)")
      ("bootstraps", po::value(&bootstraps)->default_value(bootstraps),
       "instead of sessions: load only the bootstrap page this many times");
  po::variables_map values;
  po::store(po::parse_command_line(argc, argv, options), values);
  // Help is handled before notify, so --help works without the required --pid.
  if (values.count("help")) {
    std::cout << options << "\n";
    return 0;
  }
  po::notify(values);
  std::vector<std::size_t> steps = parseSteps(stepsText);
  tcp::endpoint server = serverEndpoint(host, port);

  // Read before any request, so every later growth figure is measured from here.
  const long baseline = residentKiB(pid);
  std::printf("server pid %d: VmRSS %ld KiB before any session\n", pid, baseline);
  if (bootstraps) {
    Opened loaded;
    std::string firstError;
    EventLoops loops(clientThreadCount(threads));
    // At least one connection, even when --concurrency is 0.
    for (unsigned i = 0; i < std::max(1u, concurrency); ++i)
      loops.spawn(i, openSessions(server, bootstraps, loaded, firstError, true));
    loops.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long after = residentKiB(pid);
    std::printf("%zu bootstrap pages: VmRSS %ld KiB (+%ld KiB); %zu errors\n", bootstraps, after,
                after - baseline, loaded.errors.load());
    if (!firstError.empty()) std::fprintf(stderr, "  error: %s\n", firstError.c_str());
    std::printf("RESULT mode=bootstrap requests=%zu rss_kib=%ld growth_kib=%ld errors=%zu\n",
                bootstraps, after, after - baseline, loaded.errors.load());
    // Any failed bootstrap gives status 1.
    return loaded.errors.load() == 0 ? 0 : 1;
  }
  std::size_t open = 0;
  std::size_t totalErrors = 0;
  long before = baseline;
  for (std::size_t target : steps) {
    Opened opened;
    std::string firstError;
    // Only the difference from what is already open: with steps 1000,10000 and 3 failures in the
    // first step, open is 997 and the second step asks for 9003, so the failed ones are made up
    // there.
    std::size_t wanted = target - open;
    EventLoops loops(clientThreadCount(threads));
    for (unsigned i = 0; i < std::max(1u, concurrency); ++i)
      loops.spawn(i, openSessions(server, wanted, opened, firstError, false));
    loops.run();
    // open counts successful sessions only.
    open += wanted - opened.errors.load();
    totalErrors += opened.errors.load();
    // Let the server finish with the connections just closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long after = residentKiB(pid);
    // Growth of this step divided by the sessions asked for, failures included: 20000 KiB for 1000
    // gives 20.0 KiB each.
    double stepPerSession = wanted ? static_cast<double>(after - before) / wanted : 0;
    // Growth since the baseline divided by every session open so far.
    double overallPerSession = open ? static_cast<double>(after - baseline) / open : 0;
    std::printf("%zu idle sessions: VmRSS %ld KiB (+%ld KiB for %zu new: %.1f KiB each); "
                "%.1f KiB per session since the start; %zu errors\n",
                open, after, after - before, wanted, stepPerSession, overallPerSession,
                opened.errors.load());
    if (!firstError.empty()) std::fprintf(stderr, "  error: %s\n", firstError.c_str());
    std::printf("RESULT mode=memory sessions=%zu rss_kib=%ld step_kib_per_session=%.2f "
                "kib_per_session=%.2f errors=%zu\n",
                open, after, stepPerSession, overallPerSession, opened.errors.load());
    // Flushed so each step's lines reach a pipe before the next, possibly long, step begins.
    std::fflush(stdout);
    before = after;
  }
  // Status 1 when any session in any step failed.
  return totalErrors == 0 ? 0 : 1;
}

} // namespace
} // namespace Wt::bench

// Any exception, a missing --pid or a bad step list included, gives status 2.
int main(int argc, char** argv) {
  try {
    return Wt::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench_memory: " << e.what() << "\n";
    return 2;
  }
}
