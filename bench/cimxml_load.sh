#!/usr/bin/env bash
# Load on the CIM-XML endpoint over loopback: EnumerateInstances of ZR_HardwareThread on a large
# inventory (8 sockets of 64 cores with 2 threads each: 1024 hardware threads), with 1, 8 and 64
# concurrent clients (wrk, Debian package wrk). Usage: bench/cimxml_load.sh BUILD_BIN_DIR [SECONDS]
set -euo pipefail
bin="${1:?usage: cimxml_load.sh BUILD_BIN_DIR [SECONDS]}"
seconds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/large_table.sh"
large_table "$work/large.raw" "$bin"

root="$work/root"
echo "bench-pass" | "$bin/zrwmi" --root "$root" serve --add-user bench >/dev/null
threads="${CIMXML_THREADS:-$(nproc)}"
"$bin/zrwmi" --root "$root" --smbios "$work/large.raw" serve --listen 127.0.0.1:0 --threads "$threads" \
  > "$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q cimom "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/.*:\([0-9]*\)\/cimom/\1/p' "$work/serve.out")"
export CIMXML_AUTH="$(printf 'bench:bench-pass' | base64)"
count="$(wbemcli ein "http://bench:bench-pass@127.0.0.1:$port/root/zrx:ZR_HardwareThread" 2>/dev/null | wc -l || true)"
echo "server: --threads $threads, ZR_HardwareThread instances: $count, $(nproc) CPUs"
for clients in 1 8 64; do
  wrk_threads=$(( clients < 8 ? clients : 8 ))
  echo "clients $clients:"
  wrk -t "$wrk_threads" -c "$clients" -d "${seconds}s" --timeout 30s -s "$here/cimxml_load.lua" \
    "http://127.0.0.1:$port" | tail -2
done
