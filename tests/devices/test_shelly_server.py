"""The program's Shelly server on port 8181, in a network namespace, against
clients on the building's network: five idle sockets do not shut a device's
report out, a head that is not text is answered 400 at once, and a header of
8,000 bytes gets an error status instead of a reset."""
import json
import socket
import time

import pytest

from conftest import inside, wait_for
from program import Program

DEVICE = "0b7e6c1a-4f2d-4c3b-9a8e-1d2c3b4a5f62"
REPORT = b"GET /shelly/Hall?Button1=on HTTP/1.1\r\nHost: 127.0.0.1:8181\r\n\r\n"


def exchange(ns, data, timeout=5):
    """Sends data on a new connection; the reply head up to its blank line, b"" for a
    close without reply, or b"(reset)" when the connection was reset."""
    with inside(ns):
        s = socket.create_connection(("127.0.0.1", 8181), timeout=timeout)
    with s:
        try:
            s.sendall(data)
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
            return got
        except ConnectionResetError:
            return b"(reset)"


@pytest.fixture
def shelly(vorn, netns, tmp_path):
    ns = netns()
    work = tmp_path / "vorn"
    (work / "Shelly" / "devices").mkdir(parents=True)
    (work / "certs").mkdir()  # not a first start: no reboot after 30 s
    (work / "config.json").write_text(json.dumps({"timezone": {"TZ": "UTC0"}}))
    device = {"id": DEVICE, "type": "SNSN-0024X", "ip": "127.0.0.1", "name": "Hall"}
    (work / "Shelly" / "devices" / (DEVICE + ".json")).write_text(json.dumps(device))
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: program.seen("TCPServer_Listen(8181)"), 40), program.text()
        assert wait_for(lambda: exchange(ns, REPORT).startswith(b"HTTP/1.1 200 OK"), 10), program.text()
        yield ns, program
    finally:
        program.kill()


def test_idle_sockets_cannot_lock_the_devices_out(shelly):
    ns, program = shelly
    idle = []
    try:
        for _ in range(5):
            with inside(ns):
                idle.append(socket.create_connection(("127.0.0.1", 8181), timeout=5))
        time.sleep(0.5)  # every one of them is accepted and holds a slot
        for _ in range(3):
            start = time.monotonic()
            assert exchange(ns, REPORT).startswith(b"HTTP/1.1 200 OK"), program.text()[-3000:]
            assert time.monotonic() - start < 2
    finally:
        for s in idle:
            s.close()
    assert program.quit() == 0


@pytest.mark.parametrize("head,status", [
    (b"GET /shelly/Hall\x00 HTTP/1.1\r\n", b"HTTP/1.1 400 "),
    (b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" + bytes(range(32)), b"HTTP/1.1 400 "),
    (b"GET /shelly/Hall HTTP/1.1\r\nX-Long: " + b"a" * 8000 + b"\r\n\r\n", b"HTTP/1.1 431 "),
])
def test_heads_that_are_not_text_or_too_long_get_an_error_status(shelly, head, status):
    ns, program = shelly
    start = time.monotonic()
    reply = exchange(ns, head)
    assert reply.startswith(status), (reply, program.text()[-3000:])
    assert time.monotonic() - start < 2, "answered at once, not at the deadline"
    assert exchange(ns, REPORT).startswith(b"HTTP/1.1 200 OK")
    assert program.quit() == 0
