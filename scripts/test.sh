#!/usr/bin/env bash
# Builds, then runs every test, in phases:
#   main   the normal build: the C++ suites through ctest, then the Node suites
#          (node:test) that drive the real server over HTTP and in Chromium
#   asan   AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer
#          build in build-asan: ctest, then the HTTP Node suites on its server
#   tsan   ThreadSanitizer build in build-tsan: the same
#   fuzz   every libFuzzer target for a short while (scripts/fuzz.sh)
# Every phase runs; the exit status is non-zero if any failed, and the output
# ends with one line per phase. TEST_PHASES="main fuzz" runs only those.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

read -r -a PHASES <<<"${TEST_PHASES:-main asan tsan fuzz}"
FUZZ_SECONDS_IN_TESTS=20

# The main phase uses the same folder choice as build.sh, so SANITIZE=...
# tests what it just built.
if [ -z "${BUILD_DIR:-}" ]; then
  case "${SANITIZE:-}" in
    "") BUILD_DIR=build ;;
    *thread*) BUILD_DIR=build-tsan ;;
    *) BUILD_DIR=build-asan ;;
  esac
fi
MAIN_BUILD_DIR="$BUILD_DIR"

log() { echo "test.sh: $*"; }

# Runs the node:test files found under the given folders against the server
# built in the folder named first.
run_node_suites() {
  local build_dir="$1"
  shift
  local suites
  # Files are listed explicitly: node versions disagree on what a folder argument means.
  mapfile -t suites < <(find "$@" -type f -name '*.test.mjs' 2>/dev/null | sort)
  if [ "${#suites[@]}" -eq 0 ]; then
    log "no *.test.mjs in $*; skipping the Node tests"
    return 0
  fi
  BUILD_DIR="$build_dir" APP_BINARY="$build_dir/app/issue6392" node --test "${suites[@]}"
}

phase_main() {
  local status=0
  BUILD_DIR="$MAIN_BUILD_DIR" bash scripts/build.sh || { log "the build in $MAIN_BUILD_DIR failed"; return 1; }
  ctest --test-dir "$MAIN_BUILD_DIR" --output-on-failure -j"$(nproc)" || status=1
  run_node_suites "$MAIN_BUILD_DIR" test/http test/e2e || status=1
  return "$status"
}

# Prints every sanitizer report in the folder; fails when there is one.
show_sanitizer_reports() {
  local files=("$1"/*)
  [ -e "${files[0]}" ] || return 0
  local report
  for report in "${files[@]}"; do
    log "sanitizer report $report:"
    cat "$report"
  done
  return 1
}

# Runs ctest and the HTTP Node suites of build_dir with the sanitizer options
# given as NAME=value words. The body is a subshell: the options reach the
# tests and the servers they start, and nothing else.
run_instrumented_tests() (
  local build_dir="$1"
  shift
  # shellcheck disable=SC2163  # the words are NAME=value, not names
  export "$@"
  local status=0
  ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" || status=1
  run_node_suites "$build_dir" test/http || status=1
  return "$status"
)

# Builds instrumented binaries into build_dir and tests them. The options name
# files in the reports folder as the sanitizers' log_path, so a finding in a
# server that a test started fails the phase even when the test does not notice.
run_sanitized() {
  local sanitize="$1" build_dir="$2" reports="$3"
  shift 3
  SANITIZE="$sanitize" BUILD_DIR="$build_dir" bash scripts/build.sh \
    || { log "the build in $build_dir failed"; return 1; }

  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  run_instrumented_tests "$build_dir" "$@" || status=1
  show_sanitizer_reports "$reports" || status=1
  return "$status"
}

phase_asan() {
  local reports="$ROOT/build-asan/sanitizer-reports"
  run_sanitized address,undefined build-asan "$reports" \
    ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
}

phase_tsan() {
  local reports="$ROOT/build-tsan/sanitizer-reports"
  run_sanitized thread build-tsan "$reports" \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
}

phase_fuzz() {
  FUZZ_SECONDS="$FUZZ_SECONDS_IN_TESTS" bash scripts/fuzz.sh
}

describe() {
  case "$1" in
    main) echo "build in $MAIN_BUILD_DIR, ctest, Node suites (test/http, test/e2e)" ;;
    asan) echo "ASan+UBSan build-asan: ctest, Node suites (test/http)" ;;
    tsan) echo "TSan build-tsan: ctest, Node suites (test/http)" ;;
    fuzz) echo "libFuzzer targets, ${FUZZ_SECONDS_IN_TESTS} s each" ;;
  esac
}

main() {
  local summary=() status=0 phase started elapsed outcome
  for phase in "${PHASES[@]}"; do
    if ! declare -F "phase_$phase" >/dev/null; then
      log "unknown phase '$phase' (phases: main asan tsan fuzz)"
      summary+=("FAIL  $phase  (unknown phase)")
      status=1
      continue
    fi
    log "=== phase $phase: $(describe "$phase")"
    started=$SECONDS
    if "phase_$phase"; then outcome=PASS; else outcome=FAIL; status=1; fi
    elapsed=$((SECONDS - started))
    summary+=("$(printf '%s  %-4s  %3dm%02ds  %s' "$outcome" "$phase" \
      $((elapsed / 60)) $((elapsed % 60)) "$(describe "$phase")")")
  done

  echo
  local line
  for line in "${summary[@]}"; do log "$line"; done
  return "$status"
}

main
