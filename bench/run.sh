#!/usr/bin/env bash
# Every benchmark in one command: `bash bench/run.sh`.
#
# Builds the server and the drivers into build/, starts our server and
# Debian's nginx on loopback ports, drives both with the same client and
# prints one table: our figure, nginx's, the ratio and the goal. It asserts
# nothing: a missed goal is printed, the exit status stays 0.
#
# nginx serves what our server would, as files: the bootstrap page and the
# application script reply captured from our server, and jquery-ui.js gzipped
# ahead of time (gzip_static). Both servers log every request to a file.
#
# On a machine with 4 or more cores the servers run on the first half of the
# cores and the client on the other half, so that neither steals the other's
# time; our server gets num-threads = server cores (that many I/O threads and
# as many workers) and nginx one worker per server core.
#
# It also loads sessions with large updates (20 connections sending 10,000
# change events each, to one session and to 20) while timing a static file
# on another connection, and times new sessions while the server holds a
# million idle ones (each a whole session: bootstrap page and application
# script, never unloaded) and while they expire: the server's session cap is
# raised to hold them, and they are started with a short timeout so that they
# all expire during the timing. At about 5 KiB each, a million take some 5 GB.
#
# BENCH_SERVER_BINARY=path measures that server binary instead of the one
# built here; BENCH_BEFORE_BINARY=path measures another one as well, in the
# same run, in a column of its own (e.g. a build of an earlier commit).
#
# Knobs (environment): BENCH_CONCURRENCY (64), BENCH_SESSIONS (20000),
# BENCH_STATIC_REQUESTS (20000), BENCH_SWITCH_SESSIONS (640),
# BENCH_SWITCHES (20), BENCH_MEMORY_STEPS (1000,10000,50000), BENCH_REPEAT (3),
# BENCH_PACED_PAUSE_MS (20), BENCH_BUSY_MS (5000), BENCH_BUSY_EVENTS (10000),
# BENCH_IDLE_SESSIONS (1000000), BENCH_IDLE_TIMEOUT (60 s: the idle sessions'
# timeout; new sessions are timed until 10 s after it, counted from the last
# idle session's start),
# BENCH_BOOTSTRAPS (200000: bootstrap pages loaded, then resident memory).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"

CONCURRENCY="${BENCH_CONCURRENCY:-64}"
SESSIONS="${BENCH_SESSIONS:-20000}"
STATIC_REQUESTS="${BENCH_STATIC_REQUESTS:-20000}"
SWITCH_SESSIONS="${BENCH_SWITCH_SESSIONS:-640}"
SWITCHES="${BENCH_SWITCHES:-20}"
MEMORY_STEPS="${BENCH_MEMORY_STEPS:-1000,10000,50000}"
REPEAT="${BENCH_REPEAT:-3}"
PACED_PAUSE_MS="${BENCH_PACED_PAUSE_MS:-20}"
BUSY_MS="${BENCH_BUSY_MS:-5000}"
BUSY_EVENTS="${BENCH_BUSY_EVENTS:-10000}"
IDLE_SESSIONS="${BENCH_IDLE_SESSIONS:-1000000}"
IDLE_TIMEOUT="${BENCH_IDLE_TIMEOUT:-60}"
BOOTSTRAPS="${BENCH_BOOTSTRAPS:-200000}"
SWITCH_CONCURRENCY=64
BUSY_CONNECTIONS=20
STATIC_PATH=/Resources/jquery-ui.js

log() { echo "bench: $*" >&2; }
die() { echo "bench: error: $*" >&2; exit 1; }

# --- tools ------------------------------------------------------------------

ensure_nginx() {
  command -v nginx >/dev/null 2>&1 && return 0
  [ -x /usr/sbin/nginx ] && { PATH="$PATH:/usr/sbin"; return 0; }
  log "installing Debian's nginx"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 \
    install -y -q --no-install-recommends nginx
  # The package may start a system-wide nginx on port 80; we run our own.
  "${sudo[@]}" systemctl disable --now nginx >/dev/null 2>&1 ||
    "${sudo[@]}" service nginx stop >/dev/null 2>&1 || true
  command -v nginx >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
}

build() {
  log "building into $BUILD"
  # Configure every time: it is quick, and picks up bench/ in a build folder
  # configured before bench/ existed.
  cmake -S "$ROOT" -B "$BUILD" -G "Unix Makefiles" >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target issue6392 docroot bench_load bench_memory >/dev/null
}

