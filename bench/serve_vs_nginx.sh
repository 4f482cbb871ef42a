#!/usr/bin/env bash
# zrwmi serve against nginx, side by side in one run: 64 keep-alive wrk clients ask zrwmi serve for
# EnumerateInstances of ZR_HardwareThread (LocalOnly FALSE) on an 8-socket table of 64 cores and 128
# threads each (1024 instances), then ask nginx for the very same answer bytes as a file. Prints
# requests/s, p50, p99, failed requests (not a 200 whole answer) and the ratio.
# Usage: bench/serve_vs_nginx.sh BUILD_BIN_DIR [SECONDS] [CLIENTS]
set -euo pipefail
bin="$(cd "${1:?usage: serve_vs_nginx.sh BUILD_BIN_DIR [SECONDS] [CLIENTS]}" && pwd)"
seconds="${2:-10}"
clients="${3:-64}"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is not installed" >&2; exit 1; }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
work="$(mktemp -d)"
server=""
web=""
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  [ -n "$web" ] && kill -TERM "$web" 2>/dev/null && wait "$web" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/large_table.sh"
large_table "$work/large.raw" "$bin"

root="$work/root"
echo "bench-pass" | "$bin/zrwmi" --root "$root" serve --add-user bench >/dev/null
# Nothing on this machine writes the change counter yet: set it by hand, so that requests after
# the first are answered from the inventory cache (an absent counter means a rebuild each time).
"$bin/zrwmi" --root "$root" reg add 'HKLM\SOFTWARE\Zerant\WBEM\Server\ZR_ProcIndication' \
  /v ZR_ProcessorEvent /t REG_DWORD /d 5 /f >/dev/null
threads="${SERVE_THREADS:-$(nproc)}"
"$bin/zrwmi" --root "$root" --smbios "$work/large.raw" serve --listen 127.0.0.1:0 --threads "$threads" \
  > "$work/serve.out" 2> "$work/serve.err" &
server=$!
for _ in $(seq 100); do grep -q cimom "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/.*:\([0-9]*\)\/cimom/\1/p' "$work/serve.out")"
[ -n "$port" ] || { echo "zrwmi serve did not start:" >&2; cat "$work/serve.err" >&2; exit 1; }
export CIMXML_AUTH="$(printf 'bench:bench-pass' | base64)"

# The answer's bytes, as a file for nginx.
export REQUEST_FILE="$here/enumerate_threads.xml"
mkdir -p "$work/www"
curl -sS --fail -o "$work/www/answer.xml" -H 'Content-Type: application/xml; charset="utf-8"' \
  -H 'CIMOperation: MethodCall' -H 'CIMMethod: EnumerateInstances' -H 'CIMObject: root%2Fzrx' \
  -H "Authorization: Basic $CIMXML_AUTH" --data-binary "@$REQUEST_FILE" "http://127.0.0.1:$port/cimom"
bytes="$(stat -c %s "$work/www/answer.xml")"
# nginx's workers run as an unprivileged user when it is started as root.
chmod 755 "$work"
chmod -R a+rX "$work/www"
instances="$(grep -o '<VALUE.NAMEDINSTANCE>' "$work/www/answer.xml" | wc -l)"

web_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$web_port;
    root $work/www;
    default_type application/xml;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx/stderr" &
web=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$web_port/answer.xml" && break; sleep 0.1; done

export ANSWER_BYTES="$bytes"
wrk_threads=$(( clients < 8 ? clients : 8 ))
echo "answer: $instances instances, $bytes bytes; zrwmi serve --threads $threads; $(nproc) CPUs; $clients clients, ${seconds} s each"
serve_line="$(WRK_METHOD=POST wrk -t "$wrk_threads" -c "$clients" -d "${seconds}s" --timeout 30s \
  -s "$here/serve_vs_nginx.lua" "http://127.0.0.1:$port" | grep '^RESULT')"
nginx_line="$(WRK_METHOD=GET WRK_PATH=/answer.xml wrk -t "$wrk_threads" -c "$clients" -d "${seconds}s" \
  --timeout 30s -s "$here/serve_vs_nginx.lua" "http://127.0.0.1:$web_port" | grep '^RESULT')"
echo "zrwmi serve: ${serve_line#RESULT }"
echo "nginx:       ${nginx_line#RESULT }"
rss="$(awk '/VmHWM/ {print $2, $3}' "/proc/$server/status")"
echo "zrwmi serve peak RSS: $rss"
python3 - "$serve_line" "$nginx_line" <<'PY'
import sys
def rps(line):
    return float(dict(f.split("=") for f in line.split()[1:])["rps"])
s, n = rps(sys.argv[1]), rps(sys.argv[2])
print(f"ratio: nginx / zrwmi serve = {n / s:.2f}x" if s > 0 else "ratio: zrwmi serve answered nothing")
PY
