#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree, checks it with lintian and the service unit
# with systemd-analyze, installs it, runs the installed zrwmi as a normal user and as the service
# user on the sample table, then removes and purges it and checks that nothing is left but the
# state and settings an operator made. Needs root (dpkg -i). The package never stays installed.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-tests: needs root (it installs the package)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' zrwmi 2>/dev/null | grep -q "ok installed"; then
  echo "package-tests: a zrwmi package is already installed here; not touching it" >&2
  exit 1
fi

work="$(mktemp -d /tmp/zrwmi-package.XXXXXX)"
chmod 0755 "$work"  # the users that run the installed tool reach their roots in it
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg --purge zrwmi >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-tests: $*" >&2; exit 1; }
step() { echo "== $*" >&2; }

step "build (dpkg-buildpackage, from a copy of the tree)"
# At most four jobs: the machine may be shared.
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
mkdir "$work/src"
git ls-files -co --exclude-standard -z | xargs -0 tar -cf - --no-recursion | tar -xf - -C "$work/src"
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -b -uc -us >"$work/build.log" 2>&1) ||
  { tail -50 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
version="$(cd "$work/src" && dpkg-parsechangelog -S Version)"
deb="$(ls "$work"/zrwmi_"$version"_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends" >&2
for lib in libc6 libstdc++6 libssl; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib"
done
# The installed tool must find nothing of the tree it was built from.
rm -rf "$work/src"

step "lintian"
# Every tag is shown, the informational and pedantic ones too; errors and warnings fail.
lintian --fail-on error,warning --display-info --pedantic "$deb" >&2

step "install"
dpkg -i "$deb" >&2
installed=1
# An upgrade to the same files runs the maintainer scripts' upgrade path.
dpkg -i "$deb" >&2

step "service unit"
unit=/lib/systemd/system/zrwmi.service
systemd-analyze verify "$unit"
# The threshold counts tenths: the exposure must stay below 3.0.
systemd-analyze security --offline=true --threshold=29 "$unit" | tail -1 >&2

step "installed files"
triplet="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
[ "$(zrwmi --version)" = "zrwmi ${version%%-*}" ] || fail "zrwmi --version says '$(zrwmi --version)', the package is $version"
readelf -d /usr/bin/zrwmi | grep -q "RUNPATH.*\[\$ORIGIN/../lib/$triplet/zrwmi\]" || fail "zrwmi lacks its RUNPATH"
readelf -d /usr/libexec/zrwmi-serve | grep -q "RUNPATH.*\[\$ORIGIN/../lib/$triplet/zrwmi\]" || fail "zrwmi-serve lacks its RUNPATH"
# Only the serving tool loads the CIM-XML endpoint's libraries.
readelf -d /usr/bin/zrwmi | (! grep -q "NEEDED.*libssl") || fail "zrwmi itself needs libssl"
readelf -d /usr/libexec/zrwmi-serve | grep -q "NEEDED.*libssl" || fail "zrwmi-serve does not need libssl"
[ -f "/usr/lib/$triplet/zrwmi/ZRWmiProc.so" ] || fail "no provider library"
[ -f /usr/share/zrwmi/schema/zrx.mof ] || fail "no schema"
getent passwd zrwmi >/dev/null || fail "no service user"
man --warnings -l /usr/share/man/man1/zrwmi.1.gz 2>&1 >/dev/null | (! grep .) || fail "the man page has warnings"
bash -c 'source /usr/share/bash-completion/completions/zrwmi && complete -p zrwmi' >/dev/null ||
  fail "the bash completion does not load"

sample=/usr/share/doc/zrwmi/examples/two-socket-server.raw
# zrwmi inventory as USER on a fresh root: every class answers, two packages from the sample.
inventory_as() {
  local user="$1" root="$work/root-$1"
  install -d -o "$user" -m 0700 "$root"
  runuser -u "$user" -- zrwmi --root "$root" --smbios "$sample" inventory >"$work/inventory-$user.txt" ||
    fail "zrwmi inventory failed as $user"
  [ "$(grep -c '^instance of ZR_ProcessorChip' "$work/inventory-$user.txt")" -eq 2 ] ||
    fail "zrwmi inventory as $user does not show the sample's two packages"
  grep -rqa "$triplet/zrwmi/ZRWmiProc.so" "$root" || fail "the root of $user does not register the installed provider"
}
step "zrwmi inventory as a normal user and as the service user"
inventory_as nobody
inventory_as zrwmi

step "zrwmi serve as the service user answers wbemcli and stops cleanly on SIGTERM"
serve_root="$work/root-zrwmi"
echo "ci-password" | runuser -u zrwmi -- zrwmi --root "$serve_root" serve --add-user ci >/dev/null
# setpriv execs zrwmi itself, so that the signal reaches it and its exit status is seen.
setpriv --reuid=zrwmi --regid=zrwmi --init-groups zrwmi --root "$serve_root" --smbios "$sample" serve --listen 127.0.0.1:0 --threads 2 \
  >"$work/serve.out" 2>&1 &
serve_pid=$!
for _ in $(seq 100); do grep -q "^serving" "$work/serve.out" && break; sleep 0.1; done
port="$(sed -n 's|^serving CIM-XML on http://127.0.0.1:\([0-9]*\)/cimom$|\1|p' "$work/serve.out")"
[ -n "$port" ] || { kill "$serve_pid"; cat "$work/serve.out" >&2; fail "serve did not start"; }
chips="$(timeout 20 wbemcli -noverify ein "http://ci:ci-password@127.0.0.1:$port/root/zrx:ZR_ProcessorChip" | wc -l)" || true
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "serve did not exit 0 on SIGTERM"
[ "$chips" = 2 ] || fail "wbemcli saw $chips ZR_ProcessorChip instances through the installed service, not 2"
grep -q "^stopped" "$work/serve.out" || fail "serve did not report its stop"

step "remove, then purge"
# What the service would have made, and the settings an operator changed.
install -d -o zrwmi -m 0700 /var/lib/zrwmi
echo state | install -o zrwmi -m 0600 /dev/stdin /var/lib/zrwmi/made-by-the-service
echo "ZRWMI_THREADS=8" >>/etc/default/zrwmi
dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's|/$||' >"$work/files"
dpkg -r zrwmi >&2
left=""
while read -r path; do
  [ -n "$path" ] && [ ! -d "$path" ] && [ -e "$path" ] && left="$left $path"
done <"$work/files"
[ "$left" = " /etc/default/zrwmi" ] || fail "dpkg -r left:$left (only the changed /etc/default/zrwmi may stay)"
[ -f /var/lib/zrwmi/made-by-the-service ] || fail "dpkg -r removed the service's state"
dpkg --purge zrwmi >&2
installed=0
[ ! -e /etc/default/zrwmi ] || fail "purge left /etc/default/zrwmi"
[ ! -e /var/lib/zrwmi ] || fail "purge left /var/lib/zrwmi"
for path in "/usr/lib/$triplet/zrwmi" /usr/share/zrwmi /usr/share/doc/zrwmi; do
  [ ! -e "$path" ] || fail "purge left $path"
done
echo "package-tests: $(basename "$deb") built, lintian clean, installed, used and removed" >&2