# --- CPU split --------------------------------------------------------------

NPROC="$(nproc)"
if [ "$NPROC" -ge 4 ] && command -v taskset >/dev/null 2>&1; then
  SERVER_CORES=$((NPROC / 2))
  SERVER_CPUS="0-$((SERVER_CORES - 1))"
  CLIENT_CPUS="$SERVER_CORES-$((NPROC - 1))"
  CLIENT_THREADS=$((NPROC - SERVER_CORES))
  ON_SERVER_CPUS=(taskset -c "$SERVER_CPUS")
  ON_CLIENT_CPUS=(taskset -c "$CLIENT_CPUS")
  SPLIT="servers on CPUs $SERVER_CPUS, client on CPUs $CLIENT_CPUS"
else
  SERVER_CORES="$NPROC"
  CLIENT_THREADS="$NPROC"
  ON_SERVER_CPUS=()
  ON_CLIENT_CPUS=()
  SPLIT="servers and client share all CPUs"
fi

# --- processes --------------------------------------------------------------

WORK="$(mktemp -d /tmp/bench.XXXXXX)"
SERVER_PID=""
NGINX_PID=""

stop_pid() {  # pid, signal: waits up to 60 s for the process to end
  local pid="$1" signal="$2" i
  [ -n "$pid" ] || return 0
  kill "-$signal" "$pid" 2>/dev/null || return 0
  for i in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  log "process $pid did not stop; killing it"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_pid "$SERVER_PID" INT
  stop_pid "$NGINX_PID" QUIT
  rm -rf "$WORK"
}
trap cleanup EXIT

# Without a max-sessions argument the server's default cap holds.
write_server_config() {  # file, session timeout in seconds[, max request KiB[, max sessions]]
  local cap=""
  [ -z "${4:-}" ] || cap="<max-sessions>$4</max-sessions>"
  cat >"$1" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<server>
  <application-settings location="*">
    <session-management>
      <timeout>$2</timeout>
      <reload-is-new-session>true</reload-is-new-session>
      $cap
    </session-management>
    <num-threads>$SERVER_CORES</num-threads>
    <max-request-size>${3:-128}</max-request-size>
    <progressive-bootstrap>false</progressive-bootstrap>
    <debug>false</debug>
  </application-settings>
</server>
EOF
}

SERVER_PORT=""
# Starts our server on a free loopback port (it reports the one it got).
start_server() {  # config file, log name; runs $SERVER_BINARY
  local config="$1" logfile="$WORK/$2" i
  # From the build folder: the server reads ../Resources/template*.xml.
  (cd "$BUILD" && exec "${ON_SERVER_CPUS[@]}" "$SERVER_BINARY" --docroot docroot \
    --http-address 127.0.0.1 --http-port 0 --config "$config" \
    --accesslog "$WORK/access.log" 2>"$logfile") &
  SERVER_PID=$!
  for i in $(seq 100); do
    SERVER_PORT="$(sed -n 's|.*WServer/wthttp: started server: http://127.0.0.1:\([0-9]*\).*|\1|p' "$logfile" | head -n1)"
    [ -n "$SERVER_PORT" ] && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$logfile" >&2; die "our server did not start"; }
    sleep 0.1
  done
  die "our server did not report its port"
}

stop_server() {
  stop_pid "$SERVER_PID" INT
  SERVER_PID=""
}

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

NGINX_PORT=""
start_nginx() {
  local dir="$WORK/nginx" www="$WORK/www" i
  mkdir -p "$dir/tmp" "$www/Resources"
  for i in $(seq 50); do
    NGINX_PORT=$((20000 + RANDOM % 20000))
    port_is_free "$NGINX_PORT" && break
  done

  # The same two responses a session start gets from our server.
  curl -sS --fail "http://127.0.0.1:$SERVER_PORT/" -o "$www/bootstrap.html"
  local id
  id="$(grep -o 'wtd=[0-9a-f]\{32,\}' "$www/bootstrap.html" | head -n1 | cut -d= -f2)"
  [ -n "$id" ] || die "no session id in our bootstrap page"
  curl -sS --fail "http://127.0.0.1:$SERVER_PORT/?wtd=$id&request=script" -o "$www/script.json"
  grep -q '<select id=' "$www/script.json" || die "our script reply has no combo box"
  cp "$BUILD/docroot$STATIC_PATH" "$www$STATIC_PATH"
  gzip -6 -n -k "$www$STATIC_PATH"  # our server's level (zlib's default)

  cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes $SERVER_CORES;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 8192; }
