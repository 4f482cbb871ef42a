#!/usr/bin/env bash
# Sets up this machine, builds the debug configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh debug
ctest --preset debug "$@"
