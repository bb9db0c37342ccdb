"""The real program in end-to-end runs: the binary (fixture vorn), private
network namespaces whose default route leaves through an interface of a
known MAC address (fixture netns), and the program in the foreground on a
pty with its output collected as it comes (Program). conftest files import
the fixtures from here."""
import contextlib
import ctypes
import itertools
import os
import pty
import random
import signal
import socket
import subprocess
import threading
import time

import pytest

MAC = "00:11:22:33:44:55"
DEVICE_ID = "50469327-0000-0000-0000-001122334455"
_names = itertools.count()
_claims = []  # the port claims of this process, held until it ends


def claim_port():
    """A port no other test process on the machine holds, claimed as
    vt::FreePort claims it (an abstract socket name in the first network
    namespace, from below the kernel's automatic ports): for ports that name
    something outside the namespaces, such as the Modbus executable's socket
    in the shared /tmp, and so must differ between runs side by side."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        end = int(f.read().split()[0])
    start = max(1024, end // 2)
    first = random.randrange(start, end)
    for i in range(end - start):
        port = start + (first - start + i) % (end - start)
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            claim.bind(b"\0vorn-test-port-%d" % port)
        except OSError:
            claim.close()
            continue
        _claims.append(claim)
        return port
    raise RuntimeError("no port left to claim")


@pytest.fixture
def vorn():
    path = os.environ.get("VORN_BINARY")
    if not path or not os.path.exists(path):
        pytest.skip("VORN_BINARY names no built program")
    return os.path.abspath(path)


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


class Namespace:
    def __init__(self, default_route):
        self.name = f"vorn{os.getpid()}x{next(_names)}"
        self.pids = []  # every process the test started here, killed at the end
        if os.path.exists("/run/netns/" + self.name):  # left by a killed process of our pid
            _ip("netns", "del", self.name, check=False)
        _ip("netns", "add", self.name)
        _ip("-n", self.name, "link", "set", "lo", "up")
        if not default_route:
            return
        # A dummy interface where the kernel has one, else one end of a veth pair.
        if _ip("-n", self.name, "link", "add", "d0", "type", "dummy", check=False).returncode != 0:
            _ip("-n", self.name, "link", "add", "d0", "type", "veth", "peer", "name", "d1")
            _ip("-n", self.name, "link", "set", "d1", "up")
        _ip("-n", self.name, "link", "set", "d0", "address", MAC)
        _ip("-n", self.name, "link", "set", "d0", "up")
        _ip("-n", self.name, "address", "add", "192.0.2.10/24", "dev", "d0")
        _ip("-n", self.name, "route", "add", "default", "dev", "d0")

    def command(self, *argv):
        return ["ip", "netns", "exec", self.name, *argv]

    def close(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        _ip("netns", "del", self.name, check=False)


@contextlib.contextmanager
def inside(ns):
    """Sockets made in the block by this thread belong to the namespace's network; they keep it after."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    here = os.open("/proc/self/ns/net", os.O_RDONLY)
    there = os.open("/run/netns/" + ns.name, os.O_RDONLY)
    try:
        assert libc.setns(there, 0x40000000) == 0
        yield
    finally:
        libc.setns(here, 0x40000000)
        os.close(here)
        os.close(there)


@pytest.fixture
def netns():
    made = []

    def make(default_route=True):
        ns = Namespace(default_route)
        made.append(ns)
        return ns

    yield make
    for ns in made:
        ns.close()


def wait_for(predicate, timeout, step=0.1):
    """The predicate's first true value within timeout seconds, else None."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Program:
    """The program in the foreground on a pty, its output collected as it comes
    by a reader thread, so the program never waits on a full terminal."""

    def __init__(self, ns, vorn, cwd, *args):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(ns.command(vorn, "port=/dev/ttyS1", *args), cwd=cwd, stdin=slave, stdout=slave,
                                     stderr=slave, env={**os.environ, "TERM": "dumb"})
        ns.pids.append(self.proc.pid)
        os.close(slave)
        self.output = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            while chunk := os.read(self.master, 65536):
                with self.lock:
                    self.output.extend(chunk)
        except OSError:
            pass  # the program's end closed the terminal

    def seen(self, text):
        with self.lock:
            return text.encode() in self.output

    def quit(self):
        os.write(self.master, b"q")
        code = self.proc.wait(timeout=30)
        self.reader.join(5)
        os.close(self.master)
        return code

    def kill(self):
        """Ends the program if it still runs (the tests' cleanup)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def text(self):
        with self.lock:
            return self.output.decode(errors="replace")
