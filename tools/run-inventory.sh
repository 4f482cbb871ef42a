#!/usr/bin/env bash
# Sets up this machine, builds the release configuration and prints the processor inventory: every
# class of the provider, as the management service would see it. Where this machine exposes no
# SMBIOS table (most containers and virtual machines), says so and shows the bundled two-socket
# sample table instead, labelled as a sample. Extra arguments go to zrwmi (e.g. --format json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh release >&2
zrwmi=build/release/bin/zrwmi
sample=examples/two-socket-server.raw

if [ -r /sys/firmware/dmi/tables/DMI ] && [ -s /sys/firmware/dmi/tables/DMI ]; then
  echo "== Processor inventory of this machine ==" >&2
  exec "$zrwmi" --smbios /sys/firmware/dmi/tables/DMI "$@" inventory
fi
echo "This machine exposes no readable SMBIOS table (/sys/firmware/dmi/tables/DMI)." >&2
echo "== SAMPLE: processor inventory of the bundled two-socket server table ($sample) ==" >&2
exec "$zrwmi" --root "${ZRWMI_ROOT:-$PWD/build/release/sample-root}" --smbios "$sample" "$@" inventory
