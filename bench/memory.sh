#!/usr/bin/env bash
# Peak resident memory of `zrwmi enum ZR_HardwareThread` as a whole process, and of `zrwmi serve`
# under load, on tables of 8 sockets of 64 cores with 2 threads each (1024 hardware threads) and
# 32 such sockets (4096). For serve: the resident size when it has answered its first request, its
# peak, and its size sampled each second while wrk drives EnumerateInstances of ZR_HardwareThread
# (bench/cimxml_load.lua) for SECONDS, so that growth over the run shows (a 10-minute run:
# bench/memory.sh build/release/bin 600).
# usage: bench/memory.sh [BIN_DIR (default build/release/bin)] [SECONDS (default 30)] [CLIENTS (default 16)]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/release/bin}")"
seconds="${2:-30}"
clients="${3:-16}"
here="$(pwd)/bench"
for tool in "$bin/zrwmi" "$bin/zr-mksmbios"; do
  [ -x "$tool" ] || { echo "memory: no $tool (build the release preset first)" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "memory: wrk is not installed" >&2; exit 2; }
work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

table() {  # SOCKETS FILE
  {
    for s in $(seq "$1"); do
      echo "processor designation=\"CPU$s\" family=0xB3 manufacturer=\"Intel\" signature=0x806F8 ext=100 max=4000 speed=2100 populated=yes status=1 upgrade=0x3E part=\"Xeon\" cores=64 enabled=64 threads=128 length=0x30"
      echo "oem chip=$s flags=$([ "$s" = 1 ] && echo 1 || echo 0) slot=$s socket=0xFF"
    done
    echo "end"
  } >"$work/t.txt"
  "$bin/zr-mksmbios" "$work/t.txt" "$2" >/dev/null
}

echo "machine: $(nproc) CPUs; serve load: $clients clients for $seconds s per size"
for sockets in ${MEMORY_SOCKETS:-8 32}; do
  threads=$((sockets * 128))
  root="$work/root-$sockets"
  file="$work/table-$sockets.raw"
  table "$sockets" "$file"
  mkdir -p "$root"
  "$bin/zrwmi" --root "$root" --smbios "$file" classes >/dev/null  # first use of the root
  count=$("$bin/zrwmi" --root "$root" --smbios "$file" enum ZR_HardwareThread | grep -c '^instance of')
  peak=$( { /usr/bin/time -f '%M' "$bin/zrwmi" --root "$root" --smbios "$file" enum ZR_HardwareThread >/dev/null; } 2>&1 | tail -1)
  echo "$threads threads ($count instances): enum ZR_HardwareThread peak RSS $((peak / 1024)) MiB"

  echo "bench-pass" | "$bin/zrwmi" --root "$root" serve --add-user bench >/dev/null
  "$bin/zrwmi" --root "$root" --smbios "$file" serve --listen 127.0.0.1:0 --threads "$(nproc)" >"$work/serve.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q cimom "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
  port="$(sed -n 's/.*:\([0-9]*\)\/cimom/\1/p' "$work/serve.out")"
  export CIMXML_AUTH="$(printf 'bench:bench-pass' | base64)"
  wrk -t 1 -c 1 -d 2s --timeout 60s -s "$here/cimxml_load.lua" "http://127.0.0.1:$port" >/dev/null
  first=$(rss_kb "$server")
  samples=()
  wrk -t "$(( clients < 8 ? clients : 8 ))" -c "$clients" -d "${seconds}s" --timeout 60s -s "$here/cimxml_load.lua" \
    "http://127.0.0.1:$port" >"$work/wrk.out" &
  load=$!
  while kill -0 "$load" 2>/dev/null; do samples+=("$(rss_kb "$server")"); sleep 1; done
  wait "$load"
  last=$(rss_kb "$server")
  echo "  serve: RSS after the first answer $((first / 1024)) MiB, peak $(( $(hwm_kb "$server") / 1024 )) MiB, after the run $((last / 1024)) MiB"
  n=${#samples[@]}
  if [ "$n" -ge 4 ]; then
    q=$((n / 4))
    early=$(printf '%s\n' "${samples[@]:0:$q}" | sort -n | tail -1)
    late=$(printf '%s\n' "${samples[@]:$((n - q))}" | sort -n | tail -1)
    echo "  serve: largest RSS in the first quarter of the run $((early / 1024)) MiB, in the last quarter $((late / 1024)) MiB"
  fi
  sed 's/^/  wrk: /' "$work/wrk.out" | tail -2
  kill -TERM "$server"; wait "$server" 2>/dev/null || true; server=""
done