http {
  types { text/html html; application/json json; application/javascript js; }
  default_type application/octet-stream;
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 120s;
  keepalive_requests 100000000;
  # GET / is the bootstrap page, GET /?...&request=script the script reply.
  map \$arg_request \$app_response { default /bootstrap.html; script /script.json; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $www;
    location = / {
      add_header Cache-Control no-store;
      try_files \$app_response =404;
    }
    location /Resources/ { gzip_static on; }
  }
}
EOF
  # nginx runs as an ordinary user: never as root, even when we are.
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$WORK" "$www" "$www/Resources"
    chmod 644 "$www"/*.* "$www/Resources"/*
    chown -R nobody:nogroup "$dir"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  "${ON_SERVER_CPUS[@]}" "${as_user[@]}" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  NGINX_PID=$!
  for i in $(seq 100); do
    port_is_free "$NGINX_PORT" || return 0
    kill -0 "$NGINX_PID" 2>/dev/null || { cat "$dir/error.log" >&2; die "nginx did not start"; }
    sleep 0.1
  done
  die "nginx did not open port $NGINX_PORT"
}

# --- measurements -----------------------------------------------------------

ERRORS=0
# Runs the driver on the client CPUs; prints its report to stderr and leaves
# the RESULT line's fields in the variable named by the first argument.
drive() {
  local into="$1"; shift
  local out result
  out="$("${ON_CLIENT_CPUS[@]}" "$BUILD/bench/bench_load" --threads "$CLIENT_THREADS" "$@")"
  grep -v '^RESULT ' <<<"$out" | sed 's/^/    /' >&2
  result="$(grep '^RESULT ' <<<"$out" | tail -n1)"
  ERRORS=$((ERRORS + $(field "$result" errors)))
  printf -v "$into" '%s' "$result"
}

field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<" $1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
round() { awk -v v="$1" 'BEGIN { if (v == "" || v == "-") print "-"; else printf "%.0f", v }'; }
verdict() { awk -v v="$1" -v op="$2" -v g="$3" 'BEGIN {
  if (v == "" || v == "-") { print "-"; exit }
  ok = (op == ">=") ? (v >= g) : (op == "<") ? (v < g) : (v <= g); print ok ? "met" : "MISSED" }'; }

ensure_nginx
build
AFTER_BINARY="$(realpath "${BENCH_SERVER_BINARY:-$BUILD/app/issue6392}")"
LABELS=(after)
declare -A BINARY=([after]="$AFTER_BINARY")
if [ -n "${BENCH_BEFORE_BINARY:-}" ]; then
  LABELS=(before after)
  BINARY[before]="$(realpath "$BENCH_BEFORE_BINARY")"
fi
log "$NPROC cores; $SPLIT; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for label in "${LABELS[@]}"; do log "$label: ${BINARY[$label]}"; done

declare -A FIG  # "<label> <figure>" -> value
NGINX_STATIC=() NGINX_STATIC_MB=() NGINX_START=()

measure_load() {  # label: static files, switches and session starts, with nginx alternating
  local label="$1" run
  local static=() static_mb=() start=()
  write_server_config "$WORK/load.xml" 30
  start_server "$WORK/load.xml" "server-load-$label.log"
  [ -n "$NGINX_PID" ] || start_nginx
  log "$label on port $SERVER_PORT (pid $SERVER_PID), nginx on port $NGINX_PORT (pid $NGINX_PID)"

  # Ours and nginx's runs alternate, so that whatever else the machine does
  # weighs on both; each figure is the median of the runs. The session start
  # runs come last: the sessions they leave behind (until the timeout) must
  # not weigh on the other figures.
  log "static: GET $STATIC_PATH with gzip, $CONCURRENCY concurrent, $STATIC_REQUESTS requests, $REPEAT runs each"
  drive RESULT --port "$SERVER_PORT" -c "$CONCURRENCY" --static "$STATIC_PATH" -r "$((STATIC_REQUESTS / 10 + 1))"
  drive RESULT --port "$NGINX_PORT" -c "$CONCURRENCY" --static "$STATIC_PATH" -r "$((STATIC_REQUESTS / 10 + 1))"
  for run in $(seq "$REPEAT"); do
    drive RESULT --port "$SERVER_PORT" -c "$CONCURRENCY" --static "$STATIC_PATH" -r "$STATIC_REQUESTS"
    static+=("$(field "$RESULT" request_rate)") static_mb+=("$(field "$RESULT" mb_per_s)")
    drive RESULT --port "$NGINX_PORT" -c "$CONCURRENCY" --static "$STATIC_PATH" -r "$STATIC_REQUESTS"
    NGINX_STATIC+=("$(field "$RESULT" request_rate)") NGINX_STATIC_MB+=("$(field "$RESULT" mb_per_s)")
  done

  log "locale switches: $SWITCH_CONCURRENCY concurrent sessions, $SWITCHES switches each, back to back"
  drive SWITCH --port "$SERVER_PORT" -c "$SWITCH_CONCURRENCY" -n "$SWITCH_SESSIONS" -s "$SWITCHES"
  log "locale switches: $SWITCH_CONCURRENCY sessions, 50 switches each, ${PACED_PAUSE_MS} ms apart"
  drive PACED --port "$SERVER_PORT" -c "$SWITCH_CONCURRENCY" -n "$SWITCH_CONCURRENCY" -s 50 \
    --pause-ms "$PACED_PAUSE_MS"

  local warmup=$((SESSIONS / 10 + 1))
  log "session start: bootstrap + script, $CONCURRENCY concurrent, $SESSIONS sessions, $REPEAT runs each"
  drive RESULT --port "$SERVER_PORT" -c "$CONCURRENCY" -n "$warmup" -s 0 --no-unload
  drive RESULT --port "$NGINX_PORT" -c "$CONCURRENCY" -n "$warmup" -s 0 --no-unload
  for run in $(seq "$REPEAT"); do
    drive RESULT --port "$SERVER_PORT" -c "$CONCURRENCY" -n "$SESSIONS" -s 0 --no-unload
    start+=("$(field "$RESULT" start_rate)")
    drive RESULT --port "$NGINX_PORT" -c "$CONCURRENCY" -n "$SESSIONS" -s 0 --no-unload
    NGINX_START+=("$(field "$RESULT" start_rate)")
  done
  stop_server
  FIG["$label static"]="$(median "${static[@]}")"
  FIG["$label static_mb"]="$(median "${static_mb[@]}")"
  FIG["$label start"]="$(median "${start[@]}")"
  FIG["$label switch"]="$(field "$SWITCH" switch_p50_us) / $(field "$SWITCH" switch_p99_us)"
  FIG["$label switch_p99"]="$(field "$SWITCH" switch_p99_us)"
  FIG["$label paced"]="$(field "$PACED" switch_p50_us) / $(field "$PACED" switch_p99_us)"
}

measure_busy() {  # label: a static file while sessions are loaded with large updates
  local label="$1" sessions
  # Room for an update of BUSY_EVENTS changes (about 20 bytes each).
  write_server_config "$WORK/busy.xml" 30 $(((BUSY_EVENTS * 20) / 1024 + 64))
  for sessions in 1 "$BUSY_CONNECTIONS"; do
    start_server "$WORK/busy.xml" "server-busy-$label-$sessions.log"
    log "$label busy: GET $STATIC_PATH while $BUSY_CONNECTIONS connections load $sessions session(s) with updates of $BUSY_EVENTS changes"
    drive BUSY --port "$SERVER_PORT" --static "$STATIC_PATH" --busy-sessions "$sessions" \
      --busy-connections "$BUSY_CONNECTIONS" --busy-events "$BUSY_EVENTS" --busy-ms "$BUSY_MS" \
      --timeout-ms 120000
    FIG["$label busy$sessions"]="$(field "$BUSY" static_p50_us) / $(field "$BUSY" static_p99_us)"
    FIG["$label busy${sessions}_p50"]="$(field "$BUSY" static_p50_us)"
    stop_server
  done
}

measure_idle() {  # label: new sessions while the server holds many idle ones, until they expire
  local label="$1"
  # Room for the idle sessions and the probing ones (each unloaded at once).
  write_server_config "$WORK/idle.xml" "$IDLE_TIMEOUT" 128 "$((IDLE_SESSIONS + 10000))"
  start_server "$WORK/idle.xml" "server-idle-$label.log"
  log "$label idle: $IDLE_SESSIONS idle sessions, bootstrap + script each (timeout $IDLE_TIMEOUT s), then new sessions one at a time until $((IDLE_TIMEOUT + 10)) s after the last idle one started"
  drive IDLE --port "$SERVER_PORT" -c "$CONCURRENCY" --idle-sessions "$IDLE_SESSIONS" \
    --probe-until-ms "$(((IDLE_TIMEOUT + 10) * 1000))" --timeout-ms 60000
  FIG["$label idle"]="$(field "$IDLE" probe_p99_us) / $(field "$IDLE" probe_max_us)"
  FIG["$label idle_max"]="$(field "$IDLE" probe_max_us)"
  stop_server
}

# Runs bench_memory with the given options against a fresh server with that
# session timeout; its output is left in MEMORY_OUT, its progress shown.
probe_memory() {  # session timeout, name, bench_memory options...
  local timeout="$1" name="$2"
  shift 2
  write_server_config "$WORK/$name.xml" "$timeout"
  start_server "$WORK/$name.xml" "server-$name.log"
  MEMORY_OUT="$("${ON_CLIENT_CPUS[@]}" "$BUILD/bench/bench_memory" --port "$SERVER_PORT" --pid "$SERVER_PID" \
    --threads "$CLIENT_THREADS" "$@")" || true
  grep -v '^RESULT ' <<<"$MEMORY_OUT" | sed 's/^/    /' >&2
  stop_server
}

measure_memory() {  # label
  local label="$1"
  log "$label memory: idle sessions in steps $MEMORY_STEPS (fresh server)"
  probe_memory 3600 "memory-$label" --steps "$MEMORY_STEPS"
  local step
  IFS=',' read -r -a STEPS <<<"$MEMORY_STEPS"
  for step in "${STEPS[@]}"; do
    FIG["$label memory$step"]="$(grep "^RESULT mode=memory sessions=$step " <<<"$MEMORY_OUT" |
      sed -n 's/.* kib_per_session=\([^ ]*\).*/\1/p')"
  done
  MEMORY_ERRORS=$((MEMORY_ERRORS + $(grep '^RESULT mode=memory' <<<"$MEMORY_OUT" |
    sed -n 's/.* errors=\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s + 0 }')))
}

