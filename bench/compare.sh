#!/usr/bin/env bash
# Whole commands side by side on the same input, in one run: `zrwmi --smbios T enum ZR_ProcessorChip`
# against `dmidecode --from-dump T -t 4` on a server table of 8 sockets of 64 cores with 2 threads
# each among the table's other structures, and `zrwmi cpuid-caches` against `lscpu -C`.
# Prints the median of each command and the ratio of each pair (hyperfine when installed, else
# repeated runs timed here).
# usage: bench/compare.sh [BIN_DIR (default build/release/bin)] [RUNS (default 30)]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/release/bin}")"
runs="${2:-30}"
for tool in "$bin/zrwmi" "$bin/zr-mksmbios"; do
  [ -x "$tool" ] || { echo "compare: no $tool (build the release preset first)" >&2; exit 2; }
done
command -v dmidecode >/dev/null || { echo "compare: dmidecode is not installed" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

{
  echo "raw type=0 bytes=01 02 00 f0 03 ff 80 98 8b 3f 01 00 00 00 03 0d 01 02 ff ff strings=\"Zerant\",\"1.2.3\",\"01/02/2025\""
  echo "raw type=1 bytes=01 02 03 04 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 06 05 06 strings=\"Zerant\",\"Server 9000\",\"1.0\",\"SN0001\",\"SKU\",\"Family\""
  echo "raw type=2 bytes=01 02 03 04 05 09 06 00 0c 0a 00 strings=\"Zerant\",\"Board\",\"1.0\",\"BSN\",\"Asset\",\"Location\""
  echo "raw type=3 bytes=01 17 02 03 04 03 03 03 02 00 00 00 00 02 00 00 00 strings=\"Zerant\",\"1.0\",\"CSN\",\"Asset\""
  for s in 1 2 3 4 5 6 7 8; do
    echo "processor designation=\"CPU$s\" family=0xB3 manufacturer=\"Intel\" signature=0x806F8 ext=100 max=4000 speed=2100 populated=yes status=1 upgrade=0x3E part=\"Xeon Platinum\" cores=64 enabled=64 threads=128 length=0x30"
    echo "oem chip=$s flags=$([ "$s" = 1 ] && echo 1 || echo 0) slot=$s socket=0xFF"
    for level in 1 2 3; do
      echo "raw type=7 bytes=01 80 01 00 10 00 10 20 00 20 00 00 05 05 07 00 00 10 00 00 00 10 00 strings=\"L$level-Cache\""
    done
  done
  for slot in 1 2 3 4 5 6 7 8; do echo "raw type=9 bytes=01 b6 0d 03 04 00 00 0c 01 00 00 00 00 strings=\"PCIe Slot $slot\""; done
  echo "raw type=16 bytes=03 03 03 00 00 00 20 fe ff 20 00"
  for d in $(seq 1 32); do
    echo "raw type=17 bytes=00 10 fe ff 48 00 40 00 00 40 09 01 02 1a 80 00 80 0c 03 04 05 06 02 00 00 00 00 00 00 00 00 00 00 00 00 00 strings=\"DIMM$d\",\"Bank\",\"Zerant\",\"SN\",\"Asset\",\"Part\""
  done
  echo "end"
} | sed -E ':a; s/(bytes=[0-9a-f]+) ([0-9a-f]{2})/\1\2/; ta' >"$work/server.txt"
"$bin/zr-mksmbios" "$work/server.txt" "$work/server.dumpbin" --format dumpbin >/dev/null
table="$work/server.dumpbin"
root="$work/root"
mkdir -p "$root"
# First use of a root compiles the schema and registers the provider: not part of what is timed.
"$bin/zrwmi" --root "$root" --smbios "$table" enum ZR_ProcessorChip >/dev/null
[ "$(dmidecode --from-dump "$table" -t 4 | grep -c '^Processor Information')" = 8 ] ||
  { echo "compare: dmidecode does not read the table" >&2; exit 1; }

pairs=(
  "$bin/zrwmi --root $root --smbios $table enum ZR_ProcessorChip" "dmidecode --from-dump $table -t 4"
  "$bin/zrwmi --root $root cpuid-caches" "lscpu -C"
)

median_ms() {  # COMMAND: the median wall time of RUNS runs, in milliseconds
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/h.json" "$1" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$work/h.json"
  else
    for _ in 1 2 3; do $1 >/dev/null 2>&1; done
    for _ in $(seq "$runs"); do
      start=$(date +%s%N); $1 >/dev/null 2>&1; end=$(date +%s%N)
      echo $(( (end - start) / 1000 ))
    done | sort -n | awk '{a[NR]=$1} END {m = NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2; printf "%.2f\n", m/1000}'
  fi
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs; $(command -v hyperfine >/dev/null && echo hyperfine || echo "timed runs"), $runs runs each"
printf '%-70s %12s\n' "command" "median ms"
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  ours="${pairs[i]}"
  peer="${pairs[i+1]}"
  a=$(median_ms "$ours")
  b=$(median_ms "$peer")
  printf '%-70s %12s\n' "${ours//$work/T}" "$a" "${peer//$work/T}" "$b"
  python3 -c 'import sys; print("ratio: %.2fx" % (float(sys.argv[1]) / float(sys.argv[2])))' "$a" "$b"
done
