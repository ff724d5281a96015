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
#include <limits>
#include <random>
#include <set>
#include <string>

namespace Wt::bench {
namespace {

namespace po = boost::program_options;
using Clock = std::chrono::steady_clock;

// Everything one run needs, filled in by run from the command line. Which fields matter depends on
// the mode run picks: busySessions above 0 means busy mode, else idleSessions above 0 means idle
// mode, else a set staticPath means static mode, otherwise sessions mode.
struct Plan {
  tcp::endpoint server;
  // Workers in sessions and static modes, session starters in idle mode; run raises 0 to 1 so at
  // least one is spawned.
  unsigned concurrency = 64;
  std::size_t sessions = 1000;
  unsigned switches = 5;
  // Cleared by --no-unload; the session then counts as completed without the unload request.
  bool unload = true;
  std::string staticPath;  // static mode when set
  // Total static requests shared out among all workers, not per worker.
  std::size_t requests = 10000;
  // Deadline handed to each HttpConnection the modes create.
  std::chrono::milliseconds timeout{10000};
  // Between a session's switches, as a user would: drawn anew each time,
  // evenly between none and twice this, so the sessions do not march in step.
  std::chrono::milliseconds pause{0};
  // Busy mode: this many sessions loaded by busyConnections connections with
  // updates of busyEvents changes, while one more connection fetches
  // staticPath for busyDuration.
  unsigned busySessions = 0;
  unsigned busyConnections = 20;
  unsigned busyEvents = 10000;
  std::chrono::milliseconds busyDuration{5000};
  // Idle mode: this many sessions started (bootstrap and script) and left
  // idle, then new sessions started one after the other until probeUntil
  // after the last idle one started, while the idle ones expire.
  std::size_t idleSessions = 0;
  // Counted from the moment the idle sessions are all started; runIdle uses at least 3000 ms.
  std::chrono::milliseconds probeUntil{0};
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
  // One sample per locale switch, microseconds from sending to the answer, pause excluded.
  LatencySamples switchTimes;
  // At most eight distinct messages per worker, so the merged total can hold up to eight times the
  // worker count.
  std::set<std::string> errorKinds;
};

// Truncated to 32 bits, so it wraps after 2^32 us, about 71.6 minutes, far longer than any single
// request here.
std::uint32_t microsecondsSince(Clock::time_point start) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// Counts every error but keeps only the first eight distinct messages, so a flood of failures
// cannot grow the set; a repeated message takes no new slot.
void noteError(WorkerResult& result, const std::exception& e) {
  ++result.errors;
  if (result.errorKinds.size() < 8) result.errorKinds.insert(e.what());
}

// Takes session numbers from the shared counter until the plan's total is used up, running each
// whole session on the worker's one connection. A failure anywhere in a session counts one error
// and abandons the rest of that session; the worker then goes on to the next number. The seed
// differs per worker so their pauses differ.
net::awaitable<void> sessionWorker(const Plan& plan, std::atomic<std::size_t>& next,
                                   WorkerResult& result, unsigned seed) {
  auto executor = co_await net::this_coro::executor;
  HttpConnection connection(executor, plan.server, plan.timeout);
  net::steady_timer pause(executor);
  std::minstd_rand random(seed);
  // Drawn in microseconds from 0 to twice the mean: pause 100 ms gives 0 to 200000 us, averaging
  // 100 ms. With pause 0 the range is 0 to 0 and the draw is never made.
  std::uniform_int_distribution<long> pauseUs(0, 2000 * plan.pause.count());
  // fetch_add returns the old value, so across all workers together exactly plan.sessions numbers
  // pass the test; each worker's last call fails it and ends the loop.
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
        // Taken after the pause, so the sample covers only the switch request and its answer.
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
  // Read once after the loop, so it counts the connections opened over every session this worker
  // ran.
  result.connects = connection.connects();
}

// Fetches staticPath until the shared count reaches plan.requests. A reply counts only if it is
// status 200 and gzip-encoded; anything else is thrown as a ProtocolError and noted as an error
// with its message, and the worker carries on.
net::awaitable<void> staticWorker(const Plan& plan, std::atomic<std::size_t>& next,
                                  WorkerResult& result) {
  HttpConnection connection(co_await net::this_coro::executor, plan.server, plan.timeout);
  // Asking for gzip is what lets the check below test that the server actually compressed the
  // file.
  const HeaderList headers{{"Accept-Encoding", "gzip"}};
  while (next.fetch_add(1) < plan.requests) {
    try {
      HttpReply reply = co_await connection.get(plan.staticPath, headers);
      if (reply.status != 200)
        throw ProtocolError("static file: HTTP " + std::to_string(reply.status));
      if (reply.contentEncoding != "gzip")
        throw ProtocolError("static file: not gzip-encoded");
      ++result.requests;
      // Adds the body's size as the reply holds it, which feeds the MB/s figure of reportStatic.
      result.bodyBytes += reply.body.size();
    } catch (const std::exception& e) {
      noteError(result, e);
    }
  }
  result.connects = connection.connects();
}

// Spawns one worker per concurrency slot, runs the loops until every worker has finished, then
// sums the per-worker results into one. seconds receives the wall time of loops.run alone.
WorkerResult runWorkers(const Plan& plan, unsigned threads, double& seconds) {
  EventLoops loops(threads);
  // One slot per worker, so no worker shares its counters with another while they run; the vector
  // is not resized after spawning, so the references handed out stay valid.
  std::vector<WorkerResult> results(plan.concurrency);
  std::atomic<std::size_t> next{0};
  for (unsigned i = 0; i < plan.concurrency; ++i) {
    // An empty staticPath means sessions mode; worker i gets seed i + 1.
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
    // Merging keeps every switch sample, so the percentiles below describe all workers together.
    total.switchTimes.merge(r.switchTimes);
    total.errorKinds.insert(r.errorKinds.begin(), r.errorKinds.end());
  }
  return total;
}

void reportErrors(const WorkerResult& total) {
  for (const std::string& kind : total.errorKinds) std::cerr << "  error: " << kind << "\n";
}

// Prints the human summary and the RESULT line for sessions mode. The percentiles are taken before
// the switch count is checked and go into RESULT either way.
void reportSessions(const Plan& plan, WorkerResult& total, double seconds) {
  // Divides by the whole run's time, which also covers switches, pauses and unloads: 1000 sessions
  // in 4 s gives 250 per second even if each start alone was much quicker.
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
  // Decimal megabytes of body per second: 50000000 bytes in 2 s gives 25.0.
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

// Latency samples and errors of one timed activity; like WorkerResult it keeps at most eight
// distinct error messages.
struct Probe {
  LatencySamples times;
  std::size_t errors = 0;
  std::set<std::string> errorKinds;
};

void noteError(Probe& probe, const std::exception& e) {
  ++probe.errors;
  if (probe.errorKinds.size() < 8) probe.errorKinds.insert(e.what());
}

// Prints percentiles, maximum, sample count and error count on one line, then each kept error
// message on stderr.
void reportProbe(const char* what, Probe& probe) {
  std::printf("  %s: p50 %u us, p99 %u us, max %u us over %zu requests; errors: %zu\n", what,
              probe.times.percentile(0.50), probe.times.percentile(0.99), probe.times.max(),
              probe.times.count(), probe.errors);
  for (const std::string& kind : probe.errorKinds) std::cerr << "  error: " << kind << "\n";
}

// Starts every session in the vector in turn on one connection; a failed start is noted and the
// loop goes on, so runBusy learns of failures by their count.
net::awaitable<void> startSessions(const Plan& plan, std::vector<AppSession>& sessions,
                                   Probe& errors) {
  HttpConnection connection(co_await net::this_coro::executor, plan.server, plan.timeout);
  for (AppSession& session : sessions) {
    try {
      co_await session.start(connection);
    } catch (const std::exception& e) {
      noteError(errors, e);
    }
  }
}

// Shared by every loading coroutine, hence atomics; fetchWhileBusy sets stop and the loaders poll
// it between updates.
struct BusyLoad {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> applied{0}, refused{0}, errors{0};
};

// Posts large updates to one session until stop is seen. Status 200 counts as applied, any other
// status as refused, a thrown error as failed. Stop is only checked between posts, so a loader
// finishes the update it is sending before it ends.
net::awaitable<void> loadSession(const Plan& plan, AppSession& session,
                                 std::atomic<long>& sequence, BusyLoad& load) {
  HttpConnection connection(co_await net::this_coro::executor, plan.server, plan.timeout);
  while (!load.stop) {
    try {
      // Every connection loading this session draws from the same counter, so each post gets its
      // own number, the first being 1.
      unsigned status = co_await session.postChanges(connection, ++sequence, plan.busyEvents);
      ++(status == 200 ? load.applied : load.refused);
    } catch (const std::exception&) {
      ++load.errors;
    }
  }
}

// Waits half a second, then fetches staticPath back to back for busyDuration, timing only replies
// with status 200, and finally sets stop for the loaders. Unlike staticWorker it does not check
// the encoding.
net::awaitable<void> fetchWhileBusy(const Plan& plan, Probe& probe, std::atomic<bool>& stop) {
  auto executor = co_await net::this_coro::executor;
  HttpConnection connection(executor, plan.server, plan.timeout);
  // Let the updates pile up first.
  net::steady_timer wait(executor, std::chrono::milliseconds(500));
  co_await wait.async_wait(net::use_awaitable);
  const HeaderList headers{{"Accept-Encoding", "gzip"}};
  Clock::time_point end = Clock::now() + plan.busyDuration;
  while (Clock::now() < end) {
    Clock::time_point sent = Clock::now();
    try {
      HttpReply reply = co_await connection.get(plan.staticPath, headers);
      if (reply.status != 200) throw ProtocolError("static file: HTTP " + std::to_string(reply.status));
      probe.times.add(microsecondsSince(sent));
    } catch (const std::exception& e) {
      noteError(probe, e);
    }
  }
  // Only this line ends the loaders, so the second loops.run in runBusy returns once the probing
  // is over and each loader has finished its last update.
  stop = true;
}

// Starts sessions (bootstrap and script) until `count` are drawn from next
// or, when until is set, until then; times each start. Probing sessions are
// unloaded at once, so that only the idle ones pile up in the server.
net::awaitable<void> startIdleSessions(const Plan& plan, std::size_t count,
                                       std::atomic<std::size_t>& next, Probe& probe,
                                       Clock::time_point until) {
  HttpConnection connection(co_await net::this_coro::executor, plan.server, plan.timeout);
  // Clock::time_point::min() means no deadline: runIdle passes it while creating idle sessions and
  // a real end time while probing.
  const bool probing = until != Clock::time_point::min();
  // Both conditions are tested before each start; when probing the count is effectively unlimited,
  // so the deadline is what ends the loop.
  while (next.fetch_add(1) < count && (!probing || Clock::now() < until)) {
    Clock::time_point sent = Clock::now();
    try {
      AppSession session;
      co_await session.start(connection);
      // Recorded before the unload, so the sample covers bootstrap and script only.
      probe.times.add(microsecondsSince(sent));
      if (probing) co_await session.unload(connection);
    } catch (const std::exception& e) {
      noteError(probe, e);
    }
  }
}

// Sessions that many connections load with large updates, and a static file
// fetched meanwhile on a connection of its own.
int runBusy(const Plan& plan, unsigned threads) {
  EventLoops loops(threads);
  // One AppSession per busy session, shared by the loaders assigned to it; sequences runs parallel
  // to it with one counter per session.
  std::vector<AppSession> sessions(plan.busySessions);
  std::vector<std::atomic<long>> sequences(plan.busySessions);
  Probe setup;
  // All sessions are started by one coroutine, one after another, and this first run returns only
  // when every start has been tried.
  loops.spawn(0, startSessions(plan, sessions, setup));
  loops.run();
  // Any failed start ends the run with status 1 before loading begins, so the load never runs
  // against half-started sessions.
  if (setup.errors) {
    reportProbe("session start", setup);
    return 1;
  }

  BusyLoad load;
  for (unsigned i = 0; i < plan.busyConnections; ++i) {
    // Round-robin over the sessions: 20 connections over 3 sessions give 7, 7 and 6 loaders. run
    // calls this only with busySessions above 0, so the modulus is never zero.
    std::size_t k = i % sessions.size();
    // Loaders take slots from 1 upward; slot 0 goes to the probe below.
    loops.spawn(i + 1, loadSession(plan, sessions[k], sequences[k], load));
  }
  Probe probe;
  loops.spawn(0, fetchWhileBusy(plan, probe, load.stop));
  loops.run();
  auto& applied = load.applied;
  auto& refused = load.refused;
  auto& errors = load.errors;
  std::printf("busy: %u session(s) loaded by %u connections with updates of %u changes; "
              "%zu updates applied, %zu refused as out of order, %zu failed\n",
              plan.busySessions, plan.busyConnections, plan.busyEvents, applied.load(),
              refused.load(), errors.load());
  reportProbe(("static " + plan.staticPath + " meanwhile").c_str(), probe);
  std::printf("RESULT mode=busy sessions=%u static_p50_us=%u static_p99_us=%u static_max_us=%u "
              "updates=%zu errors=%zu\n",
              plan.busySessions, probe.times.percentile(0.50), probe.times.percentile(0.99),
              probe.times.max(), applied.load(), probe.errors + errors.load());
  return 0;
}

// Many idle sessions, then the time new sessions take while the server holds them.
int runIdle(const Plan& plan, unsigned threads) {
  EventLoops loops(threads);
  Clock::time_point start = Clock::now();
  std::atomic<std::size_t> next{0};
  // One Probe per creator so each writes only its own; only their error counts are used
  // afterwards.
  std::vector<Probe> creators(plan.concurrency);
  for (unsigned i = 0; i < plan.concurrency; ++i)
    loops.spawn(i, startIdleSessions(plan, plan.idleSessions, next, creators[i],
                                     Clock::time_point::min()));
  loops.run();
  Clock::time_point created = Clock::now();
  double creation = std::chrono::duration<double>(created - start).count();
  std::size_t creationErrors = 0;
  for (const Probe& p : creators) creationErrors += p.errors;

  Probe probe;
  std::atomic<std::size_t> unlimited{0};
  // probeUntil 0 gives 3 s of probing, 10000 ms gives 10 s.
  Clock::time_point end = created + std::max(plan.probeUntil, std::chrono::milliseconds(3000));
  // A single coroutine, so new sessions start strictly one after another; the counter never
  // reaches its limit, so only the deadline stops it.
  loops.spawn(0, startIdleSessions(plan, std::numeric_limits<std::size_t>::max(), unlimited,
                                   probe, end));
  loops.run();
  std::printf("idle: %zu sessions started (bootstrap + script) in %.1f s (%zu errors), then new "
              "sessions one after the other until %.0f s from the start\n",
              plan.idleSessions, creation, creationErrors,
              std::chrono::duration<double>(Clock::now() - start).count());
  reportProbe("session start (bootstrap + script)", probe);
  std::printf("RESULT mode=idle sessions=%zu probe_p50_us=%u probe_p99_us=%u probe_max_us=%u "
              "errors=%zu\n",
              plan.idleSessions, probe.times.percentile(0.50), probe.times.percentile(0.99),
              probe.times.max(), probe.errors + creationErrors);
  return 0;
}

// Parses the options into a Plan and picks one mode: busy when --busy-sessions is set, else idle
// when --idle-sessions is set, else the worker modes, static or sessions depending on --static.
// Returns 0 on success, 1 when busy mode cannot start its sessions.
int run(int argc, char** argv) {
  Plan plan;
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  unsigned threads = 0;
  long timeoutMs = 10000;
  long pauseMs = 0;
  long busyMs = 5000;
  long probeMs = 0;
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
       "deadline of each network operation")
      ("busy-sessions", po::value(&plan.busySessions)->default_value(0),
       "instead: load this many sessions with large updates while fetching --static")
      ("busy-connections", po::value(&plan.busyConnections)->default_value(plan.busyConnections),
       "connections sending the large updates")
      ("busy-events", po::value(&plan.busyEvents)->default_value(plan.busyEvents),
       "change events per large update")
      ("busy-ms", po::value(&busyMs)->default_value(busyMs), "how long to fetch --static meanwhile")
      ("idle-sessions", po::value(&plan.idleSessions)->default_value(0),
       "instead: start this many sessions (bootstrap + script) and leave them idle, then time "
       "new sessions")
      ("probe-until-ms", po::value(&probeMs)->default_value(probeMs),
       "idle mode: time new sessions until this long after the idle ones are started "
       "(at least 3 s)");
  po::variables_map values;
  po::store(po::parse_command_line(argc, argv, options), values);
  // Writes parsed values into the bound variables; a malformed value throws here and main turns it
  // into status 2.
  po::notify(values);
  if (values.count("help")) {
    std::cout << options << "\n";
    return 0;
  }
  plan.unload = !values.count("no-unload");
  plan.timeout = std::chrono::milliseconds(timeoutMs);
  // A negative pause is clamped to 0, which turns pausing off.
  plan.pause = std::chrono::milliseconds(std::max(0L, pauseMs));
  plan.concurrency = std::max(1u, plan.concurrency);
  // The earlier fields are plain copies; the endpoint is resolved from host and port before any
  // mode runs.
  plan.server = serverEndpoint(host, port);

  plan.busyDuration = std::chrono::milliseconds(busyMs);
  plan.probeUntil = std::chrono::milliseconds(probeMs);
  if (plan.busySessions > 0) {
    // Busy mode times fetches of the static file, so it cannot run without one.
    if (plan.staticPath.empty()) throw std::runtime_error("--busy-sessions needs --static");
    return runBusy(plan, clientThreadCount(threads));
  }
  // Tested after busy mode, so busy wins when both are given.
  if (plan.idleSessions > 0) return runIdle(plan, clientThreadCount(threads));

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

// Any exception, bad options included, gives status 2, distinct from 0 for success and 1 for a
// failed busy start.
int main(int argc, char** argv) {
  try {
    return Wt::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench_load: " << e.what() << "\n";
    return 2;
  }
}