measure_bootstraps() {  # label: resident memory after many bootstrap pages, none followed up
  local label="$1" out
  log "$label bootstraps: $BOOTSTRAPS bootstrap pages (fresh server, timeout 600 s)"
  probe_memory 600 "bootstraps-$label" --bootstraps "$BOOTSTRAPS"
  out="$MEMORY_OUT"
  local rss growth
  rss="$(sed -n 's/^RESULT mode=bootstrap .* rss_kib=\([0-9]*\).*/\1/p' <<<"$out")"
  growth="$(sed -n 's/^RESULT mode=bootstrap .* growth_kib=\([-0-9]*\).*/\1/p' <<<"$out")"
  [ -n "$rss" ] && FIG["$label bootstraps"]="$((rss / 1024)) (+$((growth / 1024)))"
  MEMORY_ERRORS=$((MEMORY_ERRORS + $(sed -n 's/^RESULT mode=bootstrap .* errors=\([0-9]*\).*/\1/p' <<<"$out" |
    awk '{ s += $1 } END { print s + 0 }')))
}

MEMORY_ERRORS=0
for label in "${LABELS[@]}"; do
  SERVER_BINARY="${BINARY[$label]}"
  measure_load "$label"
done
stop_pid "$NGINX_PID" QUIT
NGINX_PID=""
for label in "${LABELS[@]}"; do
  SERVER_BINARY="${BINARY[$label]}"
  measure_busy "$label"
  measure_idle "$label"
  measure_memory "$label"
  measure_bootstraps "$label"
