#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Re-runs are cheap: apt is not touched while every package is present, and
# npm only runs when test/node_modules is missing or older than the lock file.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  build-essential cmake pkg-config
  libboost-dev libboost-program-options-dev libpugixml-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev
  libre2-dev  # linear-time User-Agent pattern matching
  libjs-jquery libjs-jquery-ui
  chromium openssl curl ca-certificates
  clang libclang-rt-14-dev  # libFuzzer and its sanitizer runtimes, for scripts/fuzz.sh
)
# Debian 12 ships node 18; playwright-core asks for 20 but the machines come with it.
NODE_MIN_MAJOR=18
NODE_PREFERRED_MAJOR=20

log() { echo "install-deps: $*"; }
die() { echo "install-deps: error: $*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "root rights are needed to run: $*"
  fi
}

is_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# Another apt run (unattended upgrades, a colleague's install) may hold the
# dpkg lock for a while: wait on it and retry rather than fail the build.
apt_get() {
  local attempt
  for attempt in 1 2 3 4 5 6; do
    if as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=120 "$@"; then
      return 0
    fi
    log "apt-get $1 failed (attempt $attempt); retrying in 10 s"
    sleep 10
  done
  die "apt-get $* kept failing"
}

install_apt_packages() {
  local wanted=("${APT_PACKAGES[@]}")
  if ! command -v node >/dev/null 2>&1; then
    wanted+=(nodejs npm)
  fi

  local missing=() pkg
  for pkg in "${wanted[@]}"; do
    is_installed "$pkg" || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    log "all Debian packages present"
    return 0
  fi

  log "installing: ${missing[*]}"
  apt_get update
  apt_get install -y "${missing[@]}"
}

check_node_version() {
  command -v node >/dev/null 2>&1 || die "node is still missing after the install"
  command -v npm >/dev/null 2>&1 || die "npm is missing (node is $(command -v node))"
  local major
  major="$(node -p 'process.versions.node.split(".")[0]')"
  if [ "$major" -lt "$NODE_MIN_MAJOR" ]; then
    die "node $(node --version) is too old; version $NODE_MIN_MAJOR or newer is needed"
  fi
  if [ "$major" -lt "$NODE_PREFERRED_MAJOR" ]; then
    log "warning: node $(node --version) is older than $NODE_PREFERRED_MAJOR, which playwright-core asks for"
  fi
}

install_node_modules() {
  local dir="$ROOT/test"
  [ -f "$dir/package.json" ] || { log "no test/package.json; skipping npm"; return 0; }

  # npm rewrites node_modules/.package-lock.json on every install, so it is
  # older than the manifests exactly when they changed since the last one.
  local stamp="$dir/node_modules/.package-lock.json"
  if [ -d "$dir/node_modules" ] \
      && [ ! "$dir/package.json" -nt "$stamp" ] \
      && { [ ! -f "$dir/package-lock.json" ] || [ ! "$dir/package-lock.json" -nt "$stamp" ]; }; then
    log "test/node_modules up to date"
    return 0
  fi

  # The tests drive Debian's chromium: never fetch a browser build.
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
  if [ -f "$dir/package-lock.json" ]; then
    log "npm ci in test/"
    (cd "$dir" && npm ci --no-audit --no-fund)
  else
    log "npm install in test/ (no lock file yet)"
    (cd "$dir" && npm install --no-audit --no-fund)
  fi
}

install_apt_packages
check_node_version
install_node_modules
