#!/usr/bin/env bash
# The Windows build under Wine, in a fresh prefix, against the Linux build on the same input:
#   - regsvr32 /s writes every key that the Linux registration writes, with the same values (the
#     library's own path aside), and regsvr32 /u removes every one of them as Linux does;
#   - the module log the DLL writes is UTF-16LE in whole lines, the lines the Linux build writes;
#   - zrwmi.exe, through the system's COM, registry, mutexes and files, answers enum, get and
#     inventory for every class on the sample tables and the real ones as Linux zrwmi does, byte
#     for byte, also with two processes contending for the provider's mutexes.
# Needs the debug build (tools/run-tests.sh builds it) for the Linux side.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

bash tools/bootstrap.sh windows >/dev/null
linux_zrwmi=$source_dir/build/debug/bin/zrwmi
dll=$source_dir/build/windows/bin/ZRWmiProc.dll
[ -x "$linux_zrwmi" ] || { echo "windows-tests: $linux_zrwmi is missing; build the debug preset first" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all DISPLAY="" WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# No Wine command may hang the run.
wine_program=$(command -v wine)
wine() { timeout 120 "$wine_program" "$@"; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# One wineserver for the whole run, so that every wine command after the first starts quickly.
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 300 wine wineboot -i >/dev/null 2>&1 || { echo "windows-tests: wineboot failed" >&2; exit 1; }
drive_c=$WINEPREFIX/drive_c
install_dir='C:\zrwmi'
mkdir -p "$drive_c/zrwmi"
# A name of the operator's choosing: the DLL registers the path it was loaded from.
cp "$dll" "$drive_c/zrwmi/ZRWmiProcRenamed.dll"
windows_dll="$install_dir"'\ZRWmiProcRenamed.dll'

linux_root=$work/linux-root
zr() { "$linux_zrwmi" --root "$linux_root" "$@"; }
# The registry text of one key and everything below it, UTF-8, with the library's path (and the
# folder Linux names the type library's platform and help folder after) written as <library>.
normalise() {
  iconv -f UTF-16LE -t UTF-8 "$1" | tr -d '\r' | sed -e '1s/^\xEF\xBB\xBF//' \
    -e "s#$(printf '%s' "$2" | sed 's/[\\.]/\\&/g')#<library>#g" \
    -e "s#$(printf '%s' "$3" | sed 's/[\\.]/\\&/g')#<folder>#g" \
    -e 's#\\\(linux64\|win64\)\]$#\\<platform>]#' |
    # Wine's type library registration records the library's disk-image flag (8) as well.
    awk '/\\FLAGS\]$/ { print; getline; sub(/^@="[08]"$/, "@=\"<flags>\"") } { print }'
}

# The keys Linux writes: every key directly below HKEY_CLASSES_ROOT of a fresh root, and the keys
# of the module below CLSID, AppID and TypeLib.
zr register >/dev/null
keys=()
while IFS= read -r key; do
  case "$key" in
  'HKEY_CLASSES_ROOT\CLSID' | 'HKEY_CLASSES_ROOT\AppID' | 'HKEY_CLASSES_ROOT\TypeLib')
    while IFS= read -r sub; do [ -n "$sub" ] && keys+=("$sub"); done < <(zr reg query "$key" | tr -d '\r' | grep '^HKEY' | grep -vxF "$key")
    ;;
  HKEY_CLASSES_ROOT\\*) keys+=("$key") ;;
  esac
done < <(zr reg query HKCR | tr -d '\r' | grep '^HKEY' | grep -vx 'HKEY_CLASSES_ROOT')
[ "${#keys[@]}" -ge 18 ] || fail "the Linux registration wrote only ${#keys[@]} keys"

linux_library=$source_dir/build/debug/bin/ZRWmiProc.so
if wine regsvr32 /s "$windows_dll"; then pass "regsvr32 /s"; else fail "regsvr32 /s answered $?"; fi
mismatches=0
for key in "${keys[@]}"; do
  zr reg export "$key" "$work/linux.reg" /y >/dev/null
  # The first reg.exe of a fresh prefix may still be setting the prefix up: one more try.
  if ! wine reg export "$key" "$work/windows.reg" /y >/dev/null 2>&1 &&
    ! { sleep 2; wine reg export "$key" "$work/windows.reg" /y >"$work/reg-export.err" 2>&1; }; then
    fail "regsvr32 did not write $key ($(head -c 300 "$work/reg-export.err"))"
    mismatches=$((mismatches + 1))
    continue
  fi
  if ! diff <(normalise "$work/linux.reg" "$linux_library" "$(dirname "$linux_library")") \
            <(normalise "$work/windows.reg" "$(printf '%s' "$windows_dll" | sed 's/\\/\\\\/g')" \
                        "$(printf '%s' "$install_dir" | sed 's/\\/\\\\/g')") >"$work/diff"; then
    fail "$key differs between Linux (<) and Windows (>):"
    cat "$work/diff" >&2
    mismatches=$((mismatches + 1))
  fi
