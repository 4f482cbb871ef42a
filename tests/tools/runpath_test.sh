#!/bin/bash
# No binary searches an empty folder for its libraries: the loader reads an empty entry of a
# search path as the working folder, so a binary run from a folder someone else controls would
# load that folder's libraries.
set -u
status=0
for binary in "$@"; do
    runpath=$(readelf -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    if [[ ":$runpath:" == *"::"* && -n "$runpath" ]]; then
        echo "$binary: search path '$runpath' has an empty entry" >&2
        status=1
    fi
done
exit $status