done
LOAD_AFTER="$(cut -d' ' -f1-3 /proc/loadavg)"

# --- the table --------------------------------------------------------------

NGINX_START_RATE="$(median "${NGINX_START[@]}")"
NGINX_STATIC_RATE="$(median "${NGINX_STATIC[@]}")"
NGINX_MB="$(median "${NGINX_STATIC_MB[@]}")"
START_RATIO="$(ratio "${FIG[after start]}" "$NGINX_START_RATE")"
STATIC_RATIO="$(ratio "${FIG[after static]}" "$NGINX_STATIC_RATE")"
fig() { local v="${FIG[$1 $2]:-}"; echo "${v:--}"; }

row() { printf '| %-62s | %17s | %17s | %9s | %5s | %-15s | %-6s |\n' "$@"; }

echo
echo "Benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'): $NPROC cores, $SPLIT"
echo "our server: num-threads $SERVER_CORES; nginx $(nginx -v 2>&1 | sed 's|.*nginx/||'): $SERVER_CORES workers;" \
  "medians of $REPEAT runs; load average at the end: $LOAD_AFTER"
for label in "${LABELS[@]}"; do echo "$label: ${BINARY[$label]}"; done
echo "ratio and result: 'after' against nginx or the goal"
echo
row "figure" "before" "after" "nginx" "ratio" "goal" "result"
row "$(printf '%062d' 0 | tr 0 -)" "-----------------" "-----------------" "---------" "-----" "---------------" "------"
row "session starts/s (bootstrap + script), $CONCURRENCY concurrent" \
  "$(round "$(fig before start)")" "$(round "$(fig after start)")" "$(round "$NGINX_START_RATE")" \
  "$START_RATIO" ">= 0.6 x nginx" "$(verdict "$START_RATIO" ">=" 0.6)"