done
[ "$mismatches" -eq 0 ] && pass "regsvr32 wrote the ${#keys[@]} keys of the Linux registration, value for value"

zr unregister >/dev/null
if wine regsvr32 /s /u "$windows_dll"; then pass "regsvr32 /u"; else fail "regsvr32 /u answered $?"; fi
left=0
for key in "${keys[@]}"; do
  linux_has=no windows_has=no
  zr reg query "$key" >/dev/null 2>&1 && linux_has=yes
  wine reg query "$key" >/dev/null 2>&1 && windows_has=yes
  if [ "$linux_has" != "$windows_has" ]; then
    fail "after unregistration $key is there on Linux: $linux_has, on Windows: $windows_has"
    left=$((left + 1))
  fi
done
for key in 'HKEY_CLASSES_ROOT\CLSID' 'HKEY_CLASSES_ROOT\AppID'; do
  wine reg query "$key" >/dev/null 2>&1 || { fail "unregistration removed $key"; left=$((left + 1)); }
done
[ "$left" -eq 0 ] && pass "regsvr32 /u left what Linux leaves"

# The module log: UTF-16LE, every line whole and ended by CR LF, and (timestamps aside) the lines
# of the Linux module log of the same registration and unregistration.
log_tail=system32/wbem/logs/ZRWBEMServer.log
if [ ! -s "$drive_c/windows/$log_tail" ]; then
  fail "no module log at $drive_c/windows/$log_tail"
elif python3 - "$drive_c/windows/$log_tail" "$linux_root/drive_c/Windows/$log_tail" <<'EOF'; then
import re, sys
def lines(path):
    data = open(path, "rb").read()
    assert len(data) % 2 == 0, f"{path}: an odd number of bytes"
    text = data.decode("utf-16-le")
    assert text.endswith("\r\n"), f"{path}: the last line is cut"
    out = []
    for line in text.split("\r\n")[:-1]:
        m = re.fullmatch(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} (\[\w+\] [^\r\n]+)", line)
        assert m, f"{path}: not a whole log line: {line!r}"
        out.append(m.group(1))
    return out
windows, linux = lines(sys.argv[1]), lines(sys.argv[2])
# zrwmi loads the library more often than regsvr32 does: the same lines, not as many.
assert set(windows) == set(linux), f"Windows log lines {windows} differ from Linux's {linux}"
assert windows == linux[:2] * 2, f"not one load and one unload per regsvr32 call: {windows}"
EOF
  pass "the module log is UTF-16LE in whole lines, the lines Linux writes"
else
  fail "the module log"
fi

# zrwmi.exe, activating the provider that regsvr32 registered through the system's COM, against
# Linux zrwmi on the same tables: enum of every class, inventory, and get of the first and last
# instance of every class, in one shell process per table; outputs and exit codes byte for byte.
wine regsvr32 /s "$windows_dll" || fail "regsvr32 /s (again) answered $?"
zr register >/dev/null
cp "$source_dir/build/windows/bin/zrwmi.exe" "$drive_c/zrwmi/"
cp -r "$source_dir/schema" "$drive_c/zrwmi/schema"
mkdir -p "$drive_c/zrwmi/tables" "$drive_c/zrwmi/cpuid"
wzr() { wine 'C:\zrwmi\zrwmi.exe' --root 'C:\zrwmi\repo' "$@"; }

