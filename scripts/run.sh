#!/usr/bin/env bash
# Builds, then serves the application on http://127.0.0.1:8080 until Ctrl-C.
# Extra arguments go to the server (try --help).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

if [ -z "${BUILD_DIR:-}" ]; then
  case "${SANITIZE:-}" in
    "") BUILD_DIR=build ;;
    *thread*) BUILD_DIR=build-tsan ;;
    *) BUILD_DIR=build-asan ;;
  esac
fi
export BUILD_DIR

bash scripts/build.sh

echo "Serving on http://127.0.0.1:8080"
# From inside the build folder "../Resources/template" names the project's
# message files, and docroot holds only the two page scripts.
cd "$BUILD_DIR"
exec ./app/issue6392 --docroot docroot --http-address 127.0.0.1 --http-port 8080 \
  --config ../wt_config.xml "$@"
