#!/usr/bin/env bash
# Compiles the provider's sources and the host's against the Windows SDK headers of mingw-w64, as
# the Windows build will: the stand-in headers then take their declarations from the SDK, so a
# signature, constant or interface that differs from Windows' fails here. Syntax only; nothing is
# linked. Then checks that no name of ours is one that windows.h turns into a macro.
# Usage: tools/check-windows-headers.sh [source ...]   (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=${ZR_WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "check-windows-headers: $CXX is not installed (package g++-mingw-w64-x86-64-posix)" >&2
    exit 2
fi

if [ "$#" -gt 0 ]; then
    sources=("$@")
else
    # The provider's folders, the helpers of platform/ and com/ that a Windows build keeps (text
    # conversion and formatting, GUID text and status names), and the table of interface
    # signatures that the Linux tests check the stand-ins against.
    # module/resources.cpp carries the Linux resource arrays; the DLL has PE resources instead.
    mapfile -t sources < <(git ls-files 'smbios/*.cpp' 'sync/*.cpp' 'log/*.cpp' 'inventory/*.cpp' \
        'provider/*.cpp' 'classes/*.cpp' 'module/*.cpp' 'wmi/*.cpp' \
        platform/text.cpp platform/text_format.cpp platform/text_case.cpp com/com_types.cpp \
        tests/wmi/interface_signatures.cpp | grep -vx 'module/resources.cpp')
    # The host as zrwmi.exe builds it: its class objects, path parser, enumerators, sinks and
    # locator implement the SDK's interfaces there. The CIM-XML endpoint stays Linux-only, and so
    # does the exec of the serving tool that carries it.
    mapfile -t -O "${#sources[@]}" sources < <(git ls-files 'host/*.cpp' |
        grep -vE '^host/(cimxml/|cli/(serve_command|server_tool)\.cpp$)')
fi

# At most ZR_JOBS compilers at once (the machine is shared).
failures=$(printf '%s\0' "${sources[@]}" | xargs -0 -n1 -P "${ZR_JOBS:-4}" sh -c '
    "$0" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I. "$1" >&2 ||
        echo "$1"' "$CXX")
if [ -n "$failures" ]; then
    echo "check-windows-headers: these sources do not compile against the Windows headers:" >&2
    echo "$failures" >&2
    exit 1
fi
echo "check-windows-headers: all ${#sources[@]} sources compile against the Windows headers"

# windows.h turns the generic names of its A/W functions into macros (RegisterClass ->
# RegisterClassW). Our own code must not use one as a name of its own; the interface methods that
# the SDK itself declares under such a name are renamed alike on both sides and may stay.
sdk_members='GetObject|GetClassName|GetClassInfo'
macros=$(printf '#include "platform/win_types.h"\n#include "com/typelib.h"\n#include "wmi/wbem_interfaces.h"\n' |
    "$CXX" -std=c++20 -E -dM -I. -x c++ - |
    sed -nE 's/^#define ([A-Za-z_][A-Za-z0-9_]*) __MINGW_NAME_U?AW\(.*/\1/p' | grep -vxE "$sdk_members" | paste -sd'|')
# Text in string literals and comments is left out: macros do not reach into it.
clashes=$(git ls-files '*.cpp' '*.h' '*.inc' | xargs perl -ne '
    s{R"\((.*?)\)"}{""}g; s{"(?:[^"\\]|\\.)*"}{""}g; s{//.*}{};
    print "$ARGV:$.: $_" if /\b(?:'"$macros"')\b/; close ARGV if eof' || true)
if [ -n "$clashes" ]; then
    echo "check-windows-headers: names that windows.h would rename:" >&2
    echo "$clashes" >&2
    exit 1
fi
echo "check-windows-headers: no name of ours is a macro of windows.h"
