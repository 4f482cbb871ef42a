#!/usr/bin/env bash
# Installs what this machine lacks to build and test the system (Debian packages only, only the
# missing ones), then configures and builds the given preset (default: debug).
set -euo pipefail
preset="${1:-debug}"
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang clang-format libclang-rt-dev libgtest-dev libgmock-dev googletest libbenchmark-dev dmidecode cpuid libcpp-httplib-dev libpugixml-dev libssl-dev sblim-wbemcli wrk python3 hyperfine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev mingw-w64-tools wine wine64)
missing=()
# The Debian package's build and checks (tools/package-tests.sh).
packages+=(dpkg-dev debhelper fakeroot lintian systemd man-db)
# The metrics tests scrape with a real Prometheus and check with promtool.
packages+=(prometheus)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
