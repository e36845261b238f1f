#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone, and apt is not touched at all
# when nothing is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config git lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libtbb-dev libgmp-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  liblmdb-dev
  libsecp256k1-dev libssl-dev
  libsodium-dev
  libxxhash-dev
  re2c bison
  zsh fish
  libicu-dev
  libboost1.81-all-dev
  redis-server libhiredis-dev libssl-dev openssl
  libcli11-dev
  libcurl4-openssl-dev curl
  python3-cassandra
  postgresql libpq-dev
  libtomlplusplus-dev
  nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The tests' Node.js clients and stand-in servers, pinned by the checked-in lock file.
install_test_tools() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/test-tools"
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error
  fi
}

# Debian splits npm from nodejs; other builds of nodejs carry it and conflict with that package.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  install_test_tools
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_test_tools