row "static jquery-ui.js gzip, requests/s, $CONCURRENCY concurrent" \
  "$(round "$(fig before static)")" "$(round "$(fig after static)")" "$(round "$NGINX_STATIC_RATE")" \
  "$STATIC_RATIO" ">= 0.9 x nginx" "$(verdict "$STATIC_RATIO" ">=" 0.9)"
row "static jquery-ui.js gzip, MB/s of body" \
  "$(round "$(fig before static_mb)")" "$(round "$(fig after static_mb)")" "$(round "$NGINX_MB")" \
  "$(ratio "$(fig after static_mb)" "$NGINX_MB")" "" ""
row "switch round trip p50 / p99, us, $SWITCH_CONCURRENCY sessions back to back" \
  "$(fig before switch)" "$(fig after switch)" "" "" "p99 < 2000 us" \
  "$(verdict "$(fig after switch_p99)" "<" 2000)"
row "switch round trip p50 / p99, us, $SWITCH_CONCURRENCY sessions ${PACED_PAUSE_MS} ms apart" \
  "$(fig before paced)" "$(fig after paced)" "" "" "(for reference)" ""
row "static p50 / p99, us, while $BUSY_CONNECTIONS conns load 1 session" \
  "$(fig before busy1)" "$(fig after busy1)" "" "" "p50 <= 5000 us" \
  "$(verdict "$(fig after busy1_p50)" "<=" 5000)"
row "static p50 / p99, us, while $BUSY_CONNECTIONS conns load $BUSY_CONNECTIONS sessions" \
  "$(fig before "busy$BUSY_CONNECTIONS")" "$(fig after "busy$BUSY_CONNECTIONS")" "" "" "p50 <= 15000 us" \
  "$(verdict "$(fig after "busy${BUSY_CONNECTIONS}_p50")" "<=" 15000)"
row "new session p99 / max, us, while $IDLE_SESSIONS idle sessions expire" \
  "$(fig before idle)" "$(fig after idle)" "" "" "max <= 5000 us" \
  "$(verdict "$(fig after idle_max)" "<=" 5000)"
IFS=',' read -r -a STEPS <<<"$MEMORY_STEPS"
for step in "${STEPS[@]}"; do
  goal="" result=""
  if [ "$step" = 10000 ]; then goal="<= 16 KiB"; result="$(verdict "$(fig after "memory$step")" "<=" 16)"; fi
  row "resident KiB per idle session, $step sessions" \
    "$(fig before "memory$step")" "$(fig after "memory$step")" "" "" "$goal" "$result"
done
row "resident MiB (growth) after $BOOTSTRAPS bootstrap requests" \
  "$(fig before bootstraps)" "$(fig after bootstraps)" "" "" "" ""
echo
echo "errors: $ERRORS in the load runs, $MEMORY_ERRORS in the memory probe"
