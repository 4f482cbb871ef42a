"""The server part of the soak run: `zrwmi serve` on the soak's machine root, good clients that must
keep getting whole, correct answers promptly, beside hostile ones (slow heads, oversized and chunked
bodies, gzip, header floods, garbage, clients that hang up mid-answer or stop reading it).
Used by soak.py; every failure goes to its Failures."""
import base64
import http.client
import os
import random
import re
import socket
import subprocess
import threading
import time

USER = "soak"
PASSWORD = "soak pass"
# A good answer must come within this time even while the hostile clients run (the request
# deadline is 10 s; a slow client that held a worker would push answers past it).
PROMPT_SECONDS = 5.0
GOOD_CLASSES = ["ZR_Processor", "ZR_ProcessorCore", "ZR_HardwareThread", "ZR_ProcessorCacheMemory",
                "ZR_HWThreadComponent"]
NAMED = re.compile(rb"<VALUE.NAMEDINSTANCE>")
NAMES = re.compile(rb"<INSTANCENAME CLASSNAME=")


def call(method, class_name, local_only="FALSE"):
    return ('<?xml version="1.0" encoding="utf-8"?><CIM CIMVERSION="2.0" DTDVERSION="2.0">'
            '<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ><IMETHODCALL NAME="%s"><LOCALNAMESPACEPATH>'
            '<NAMESPACE NAME="root"/><NAMESPACE NAME="zrx"/></LOCALNAMESPACEPATH>'
            '<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="%s"/></IPARAMVALUE>'
            '<IPARAMVALUE NAME="LocalOnly"><VALUE>%s</VALUE></IPARAMVALUE>'
            '</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>' % (method, class_name, local_only)).encode()


def headers(method, auth=True):
    h = {"Content-Type": 'application/xml; charset="utf-8"', "CIMOperation": "MethodCall",
         "CIMMethod": method, "CIMObject": "root/zrx"}
    if auth:
        h["Authorization"] = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    return h


