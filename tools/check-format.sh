#!/usr/bin/env bash
# Lists the C++ sources that deviate from .clang-format and fails if there is any.
# Usage: tools/check-format.sh [FILE...]   (default: every *.h, *.cpp and *.inc of the tree, the
# build folders aside)
# CLANG_FORMAT names the binary (default: Debian's clang-format, which tools/bootstrap.sh installs:
# another version formats some constructs differently).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format="${CLANG_FORMAT:-/usr/bin/clang-format}"
if ! command -v "$clang_format" > /dev/null; then
    echo "check-format: $clang_format not found (tools/bootstrap.sh installs it)" >&2
    exit 2
fi

if [ "$#" -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(find . -path ./build -prune -o -path './.*' -prune -o -type f \
                             \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print | sed 's|^\./||' | sort)
fi
if [ "${#files[@]}" -eq 0 ]; then
    echo "check-format: no C++ sources found" >&2
    exit 2
fi

# --dry-run -Werror names each deviating file in "FILE:LINE:COLUMN: error: ..." lines.
report=$("$clang_format" --style=file --dry-run -Werror "${files[@]}" 2>&1 >/dev/null) && exit 0
deviating=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<< "$report" | cut -d: -f1 | sort -u || true)
if [ -z "$deviating" ]; then
    # Not a deviation: clang-format itself failed (an unreadable file, a bad .clang-format).
    echo "$report" >&2
    exit 2
fi
echo "$deviating"
echo "check-format: $(wc -l <<< "$deviating") file(s) deviate from .clang-format (fix: $clang_format -i FILE)" >&2
exit 1