tables=("$source_dir"/examples/*.raw)
shared_data=$source_dir/../shared/data
if [ -d "$shared_data/smbios" ]; then
  tables+=("$shared_data"/smbios/*.raw "$shared_data"/smbios/*.dumpbin)
else
  echo "windows-tests: $shared_data is absent; only the bundled sample tables" >&2
fi
# The provider's classes: every class of the inventory of the two-socket sample.
mapfile -t classes < <(zr --smbios "$source_dir/examples/two-socket-server.raw" --format json inventory |
  python3 -c 'import json,sys
seen=[]
for line in sys.stdin:
    line=line.strip().rstrip(",")
    if line.startswith("{"):
        c=json.loads(line)["__CLASS"]
        if c not in seen: seen.append(c)
print("\n".join(seen))')
[ "${#classes[@]}" -eq 18 ] || fail "the inventory of the sample names ${#classes[@]} classes, not 18"

# Runs the shell lines of $1 on both sides for the table $2; compares outputs and exit codes.
compare_shell() {
  local lines=$1 table=$2 name
  name=$(basename "$table")
  cp "$table" "$drive_c/zrwmi/tables/$name"
  local linux_rc=0 windows_rc=0
  zr --smbios "$table" --format json shell <"$lines" >"$work/linux.out" 2>"$work/linux.err" || linux_rc=$?
  wzr --smbios 'C:\zrwmi\tables\'"$name" --format json shell <"$lines" >"$work/windows.out" \
    2>"$work/windows.err" || windows_rc=$?
  if [ "$linux_rc" != "$windows_rc" ] || ! cmp -s "$work/linux.out" "$work/windows.out" ||
     ! cmp -s "$work/linux.err" "$work/windows.err"; then
    fail "$name: zrwmi.exe answers otherwise than Linux zrwmi (exit $windows_rc, Linux $linux_rc) to:"
    head -c 2000 "$lines" >&2
    diff "$work/linux.out" "$work/windows.out" | head -20 >&2
    diff "$work/linux.err" "$work/windows.err" | head -20 >&2
    return 1
  fi
}
compared=0 gets=0
for table in "${tables[@]}"; do
  { printf 'enum %s\n' "${classes[@]}"; echo inventory; } >"$work/enum.lines"
  compare_shell "$work/enum.lines" "$table" || continue
  # Paths in single quotes, which the shell takes as they are.
  python3 - "$work/linux.out" >"$work/get.lines" <<'EOF'
import json, sys
first, last = {}, {}
for line in open(sys.argv[1]):
    line = line.strip().rstrip(",")
    if line.startswith("{"):
        o = json.loads(line)
        first.setdefault(o["__CLASS"], o["__PATH"])
        last[o["__CLASS"]] = o["__PATH"]
for c in first:
    for path in dict.fromkeys([first[c], last[c]]):
        assert "'" not in path
        print(f"get '{path}'")
EOF
  gets=$((gets + $(wc -l <"$work/get.lines")))
  compare_shell "$work/get.lines" "$table" && compared=$((compared + 1))
done
[ "$compared" -eq "${#tables[@]}" ] &&
  pass "zrwmi.exe answers enum, inventory and $gets gets on ${#tables[@]} tables as Linux zrwmi does"

# The processor's cache descriptions from the CPUID dumps, through zrwmi.exe's copy of the
# provider's cache discovery (the provider DLL itself asks the processor it runs on).
if [ -d "$shared_data/cpuid" ]; then
  dumps=0
  for dump in "$shared_data"/cpuid/*; do
    name=$(basename "$dump")
    cp "$dump" "$drive_c/zrwmi/cpuid/$name"
    linux_rc=0 windows_rc=0
    zr cpuid-caches --cpuid "$dump" --format json >"$work/linux.out" 2>&1 || linux_rc=$?
    wzr cpuid-caches --cpuid 'C:\zrwmi\cpuid\'"$name" --format json >"$work/windows.out" 2>&1 || windows_rc=$?
    # A refusal names the file as each side was given it.
    sed -i "s|C:\\\\zrwmi\\\\cpuid\\\\$name|$dump|" "$work/windows.out"
    if [ "$linux_rc" != "$windows_rc" ] || ! cmp -s "$work/linux.out" "$work/windows.out"; then
      fail "cpuid-caches of $name differs (exit $windows_rc, Linux $linux_rc)"
      diff "$work/linux.out" "$work/windows.out" | head -10 >&2
    else
      dumps=$((dumps + 1))
    fi
  done
  pass "cpuid-caches answers as Linux on $dumps CPUID dumps"
fi

# Two Windows processes contend for the provider mutexes and the inventory mutex; both finish
# and both answer what one process answers alone.
busiest=$source_dir/examples/two-socket-server.raw
for _ in 1 2 3 4 5 6 7 8; do printf 'enum %s\n' "${classes[@]}"; done >"$work/busy.lines"
zr --smbios "$busiest" --format json shell <"$work/busy.lines" >"$work/busy.linux"
cp "$busiest" "$drive_c/zrwmi/tables/busy.raw"
pids=()
for i in 1 2; do
  timeout 300 wine 'C:\zrwmi\zrwmi.exe' --root 'C:\zrwmi\repo' --smbios 'C:\zrwmi\tables\busy.raw' \
    --format json shell <"$work/busy.lines" >"$work/busy.$i" 2>&1 &
  pids+=($!)
done
contended=0
for i in 1 2; do
  if wait "${pids[$((i - 1))]}" && cmp -s "$work/busy.linux" "$work/busy.$i"; then
    contended=$((contended + 1))
  else
    fail "contending process $i did not finish with the answers of one process alone"
  fi
done
[ "$contended" -eq 2 ] && pass "two zrwmi.exe processes contend for the provider and inventory mutexes and both finish"

# After all of it, the module log still holds whole lines only.
if python3 - "$drive_c/windows/$log_tail" <<'EOF'; then
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-16-le")
assert text.endswith("\r\n")
bad = [l for l in text.split("\r\n")[:-1]
       if not re.fullmatch(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[\w+\] [^\r\n]+", l)]
assert not bad, bad[:3]
EOF
  pass "the module log written by contending processes holds whole lines only"
else
  fail "the module log after contention"
fi

if [ "$failures" -ne 0 ]; then
  echo "windows-tests: $failures failures" >&2
  exit 1
fi
echo "windows-tests: all passed"
