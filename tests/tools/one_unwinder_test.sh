#!/bin/bash
# The modules that every zrwmi command loads share one unwinder, the platform library's: a module
# with a copy of its own aborts on an exception that another copy started, and none of them needs
# libgcc_s, whose loading and start-up every process would pay.
# usage: one_unwinder_test.sh PLATFORM_LIBRARY MODULE...
set -u
platform=$1
shift
status=0
if ! nm -D --defined-only "$platform" | grep -q ' T _Unwind_RaiseException$'; then
    echo "$platform: exports no unwinder" >&2
    status=1
fi
for module in "$platform" "$@"; do
    if readelf -d "$module" | grep -q 'NEEDED.*\[libgcc_s'; then
        echo "$module: needs libgcc_s" >&2
        status=1
    fi
done
for module in "$@"; do
    # The unwinder's own frame reader, local to whichever module carries a copy.
    if nm "$module" | grep -q ' uw_frame_state_for'; then
        echo "$module: carries an unwinder of its own" >&2
        status=1
    fi
done
exit $status
