#!/usr/bin/env bash
# Builds the libFuzzer targets (test/fuzz) with clang into build-fuzz/ and runs
# each for FUZZ_SECONDS (30 by default), starting from its seeds in
# test/fuzz/corpus/<target>/ and its dictionary test/fuzz/<target>.dict.
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh             every target, 10 minutes each
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh fuzz_template   one target
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/, so the
# next run goes on from there; the committed seeds are never written to.
# A crash is saved as build-fuzz/crashes/<target>/crash-<sha1> (or leak-,
# timeout-, oom-); replay it with
#   build-fuzz/test/fuzz/<target> build-fuzz/crashes/<target>/crash-<sha1>
# Every target runs; the exit status is non-zero if any of them found something.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
BUILD_DIR=build-fuzz
TARGETS=(fuzz_template fuzz_accept_language fuzz_message_file fuzz_update_request)
if [ "$#" -gt 0 ]; then
  TARGETS=("$@")
fi

log() { echo "fuzz.sh: $*"; }

build_fuzzers() {
  # Only the fuzz targets and the toolkit layers they link are compiled;
  # the rest of the project is configured but not built here.
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZERS=ON -DSANITIZE=
  cmake --build "$BUILD_DIR" --target "${TARGETS[@]}" -j"$(nproc)"
}

# Runs one target; prints its outcome and returns non-zero on a finding.
run_fuzzer() {
  local target="$1"
  local binary="$BUILD_DIR/test/fuzz/$target"
  local seeds="test/fuzz/corpus/$target"
  local corpus="$BUILD_DIR/corpus/$target"
  local crashes="$BUILD_DIR/crashes/$target"
  local output="$BUILD_DIR/$target.log"
  local dict=()
  [ -f "test/fuzz/$target.dict" ] && dict=(-dict="test/fuzz/$target.dict")
  mkdir -p "$corpus" "$crashes"

  log "$target: ${FUZZ_SECONDS} s (output in $output)"
  local status=0
  # halt_on_error: undefined behaviour is a finding, not a note.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ASAN_OPTIONS=detect_leaks=1 \
    "$binary" "$corpus" "$seeds" "${dict[@]}" \
      -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" -print_final_stats=1 \
      >"$output" 2>&1 || status=$?

  grep -E '^#[0-9]+[[:space:]]+DONE' "$output" || true
  if [ "$status" -ne 0 ]; then
    log "$target: FOUND A PROBLEM (exit status $status); the end of its output:"
    tail -n 60 "$output"
    local reproducer
    reproducer="$(sed -n 's/.*Test unit written to //p' "$output" | tail -n 1)"
    log "$target: reproducer: ${reproducer:-(none saved)}"
    return 1
  fi
  return 0
}

main() {
  bash scripts/install-deps.sh
  build_fuzzers

  local failed=()
  local target
  for target in "${TARGETS[@]}"; do
    run_fuzzer "$target" || failed+=("$target")
  done

  echo
  for target in "${TARGETS[@]}"; do
    if [[ " ${failed[*]} " == *" $target "* ]]; then
      log "FAIL $target (see $BUILD_DIR/crashes/$target/)"
    else
      log "ok   $target (${FUZZ_SECONDS} s)"
    fi
  done
  [ "${#failed[@]}" -eq 0 ]
}

main
