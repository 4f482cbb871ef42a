#!/usr/bin/env python3
"""Fails when an #include goes against the folder layering.

Every source folder may include its own headers and those of the folders its row names; a folder
absent from the table (tests, bench, tools, examples) may include anything. A row keyed by a
sub-folder ("host/cli") widens the row of its parent for the files below it.

Usage: tools/check-layering.py [SOURCE_DIR]   (default: the tree this script lies in)
Prints one line per offending include (file:line: folder -> included folder) and exits 1 if any.
"""

import os
import re
import sys

# Lower layers first: platform <- com <- wmi/sync/log <- smbios/cpuid <- inventory <- provider
# <- classes <- module. host stands beside the provider on com, wmi and platform; the provider
# folders never include host/.
LOWER = {
    "platform": [],
    "com": ["platform"],
    "wmi": ["com", "platform"],
    "log": ["com", "platform"],
    "sync": ["log", "com", "platform"],
    "smbios": ["wmi", "sync", "log", "com", "platform"],
    "cpuid": ["com", "platform"],
    "inventory": ["smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    "provider": ["inventory", "smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    "classes": ["provider", "inventory", "smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    "module": ["classes", "provider", "inventory", "smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    "host": ["wmi", "com", "platform"],
    # The person's tool shows the provider's own table walk, cache discovery and family names.
    "host/cli": ["module", "inventory", "smbios", "cpuid"],
}

SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def allowed_for(rel_dir):
    """The folders a file in rel_dir may include, or None when it may include anything."""
    parts = rel_dir.split("/")
    top = parts[0]
    if top not in LOWER:
        return None
    allowed = {top, *LOWER[top]}
    for depth in range(2, len(parts) + 1):
        allowed.update(LOWER.get("/".join(parts[:depth]), []))
    return allowed


def check(root):
    known = {key.split("/")[0] for key in LOWER} | {"tests", "tools", "bench", "examples"}
    problems = []
    for top in sorted(LOWER):
        if "/" in top:
            continue
        base = os.path.join(root, top)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                allowed = allowed_for(os.path.dirname(rel))
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1).split("/")[0]
                        if "/" not in m.group(1) or target not in known:
                            continue  # a sibling or a library header
                        if target not in allowed:
                            problems.append(f"{rel}:{number}: {os.path.dirname(rel)} -> {target} ({m.group(1)})")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check-layering: {len(problems)} include(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
