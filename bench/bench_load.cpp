// Load driver: whole application sessions, or one static file, against a
// running server. Prints figures and a machine-readable RESULT line; asserts
// nothing (bench/run.sh compares them with the goals).
#include "client/AppSession.h"
#include "client/Endpoint.h"
#include "client/EventLoops.h"
#include "client/HttpConnection.h"
#include "client/LatencySamples.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/program_options.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <set>
#include <string>

namespace Wt::bench {
namespace {

namespace po = boost::program_options;
using Clock = std::chrono::steady_clock;

struct Plan {
  tcp::endpoint server;
  unsigned concurrency = 64;
  std::size_t sessions = 1000;
  unsigned switches = 5;
  bool unload = true;
  std::string staticPath;  // static mode when set
  std::size_t requests = 10000;
  std::chrono::milliseconds timeout{10000};
  // Between a session's switches, as a user would: drawn anew each time,
  // evenly between none and twice this, so the sessions do not march in step.
  std::chrono::milliseconds pause{0};
};

// What one worker saw; each worker writes only its own.
struct WorkerResult {
  std::size_t started = 0;    // bootstrap and script answered
  std::size_t completed = 0;  // the whole session went through
  std::size_t switches = 0;
  std::size_t requests = 0;   // static mode
  std::uint64_t bodyBytes = 0;
  std::size_t errors = 0;
  std::size_t connects = 0;
  LatencySamples switchTimes;
  std::set<std::string> errorKinds;
};

std::uint32_t microsecondsSince(Clock::time_point start) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

void noteError(WorkerResult& result, const std::exception& e) {
  ++result.errors;
  if (result.errorKinds.size() < 8) result.errorKinds.insert(e.what());
}

net::awaitable<void> sessionWorker(const Plan& plan, std::atomic<std::size_t>& next,
                                   WorkerResult& result, unsigned seed) {
  auto executor = co_await net::this_coro::executor;
  HttpConnection connection(executor, plan.server, plan.timeout);
  net::steady_timer pause(executor);
  std::minstd_rand random(seed);
  std::uniform_int_distribution<long> pauseUs(0, 2000 * plan.pause.count());
  while (next.fetch_add(1) < plan.sessions) {
    AppSession session;
    try {
      co_await session.start(connection);
      ++result.started;
      for (unsigned i = 0; i < plan.switches; ++i) {
        if (plan.pause.count() > 0) {
          pause.expires_after(std::chrono::microseconds(pauseUs(random)));
          co_await pause.async_wait(net::use_awaitable);
        }
        Clock::time_point sent = Clock::now();
        co_await session.switchLocale(connection);
        result.switchTimes.add(microsecondsSince(sent));
        ++result.switches;
      }
      if (plan.unload) co_await session.unload(connection);
      ++result.completed;
    } catch (const std::exception& e) {
      noteError(result, e);
    }
  }
  result.connects = connection.connects();
}

net::awaitable<void> staticWorker(const Plan& plan, std::atomic<std::size_t>& next,
                                  WorkerResult& result) {
  HttpConnection connection(co_await net::this_coro::executor, plan.server, plan.timeout);
  const HeaderList headers{{"Accept-Encoding", "gzip"}};
  while (next.fetch_add(1) < plan.requests) {
    try {
      HttpReply reply = co_await connection.get(plan.staticPath, headers);
      if (reply.status != 200)
        throw ProtocolError("static file: HTTP " + std::to_string(reply.status));
      if (reply.contentEncoding != "gzip")
        throw ProtocolError("static file: not gzip-encoded");
      ++result.requests;
      result.bodyBytes += reply.body.size();
    } catch (const std::exception& e) {
      noteError(result, e);
    }
  }
  result.connects = connection.connects();
}

WorkerResult runWorkers(const Plan& plan, unsigned threads, double& seconds) {
  EventLoops loops(threads);
  std::vector<WorkerResult> results(plan.concurrency);
  std::atomic<std::size_t> next{0};
  for (unsigned i = 0; i < plan.concurrency; ++i) {
    if (plan.staticPath.empty())
      loops.spawn(i, sessionWorker(plan, next, results[i], i + 1));
    else
      loops.spawn(i, staticWorker(plan, next, results[i]));
  }
  Clock::time_point start = Clock::now();
  loops.run();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();

  WorkerResult total;
  for (const WorkerResult& r : results) {
    total.started += r.started;
    total.completed += r.completed;
    total.switches += r.switches;
    total.requests += r.requests;
    total.bodyBytes += r.bodyBytes;
    total.errors += r.errors;
    total.connects += r.connects;
    total.switchTimes.merge(r.switchTimes);
    total.errorKinds.insert(r.errorKinds.begin(), r.errorKinds.end());
  }
  return total;
}

void reportErrors(const WorkerResult& total) {
  for (const std::string& kind : total.errorKinds) std::cerr << "  error: " << kind << "\n";
}

void reportSessions(const Plan& plan, WorkerResult& total, double seconds) {
  double startRate = total.started / seconds;
  std::uint32_t p50 = total.switchTimes.percentile(0.50);
  std::uint32_t p99 = total.switchTimes.percentile(0.99);
  std::printf("sessions: %zu of %zu started, %zu completed in %.3f s; %u concurrent, "
              "%u switches each%s%s\n",
              total.started, plan.sessions, total.completed, seconds, plan.concurrency,
              plan.switches,
              plan.pause.count() ? (" " + std::to_string(plan.pause.count()) + " ms apart").c_str() : "",
              plan.unload ? ", then unload" : "");
  std::printf("  sessions started per second (bootstrap + script): %.0f\n", startRate);
  if (total.switches > 0)
    std::printf("  switch round trip: p50 %u us, p99 %u us, max %u us over %zu switches\n", p50,
                p99, total.switchTimes.max(), total.switches);
  std::printf("  connections opened: %zu; errors: %zu\n", total.connects, total.errors);
  reportErrors(total);
  std::printf("RESULT mode=sessions started=%zu seconds=%.3f start_rate=%.1f switches=%zu "
              "switch_p50_us=%u switch_p99_us=%u errors=%zu\n",
              total.started, seconds, startRate, total.switches, p50, p99, total.errors);
}

void reportStatic(const Plan& plan, const WorkerResult& total, double seconds) {
  double rate = total.requests / seconds;
  double megabytes = static_cast<double>(total.bodyBytes) / 1e6 / seconds;
  std::printf("static: GET %s (gzip) x %zu in %.3f s; %u concurrent\n", plan.staticPath.c_str(),
              total.requests, seconds, plan.concurrency);
  std::printf("  %.0f requests/s, %.1f MB/s of body\n", rate, megabytes);
  std::printf("  connections opened: %zu; errors: %zu\n", total.connects, total.errors);
  reportErrors(total);
  std::printf("RESULT mode=static requests=%zu seconds=%.3f request_rate=%.1f mb_per_s=%.2f "
              "errors=%zu\n",
              total.requests, seconds, rate, megabytes, total.errors);
}

int run(int argc, char** argv) {
  Plan plan;
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  unsigned threads = 0;
  long timeoutMs = 10000;
  long pauseMs = 0;
  po::options_description options(
      "bench_load: drives whole sessions (bootstrap, script, locale switches, unload) or, "
      "with --static, one static file\nOptions");
  options.add_options()
      ("help,h", "this text")
      ("host", po::value(&host)->default_value(host), "server address")
      ("port", po::value(&port)->default_value(port), "server port")
      ("concurrency,c", po::value(&plan.concurrency)->default_value(plan.concurrency),
       "concurrent workers, one keep-alive connection each")
      ("sessions,n", po::value(&plan.sessions)->default_value(plan.sessions),
       "sessions to run in all")
      ("switches,s", po::value(&plan.switches)->default_value(plan.switches),
       "locale switches per session")
      ("pause-ms", po::value(&pauseMs)->default_value(pauseMs),
       "mean pause before each switch, as a user would (0: switch again at once)")
      ("no-unload", "leave each session to the server's timeout instead of unloading it")
      ("static", po::value(&plan.staticPath),
       "instead of sessions: GET this path with Accept-Encoding: gzip")
      ("requests,r", po::value(&plan.requests)->default_value(plan.requests),
       "static requests in all")
      ("threads,t", po::value(&threads)->default_value(threads),
       "client threads (0: one per core)")
      ("timeout-ms", po::value(&timeoutMs)->default_value(timeoutMs),
       "deadline of each network operation");
  po::variables_map values;
  po::store(po::parse_command_line(argc, argv, options), values);
  po::notify(values);
  if (values.count("help")) {
    std::cout << options << "\n";
    return 0;
  }
  plan.unload = !values.count("no-unload");
  plan.timeout = std::chrono::milliseconds(timeoutMs);
  plan.pause = std::chrono::milliseconds(std::max(0L, pauseMs));
  plan.concurrency = std::max(1u, plan.concurrency);
  plan.server = serverEndpoint(host, port);

  double seconds = 0;
  WorkerResult total = runWorkers(plan, clientThreadCount(threads), seconds);
  if (plan.staticPath.empty())
    reportSessions(plan, total, seconds);
  else
    reportStatic(plan, total, seconds);
  return 0;
}

} // namespace
} // namespace Wt::bench

int main(int argc, char** argv) {
  try {
    return Wt::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench_load: " << e.what() << "\n";
    return 2;
  }
}
