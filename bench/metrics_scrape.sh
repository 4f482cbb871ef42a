#!/usr/bin/env bash
# One Prometheus scrape of GET /metrics against the CIM-XML enumerations a client would need for
# the same data (the twelve classes the scrape reads), on the 8-socket table of 64 cores with 2
# threads each (1024 hardware threads), over keep-alive loopback connections, with the change
# counter still so that both answer from the provider's caches. Medians of repeated rounds.
# Usage: bench/metrics_scrape.sh BUILD_BIN_DIR [ROUNDS]
set -euo pipefail
bin="${1:?usage: metrics_scrape.sh BUILD_BIN_DIR [ROUNDS]}"
rounds="${2:-20}"
work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

{
  for s in 1 2 3 4 5 6 7 8; do
    echo "processor designation=\"CPU$s\" family=0xB3 manufacturer=\"Intel\" signature=0x50654 ext=100 max=4000 speed=2100 populated=yes status=1 upgrade=0x36 part=\"Xeon\" cores=64 enabled=64 threads=128 length=0x30"
    echo "oem chip=$s flags=$([ "$s" = 1 ] && echo 1 || echo 0) slot=$s socket=0xFF"
  done
  echo "end"
} > "$work/large.txt"
"$bin/zr-mksmbios" "$work/large.txt" "$work/large.raw" >/dev/null

root="$work/root"
echo "bench-pass" | "$bin/zrwmi" --root "$root" serve --add-user bench >/dev/null
"$bin/zrwmi" --root "$root" reg add 'HKLM\SOFTWARE\Zerant\WBEM\Server\ZR_ProcIndication' \
  /v ZR_ProcessorEvent /t REG_DWORD /d 7 /f >/dev/null
"$bin/zrwmi" --root "$root" --smbios "$work/large.raw" serve --listen 127.0.0.1:0 --threads 4 \
  > "$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q cimom "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/.*:\([0-9]*\)\/cimom/\1/p' "$work/serve.out")"

python3 - "$port" "$rounds" <<'PY'
import base64, http.client, statistics, sys, time
port, rounds = int(sys.argv[1]), int(sys.argv[2])
auth = "Basic " + base64.b64encode(b"bench:bench-pass").decode()
classes = ["ZR_ProcessorChip", "ZR_ProcessorElementLocation", "ZR_ProcessorLocation", "ZR_RealizesProcessor",
           "ZR_Processor", "ZR_ProcessorCoreComponent", "ZR_ProcessorCore", "ZR_HWThreadComponent",
           "ZR_HardwareThread", "ZR_AssociatedProcessorCacheMemory", "ZR_ProcessorCacheMemory",
           "ZR_ProcessorCollection"]
def enum_body(cls):
    return ('<?xml version="1.0"?><CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="1" PROTOCOLVERSION="1.0">'
            '<SIMPLEREQ><IMETHODCALL NAME="EnumerateInstances"><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/>'
            '<NAMESPACE NAME="zrx"/></LOCALNAMESPACEPATH><IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="%s"/>'
            '</IPARAMVALUE><IPARAMVALUE NAME="LocalOnly"><VALUE>FALSE</VALUE></IPARAMVALUE></IMETHODCALL>'
            '</SIMPLEREQ></MESSAGE></CIM>' % cls)
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
def scrape():
    connection.request("GET", "/metrics", headers={"Authorization": auth})
    r = connection.getresponse(); body = r.read()
    assert r.status == 200, (r.status, body[:200])
    global series
    series = sum(1 for line in body.split(b"\n") if line and not line.startswith(b"#"))
    return len(body)
def enumerate_all():
    total = 0
    for cls in classes:
        connection.request("POST", "/cimom", body=enum_body(cls), headers={
            "Authorization": auth, "CIMOperation": "MethodCall", "CIMMethod": "EnumerateInstances",
            "CIMObject": "root/zrx", "Content-Type": 'application/xml; charset="utf-8"'})
        r = connection.getresponse(); body = r.read()
        assert r.status == 200 and b"<ERROR" not in body, (cls, r.status, body[:200])
        total += len(body)
    return total
def measure(f):
    f()  # fills the provider caches
    times, size = [], 0
    for _ in range(rounds):
        start = time.perf_counter(); size = f(); times.append(time.perf_counter() - start)
    return statistics.median(times), size
scrape_time, scrape_bytes = measure(scrape)
enum_time, enum_bytes = measure(enumerate_all)
print(f"scrape of /metrics:              median {scrape_time*1000:8.1f} ms, {scrape_bytes:>10,} bytes, {series} samples")
print(f"CIM-XML EnumerateInstances x{len(classes)}: median {enum_time*1000:8.1f} ms, {enum_bytes:>10,} bytes")
print(f"ratio (scrape / enumerations): time {scrape_time/enum_time:.2f}, bytes {scrape_bytes/enum_bytes:.4f}")
PY
