#!/usr/bin/env bash
# The generated bash completion offers what a person types next: commands, class names, an
# option's choices for the command at hand, and the command's own options.
set -euo pipefail
source "$1"
failed=0
expect() {  # expect "WANTED REPLY" WORD...
  local wanted="$1"
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zrwmi
  if [ "${COMPREPLY[*]:-}" != "$wanted" ]; then
    echo "completing '$*': got '${COMPREPLY[*]:-}', want '$wanted'" >&2
    failed=1
  fi
}
expect "enum" zrwmi en
expect "inventory" zrwmi --root /tmp inv
expect "ZR_ProcessorChip" zrwmi enum ZR_ProcessorCh
expect "ZR_ProcessorChip" zrwmi --smbios x.raw get ZR_ProcessorCh
expect "mof json" zrwmi enum --format ""
expect "text json" zrwmi smbios --format ""
expect "--listen" zrwmi serve --li
expect "--threads" zrwmi shell --
expect "" zrwmi serve --threads ""
exit "$failed"
