#!/usr/bin/env bash
# Soak run: tools/soak.sh DURATION_SECONDS [--zrwmi PATH] [--smbios TABLE] [--shells N] [--threads N] [--no-serve] [--keep]
# Eight zrwmi shells of four threads on one machine root enumerate all eighteen classes and get
# every path back while the change counter moves every 200 ms and the trace log rotates at its
# smallest size, while zrwmi serve on the same root answers good CIM-XML clients beside hostile
# ones; afterwards every answer, every process and every log line is checked.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 DURATION_SECONDS [--zrwmi PATH] [--smbios TABLE] [--shells N] [--threads N] [--no-serve] [--keep]" >&2
  exit 2
fi
exec python3 "$(dirname "$0")/soak.py" "$@"
