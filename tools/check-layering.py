#!/usr/bin/env python3
"""Fails when an #include goes against the folder layering.

A file may include the headers of its own folder and of the folders its row names. A folder is the
longest row key that holds the file (platform/posix has no row of its own, so it is platform); an
included header's folder is found the same way. A top-level folder with C++ sources must have a
row (or be one that may include anything: tests, bench, tools, examples), and every row must name a
folder that exists, so the table cannot fall behind the tree.

Usage: tools/check-layering.py [SOURCE_DIR]   (default: the tree this script lies in)
Prints one line per offending include (file:line: folder -> included folder) and exits 1 if any.
"""

import os
import re
import sys

# Lower layers first: platform <- com <- wmi/sync/log <- smbios/cpuid <- inventory <- provider
# <- classes <- module. host stands beside the provider on com, wmi and platform; the provider
# folders never include host/, nor host itself its endpoints or its tool.
LOWER = {
    "platform": [],
    "platform/windows": ["platform"],
    "com": ["platform"],
    "com/windows": ["com", "platform"],
    "wmi": ["com", "platform"],
    "log": ["com", "platform"],
    "sync": ["log", "com", "platform"],
    "smbios": ["wmi", "sync", "log", "com", "platform"],
    "cpuid": ["com", "platform"],
    "inventory": ["smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    "provider": ["inventory", "smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    "classes": ["provider", "inventory", "smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    "module": ["classes", "provider", "inventory", "smbios", "cpuid", "wmi", "sync", "log", "com", "platform"],
    # host: paths and WQL <- the repository <- the namespace services <- metrics <- the CIM-XML
    # endpoint <- the tool; host's own folder holds nothing of its own.
    "host": [],
    "host/paths": ["wmi", "com", "platform"],
    "host/repository": ["host/paths", "wmi", "com", "platform"],
    "host/services": ["host/repository", "host/paths", "wmi", "com", "platform"],
    "host/metrics": ["host/services", "host/repository", "host/paths", "wmi", "com", "platform"],
    "host/cimxml": ["host/metrics", "host/services", "host/repository", "host/paths", "wmi", "com", "platform"],
    # The person's tool: the endpoint (serve), the provider's own table walk, cache discovery and
    # family names (smbios, cpuid-caches), and the module log that serve --log-to-stderr follows.
    "host/cli": ["host/cimxml", "host/metrics", "host/services", "host/repository", "host/paths", "module",
                 "inventory", "smbios", "cpuid", "log", "wmi", "com", "platform"],
}
# Folders that may include anything.
UNRESTRICTED = {"tests", "tools", "bench", "examples"}

SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(rel_dir):
    """The row key that holds rel_dir, or None when no row does."""
    parts = rel_dir.split("/")
    for depth in range(len(parts), 0, -1):
        key = "/".join(parts[:depth])
        if key in LOWER:
            return key
    return None


def table_problems(root):
    problems = [f"check-layering.py: row {key} names no folder" for key in LOWER
                if not os.path.isdir(os.path.join(root, key))]
    for top in sorted(os.listdir(root)):
        base = os.path.join(root, top)
        if top.startswith(".") or top == "build" or not os.path.isdir(base) or top in LOWER or top in UNRESTRICTED:
            continue
        for _, _, files in os.walk(base):
            if any(name.endswith(SOURCE_SUFFIXES) for name in files):
                problems.append(f"check-layering.py: folder {top} holds C++ sources but has no row")
                break
    return problems


def check(root):
    problems = table_problems(root)
    for top in sorted(key for key in LOWER if "/" not in key):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                own = folder_of(os.path.dirname(rel))
                allowed = {own, *LOWER[own]}
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or "/" not in m.group(1):
                            continue  # a sibling or a library header
                        included = m.group(1)
                        top_of_included = included.split("/")[0]
                        if top_of_included not in LOWER and top_of_included not in UNRESTRICTED:
                            continue  # a library's own folder
                        target = folder_of(os.path.dirname(included)) or top_of_included
                        if target not in allowed:
                            problems.append(f"{rel}:{number}: {own} -> {target} ({included})")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check-layering: {len(problems)} problem(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