class ServeSoak:
    def __init__(self, zrwmi, root, smbios, expected, failures, good_clients=4, hostile_clients=6):
        self.zrwmi = zrwmi
        self.root = root
        self.failures = failures
        self.expected = {name: len(expected[name]) for name in GOOD_CLASSES}
        self.good_clients = good_clients
        self.hostile_clients = hostile_clients
        self.lock = threading.Lock()
        self.good_answers = 0
        self.slowest = 0.0
        self.hostile = {}
        done = subprocess.run([zrwmi, "--root", root, "serve", "--add-user", USER], input=PASSWORD + "\n",
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise SystemExit(f"soak: serve --add-user failed: {done.stderr}")
        self.proc = subprocess.Popen([zrwmi, "--root", root, "--smbios", smbios, "serve", "--listen", "127.0.0.1:0",
                                      "--threads", "4"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r":(\d+)/cimom", line)
        if not m:
            raise SystemExit(f"soak: zrwmi serve did not start: {line} {self.proc.stderr.read()}")
        self.port = int(m.group(1))
        self.err_lines = []
        self.err_reader = threading.Thread(target=lambda: self.err_lines.extend(self.proc.stderr))
        self.err_reader.start()

    def count(self, kind):
        with self.lock:
            self.hostile[kind] = self.hostile.get(kind, 0) + 1

    # ---- good clients ----------------------------------------------------------------------

    def good(self, index, deadline):
        rng = random.Random(index)
        conn = None
        while time.monotonic() < deadline:
            name = rng.choice(GOOD_CLASSES)
            # Names of association instances nest the names they refer to: counted whole instead.
            names_only = rng.random() < 0.5 and "Component" not in name
            method = "EnumerateInstanceNames" if names_only else "EnumerateInstances"
            start = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                conn.request("POST", "/cimom", call(method, name), headers(method))
                r = conn.getresponse()
                body = r.read()
                status = r.status
                if r.getheader("Connection", "").lower() == "close":
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                self.failures.add(f"serve: good client {index}: {method} {name}: {type(e).__name__}: {e}")
                if conn is not None:
                    conn.close()
                conn = None
                continue
            took = time.monotonic() - start
            found = len((NAMES if names_only else NAMED).findall(body))
            if status != 200 or not body.rstrip().endswith(b"</CIM>") or found != self.expected[name]:
                self.failures.add(f"serve: good client {index}: {method} {name}: status {status}, "
                                  f"{found} of {self.expected[name]} instances, {len(body)} bytes")
            elif took > PROMPT_SECONDS:
                self.failures.add(f"serve: good client {index}: {method} {name} took {took:.1f} s")
            with self.lock:
                self.good_answers += 1
                self.slowest = max(self.slowest, took)
        if conn is not None:
            conn.close()

    # ---- hostile clients -------------------------------------------------------------------

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=15)
        return s

    def refused_with(self, kind, payload, status):
        """Sends the payload (the server may close part-way) and expects one refusal with that status."""
        s = self.connect()
        try:
            try:
                s.sendall(payload)
            except OSError:
                pass
            answer = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            except OSError:
                pass
            if not answer.startswith(b"HTTP/1.1 %d " % status):
                self.failures.add(f"serve: {kind}: expected {status}, got {answer[:120]!r}")
            elif answer.count(b"HTTP/1.1 ") != 1:
                self.failures.add(f"serve: {kind}: more than one answer on a refused connection")
            self.count(kind)
        finally:
            s.close()

    def slowloris(self, stop):
        """Holds many connections, each sending a header byte now and then, until cut off."""
        held = []
        while not stop.is_set():
            while len(held) < 60:
                try:
                    s = self.connect()
                    s.sendall(b"POST /cimom HTTP/1.1\r\nX-Slow: ")
                    held.append(s)
                except OSError:
                    break
            time.sleep(0.5)
            for s in list(held):
                try:
                    s.sendall(b"a")
                except OSError:
                    held.remove(s)
                    s.close()
                    self.count("slowloris cut off")
        for s in held:
            s.close()

    def one_hostile(self, rng):
        smuggled = b"POST /cimom HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
        kind = rng.choice(["big length", "big chunks", "gzip", "header flood", "long line", "garbage",
                           "hang up mid-answer", "stop reading", "bad login"])
        if kind == "big length":
            self.refused_with(kind, b"POST /cimom HTTP/1.1\r\nContent-Length: 1500000000\r\n\r\n" + smuggled, 413)
        elif kind == "big chunks":
            chunk = b"10000\r\n" + b"x" * 0x10000 + b"\r\n"
            self.refused_with(kind, b"POST /cimom HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk * 20 +
                              b"0\r\n\r\n" + smuggled, 413)
        elif kind == "gzip":
            self.refused_with(kind, b"POST /cimom HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n"
                              b"\x1f\x8b\x08\x00" + smuggled, 415)
        elif kind == "header flood":
            self.refused_with(kind, b"POST /cimom HTTP/1.1\r\n" + b"".join(b"X-%d: y\r\n" % i for i in range(500)) +
                              b"\r\n" + smuggled, 431)
        elif kind == "long line":
            self.refused_with(kind, b"POST /cimom HTTP/1.1\r\nX: " + b"a" * 200000, 431)
        elif kind == "garbage":
            self.refused_with(kind, bytes(rng.randrange(1, 32) for _ in range(3000)) + b"\r\n\r\n" + smuggled, 400)
        elif kind == "bad login":
            s = self.connect()
            try:
                body = call("EnumerateInstances", "ZR_HardwareThread")
                h = headers("EnumerateInstances", auth=False)
                h["Authorization"] = "Basic " + base64.b64encode(b"soak:wrong").decode()
                head = "".join(f"{k}: {v}\r\n" for k, v in h.items())
                s.sendall(f"POST /cimom HTTP/1.1\r\nConnection: close\r\nContent-Length: {len(body)}\r\n{head}\r\n"
                          .encode() + body)
                answer = s.recv(200)
                if not answer.startswith(b"HTTP/1.1 401 "):
                    self.failures.add(f"serve: bad login: got {answer[:100]!r}")
                self.count(kind)
            finally:
                s.close()
        else:
            # A large answer the client hangs up in the middle of, or stops reading.
            s = self.connect()
            try:
                body = call("EnumerateInstances", "ZR_HardwareThread")
                head = "".join(f"{k}: {v}\r\n" for k, v in headers("EnumerateInstances").items())
                s.sendall(f"POST /cimom HTTP/1.1\r\nContent-Length: {len(body)}\r\n{head}\r\n".encode() + body)
                s.recv(1000)
                if kind == "stop reading":
                    time.sleep(rng.uniform(0.5, 2.0))
                self.count(kind)
            except OSError:
                pass
            finally:
                s.close()

    def hostile_loop(self, index, deadline):
        rng = random.Random(1000 + index)
        while time.monotonic() < deadline:
            try:
                self.one_hostile(rng)
            except OSError as e:
                self.failures.add(f"serve: hostile client {index}: {type(e).__name__}: {e}")

    # ---- the run ---------------------------------------------------------------------------

    def run(self, deadline):
        stop = threading.Event()
        threads = [threading.Thread(target=self.slowloris, args=(stop,))]
        threads += [threading.Thread(target=self.good, args=(i, deadline)) for i in range(self.good_clients)]
        threads += [threading.Thread(target=self.hostile_loop, args=(i, deadline))
                    for i in range(self.hostile_clients)]
        for t in threads:
            t.start()
        for t in threads[1:]:
            t.join()
        stop.set()
        threads[0].join()

    def finish(self):
        """Stops the server (SIGTERM) and checks that it ended cleanly; returns a summary line."""
        self.proc.terminate()
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.failures.add("serve: still running 60 s after SIGTERM; killed")
            self.proc.kill()
            code = self.proc.wait()
        self.err_reader.join()
        if code != 0:
            self.failures.add(f"serve: exit code {code}")
        for line in self.err_lines[:10]:
            self.failures.add(f"serve: error: {line.rstrip()[:300]}")
        if self.good_answers == 0:
            self.failures.add("serve: no good answer at all")
        kinds = ", ".join(f"{k} {n}" for k, n in sorted(self.hostile.items()))
        return (f"serve: {self.good_answers} good answers (slowest {self.slowest:.2f} s); hostile: {kinds}")
