#!/usr/bin/env python3
"""Soak run of the provider: several zrwmi shells with several threads each on one machine root,
enumerating all eighteen classes and getting every path back, while another process moves the
change counter and the trace log rotates at its smallest size; beside them `zrwmi serve` on the
same root answers good clients under hostile ones (tools/soak_serve.py). Exits 0 when every check
held.

usage: soak.py DURATION_SECONDS [--zrwmi PATH] [--smbios TABLE] [--shells N] [--threads N]
                                [--serve-clients N] [--hostile-clients N] [--no-serve] [--keep]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak_serve import ServeSoak  # noqa: E402

CLASSES = [
    "ZR_ProcessorChip", "ZR_Processor", "ZR_ProcessorCore", "ZR_HardwareThread",
    "ZR_ProcessorCacheMemory", "ZR_ProcessorCapabilities", "ZR_ProcessorLocation",
    "ZR_ProcessorCollection", "ZR_SystemProcessor", "ZR_SystemPhysicalProcessor",
    "ZR_RealizesProcessor", "ZR_ProcessorCoreComponent", "ZR_HWThreadComponent",
    "ZR_AssociatedProcessorCacheMemory", "ZR_ProcessorElementCapabilities",
    "ZR_ProcessorElementLocation", "ZR_PhysicalMemberOfProcessorCollection",
    "ZR_ProcessorGroupHostedCollection",
]
COUNTER_KEY = r"HKLM\SOFTWARE\Zerant\WBEM\Server\ZR_ProcIndication"
LOG_KEY = r"HKLM\Software\Zerant\WBEM"
LOG_DIR = "drive_c/Windows/system32/wbem/logs"
MODULE_LOG = "ZRWBEMServer"
LINE = re.compile(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[(N/A|Debug|Verbose|Information|Warning|Error)\] "
                  r"[^\r\n]*")
PATH_FIELD = re.compile(r'^\{"__CLASS":"(?:[^"\\]|\\.)*","__PATH":"((?:[^"\\]|\\.)*)"')


def unescape(json_text):
    return json_text.encode().decode("unicode_escape")


class Failures:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, text):
        with self.lock:
            if len(self.items) < 50:
                self.items.append(text)
            elif len(self.items) == 50:
                self.items.append("... more failures left out")


def run(zrwmi, root, args, check=True):
    done = subprocess.run([zrwmi, "--root", root] + args, capture_output=True, text=True, timeout=120)
    if check and done.returncode != 0:
        raise SystemExit(f"soak: setup command failed ({done.returncode}): {' '.join(args)}\n{done.stderr}")
    return done.stdout


def quiet_inventory(zrwmi, root, smbios):
    """Paths per class from one single-threaded run with the counter still: the consistent inventory."""
    expected = {}
    for name in CLASSES:
        out = run(zrwmi, root, ["--smbios", smbios, "--format", "json", "enum", name])
        paths = []
        for line in out.splitlines():
            m = PATH_FIELD.match(line)
            if m:
                paths.append(unescape(m.group(1)))
        expected[name] = tuple(sorted(paths))
    return expected


class Shell:
    """One zrwmi shell fed cycle by cycle (at most two cycles ahead of its answers) and checked live."""

    def __init__(self, index, zrwmi, root, smbios, threads, cycle_text, per_cycle, expected, failures):
        self.index = index
        self.per_cycle = per_cycle
        self.cycle_text = cycle_text
        self.failures = failures
        self.blocks_by_paths = {paths: name for name, paths in expected.items()}
        self.gets_expected = {p for paths in expected.values() for p in paths}
        self.answers = 0
        self.enums = {name: 0 for name in CLASSES}
        self.gets = 0
        self.cycles = 0
        self.progress = threading.Condition()
        self.proc = subprocess.Popen(
            [zrwmi, "--root", root, "--smbios", smbios, "--format", "json", "shell", "--threads", str(threads)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.readers = [threading.Thread(target=self.read_out), threading.Thread(target=self.read_err)]
        for t in self.readers:
            t.start()

    def answered(self):
        with self.progress:
            self.answers += 1
            self.progress.notify_all()

    def read_out(self):
        block = None
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if block is not None:
                if line == "]":
                    paths = tuple(sorted(block))
                    name = self.blocks_by_paths.get(paths)
                    if name is None:
                        self.failures.add(f"shell {self.index}: an enumeration of {len(paths)} instances matches "
                                          f"no class of the quiet inventory")
                    else:
                        self.enums[name] += 1
                    block = None
                    self.answered()
                else:
                    m = PATH_FIELD.match(line)
                    if not m:
                        self.failures.add(f"shell {self.index}: unreadable enumeration line: {line[:200]}")
                    else:
                        block.append(unescape(m.group(1)))
            elif line == "[":
                block = []
            elif line == "[]":
                name = self.blocks_by_paths.get(())
                if name is None:
                    self.failures.add(f"shell {self.index}: an empty enumeration where none is empty")
                else:
                    self.enums[name] += 1
                self.answered()
            else:
                m = PATH_FIELD.match(line)
                if not m or unescape(m.group(1)) not in self.gets_expected:
                    self.failures.add(f"shell {self.index}: unexpected answer: {line[:200]}")
                self.gets += 1
                self.answered()

    def read_err(self):
        for line in self.proc.stderr:
            self.failures.add(f"shell {self.index}: error: {line.rstrip()[:300]}")
            self.answered()

    def feed(self, deadline):
        try:
            while time.monotonic() < deadline and self.proc.poll() is None:
                with self.progress:
                    while self.answers < (self.cycles - 1) * self.per_cycle and self.proc.poll() is None:
                        self.progress.wait(0.5)
                        if time.monotonic() >= deadline:
                            break
                if time.monotonic() >= deadline:
                    break
                self.proc.stdin.write(self.cycle_text)
                self.proc.stdin.flush()
                self.cycles += 1
        except (BrokenPipeError, OSError):
            pass
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass


def move_counter(zrwmi, root, stop, moves, failures):
    """Moves the counter on a 200 ms beat (a slow move shortens the next wait, never shifts the beat)."""
    value = 100
    beat = time.monotonic()
    while not stop.is_set():
        value += 1
        done = subprocess.run([zrwmi, "--root", root, "reg", "add", COUNTER_KEY, "/v", "ZR_ProcessorEvent",
                               "/t", "REG_DWORD", "/d", str(value), "/f"], capture_output=True, text=True)
        if done.returncode != 0:
            failures.add(f"counter: reg add failed ({done.returncode}): {done.stderr.strip()[:200]}")
        moves.append(value)
        beat += 0.2
        stop.wait(max(0.0, beat - time.monotonic()))


def check_logs(root, failures):
    folder = os.path.join(root, LOG_DIR)
    names = sorted(n for n in os.listdir(folder) if n.lower().startswith(MODULE_LOG.lower() + "."))
    if len(names) > 2:
        failures.add(f"log: {len(names)} module log files: {names}")
    lines = 0
    for suffix in (".log", ".lo_"):
        path = os.path.join(folder, MODULE_LOG + suffix)
        if not os.path.exists(path):
            if suffix == ".log":
                failures.add("log: no module log")
            continue
        data = open(path, "rb").read()
        if len(data) % 2:
            failures.add(f"log: {MODULE_LOG}{suffix} has an odd number of bytes")
            continue
        text = data.decode("utf-16-le", errors="replace")
        if text and not text.endswith("\r\n"):
            failures.add(f"log: {MODULE_LOG}{suffix} ends inside a line")
        for number, line in enumerate(text.split("\r\n")[:-1], 1):
            lines += 1
            if not LINE.fullmatch(line):
                failures.add(f"log: {MODULE_LOG}{suffix} line {number} is not one whole line: {line[:200]!r}")
    return names, lines


def main():
    parser = argparse.ArgumentParser(description="soak run of zrwmi shells on one machine root")
    parser.add_argument("duration", type=float)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--zrwmi", default=os.environ.get("ZRWMI", os.path.join(here, "..", "build", "debug",
                                                                              "bin", "zrwmi")))
    parser.add_argument("--smbios", default=os.path.join(here, "..", "examples", "two-socket-server.raw"))
    parser.add_argument("--shells", type=int, default=8)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--serve-clients", type=int, default=4, help="good CIM-XML clients of zrwmi serve")
    parser.add_argument("--hostile-clients", type=int, default=6, help="hostile clients of zrwmi serve")
    parser.add_argument("--no-serve", action="store_true", help="leave zrwmi serve out")
    parser.add_argument("--keep", action="store_true", help="keep the machine root for a look afterwards")
    opts = parser.parse_args()
    zrwmi = os.path.abspath(opts.zrwmi)
    if not os.access(zrwmi, os.X_OK):
        raise SystemExit(f"soak: no zrwmi at {zrwmi} (build it, or give --zrwmi)")
    smbios = os.path.abspath(opts.smbios)
    root = tempfile.mkdtemp(prefix="zr-soak-")
    failures = Failures()
    try:
        run(zrwmi, root, ["reg", "add", LOG_KEY, "/v", "LogLevel", "/t", "REG_DWORD", "/d", "0", "/f"])
        run(zrwmi, root, ["reg", "add", LOG_KEY, "/v", "LogMaxSize", "/t", "REG_DWORD", "/d", "0x80000", "/f"])
        run(zrwmi, root, ["reg", "add", COUNTER_KEY, "/v", "ZR_ProcessorEvent", "/t", "REG_DWORD", "/d", "100",
                          "/f"])
        expected = quiet_inventory(zrwmi, root, smbios)
        paths = sorted({p for ps in expected.values() for p in ps})
        if not paths:
            raise SystemExit("soak: the quiet run found no instances")
        if any("'" in p for p in paths):
            raise SystemExit("soak: a path holds a single quote, which a shell line cannot carry")
        cycle = "".join(f"enum {name}\n" for name in CLASSES) + "".join(f"get '{p}'\n" for p in paths)
        per_cycle = len(CLASSES) + len(paths)
        print(f"soak: {opts.shells} shells x {opts.threads} threads for {opts.duration:g} s on {root}; "
              f"{len(CLASSES)} enumerations and {len(paths)} gets per cycle", flush=True)

        stop = threading.Event()
        moves = []
        mover = threading.Thread(target=move_counter, args=(zrwmi, root, stop, moves, failures))
        mover.start()
        start = time.monotonic()
        deadline = start + opts.duration
        shells = [Shell(i, zrwmi, root, smbios, opts.threads, cycle, per_cycle, expected, failures)
                  for i in range(opts.shells)]
        feeders = [threading.Thread(target=s.feed, args=(deadline,)) for s in shells]
        serve = None
        if not opts.no_serve:
            serve = ServeSoak(zrwmi, root, smbios, expected, failures, opts.serve_clients, opts.hostile_clients)
            feeders.append(threading.Thread(target=serve.run, args=(deadline,)))
        for f in feeders:
            f.start()
        for f in feeders:
            f.join()
        # Each shell has at most two cycles in flight at the deadline; a shell still running well past
        # that is stuck.
        watchdog = deadline + 300 + opts.duration / 2
        for s in shells:
            try:
                s.proc.wait(timeout=max(1.0, watchdog - time.monotonic()))
            except subprocess.TimeoutExpired:
                failures.add(f"shell {s.index}: still running {watchdog - deadline:.0f} s after the end "
                             f"(deadlock?); killed")
                s.proc.kill()
                s.proc.wait()
            for t in s.readers:
                t.join()
        stop.set()
        mover.join()
        serve_summary = serve.finish() if serve else "serve: left out"
        elapsed = time.monotonic() - start

        for s in shells:
            code = s.proc.returncode
            if code < 0:
                failures.add(f"shell {s.index}: died of signal {-code}")
            elif code != 0:
                failures.add(f"shell {s.index}: exit code {code}")
            for name in CLASSES:
                if s.enums[name] != s.cycles:
                    failures.add(f"shell {s.index}: {s.enums[name]} consistent enumerations of {name} "
                                 f"of {s.cycles} asked")
            if s.gets != s.cycles * len(paths):
                failures.add(f"shell {s.index}: {s.gets} gets answered of {s.cycles * len(paths)} asked")
        log_files, log_lines = check_logs(root, failures)
        cycles = sum(s.cycles for s in shells)
        print(f"soak: {elapsed:.1f} s, {cycles} cycles ({cycles * len(CLASSES)} enumerations, "
              f"{cycles * len(paths)} gets), counter moved {len(moves)} times, "
              f"log files {log_files}, {log_lines} log lines checked", flush=True)
        print(f"soak: {serve_summary}", flush=True)
        if cycles == 0:
            failures.add("no cycle was run")
        if failures.items:
            print("soak: FAILED", file=sys.stderr)
            for item in failures.items:
                print("  " + item, file=sys.stderr)
            return 1
        print("soak: passed")
        return 0
    finally:
        if opts.keep or failures.items:
            print(f"soak: machine root kept at {root}", file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
