#!/usr/bin/env bash
# Lists the C++ sources that deviate from .clang-format and fails if there is any.
# Usage: tools/check-format.sh [FILE...]   (default: every tracked *.h, *.cpp and *.inc)
# CLANG_FORMAT names the binary (default: clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" > /dev/null; then
    echo "check-format: $clang_format not found" >&2
    exit 2
fi

if [ "$#" -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.h' '*.cpp' '*.inc')
fi

deviating=0
for file in "${files[@]}"; do
    # --dry-run -Werror exits non-zero when formatting would change the file.
    if ! "$clang_format" --style=file --dry-run -Werror "$file" > /dev/null 2>&1; then
        echo "$file"
        deviating=$((deviating + 1))
    fi
done
if [ "$deviating" -gt 0 ]; then
    echo "check-format: $deviating file(s) deviate from .clang-format (fix: $clang_format -i FILE)" >&2
    exit 1
fi
