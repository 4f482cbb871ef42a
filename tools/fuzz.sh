#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the address and undefined-behaviour sanitizers
# (build/fuzz, apart from the gcc builds) and runs each for a bounded time on a copy of its seed
# corpus. usage: tools/fuzz.sh [SECONDS_PER_TARGET (default 30)] [TARGET...]
# A crash leaves its input in build/fuzz/crashes/<target>/ and fails the run; add that input to
# tests/fuzz/corpus/<target>/ once the fault is fixed, so the replay tests keep it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
build=build/fuzz
# The provider library links with no undefined symbols, so every binary shares clang's dynamic
# sanitizer runtime.
runtime="$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")"
link="-shared-libasan -Wl,-rpath,$runtime"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR_FUZZ=ON \
  -DZR_SANITIZE=address -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" >/dev/null
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi
cmake --build "$build" -j "$(nproc)" --target ZRWmiProc "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$work" "$crashes"
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  echo "fuzz: $t for ${seconds}s" >&2
  if ! "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$crashes/" "$work" >"$build/$t.log" 2>&1; then
    echo "fuzz: $t FAILED (input in $crashes/, log $build/$t.log):" >&2
    grep -E "ERROR|SUMMARY|runtime error" "$build/$t.log" | head -5 >&2 || true
    failed+=("$t")
  else
    tail -1 "$build/$t.log" >&2
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a fault" >&2
