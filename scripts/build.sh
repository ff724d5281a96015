#!/usr/bin/env bash
# Configures and builds everything (server, unit tests, document root).
#   SANITIZE=address,undefined or SANITIZE=thread builds instrumented binaries,
#   by default in build-asan or build-tsan; BUILD_DIR overrides the folder.
#   The folder must sit directly in the project root: the server finds its
#   message files through "../Resources/template" from there.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

SANITIZE="${SANITIZE:-}"
if [ -z "${BUILD_DIR:-}" ]; then
  case "$SANITIZE" in
    "") BUILD_DIR=build ;;
    *thread*) BUILD_DIR=build-tsan ;;
    *) BUILD_DIR=build-asan ;;
  esac
fi

bash scripts/install-deps.sh

# SANITIZE is always passed, so dropping it from the environment also clears
# it from a folder that was configured with it before.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$SANITIZE"
cmake --build "$BUILD_DIR" -j"$(nproc)"
