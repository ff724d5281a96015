#!/usr/bin/env bash
# Builds, then runs every test: the C++ suites through ctest, then the Node
# suites (node:test) that drive the real server over HTTP and in Chromium.
# Both parts always run; the exit status is non-zero if either failed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Same folder choice as build.sh, so SANITIZE=... tests what it just built.
if [ -z "${BUILD_DIR:-}" ]; then
  case "${SANITIZE:-}" in
    "") BUILD_DIR=build ;;
    *thread*) BUILD_DIR=build-tsan ;;
    *) BUILD_DIR=build-asan ;;
  esac
fi
export BUILD_DIR

bash scripts/build.sh

status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" || status=$?

# Files are listed explicitly: node versions disagree on what a folder argument means.
mapfile -t node_suites < <(find test/http test/e2e -type f -name '*.test.mjs' 2>/dev/null | sort)
if [ "${#node_suites[@]}" -eq 0 ]; then
  echo "test.sh: no *.test.mjs in test/http or test/e2e yet; skipping the Node tests"
else
  APP_BINARY="$BUILD_DIR/app/issue6392" node --test "${node_suites[@]}" || status=$?
fi

exit "$status"
