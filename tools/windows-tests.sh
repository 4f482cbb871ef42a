#!/usr/bin/env bash
# The Windows build under Wine, in a fresh prefix, against the Linux build on the same input:
#   - regsvr32 /s writes every key that the Linux registration writes, with the same values (the
#     library's own path aside), and regsvr32 /u removes every one of them as Linux does;
#   - the module log the DLL writes is UTF-16LE in whole lines, the lines the Linux build writes.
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
  if ! wine reg export "$key" "$work/windows.reg" /y >/dev/null 2>&1; then
    fail "regsvr32 did not write $key"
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

if [ "$failures" -ne 0 ]; then
  echo "windows-tests: $failures failures" >&2
  exit 1
fi
echo "windows-tests: all passed"
