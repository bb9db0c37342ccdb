"""Quitting the real program while its HTTP requests are under way: a server
that takes every connection and never says a word holds the web-OS key
download (TLS, into certs/), the firmware list fetch (plain HTTP), the
spot-price fetch of a logic application's Spotprice block (TLS) and the
booking query of its QORBokning block (the reusable client) open when "q"
comes. The program ends them, frees what they held and exits with 0."""
import json
import os
import subprocess
import sys

from conftest import read, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from central import start_controller  # noqa: E402

MUTE, KEYS, PRICES, BOOKING = 18086, 18087, 18088, 18089
# Accepts on each port given, logs each connection's port and never answers.
MUTE_SERVER = """
import selectors, socket, sys
log, held, sel = open(sys.argv[1], "a", buffering=1), [], selectors.DefaultSelector()
for port in sys.argv[2:]:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(port)))
    s.listen()
    sel.register(s, selectors.EVENT_READ)
log.write("listening\\n")
while True:
    for key, _ in sel.select():
        conn, _ = key.fileobj.accept()
        held.append(conn)
        log.write("accepted %d\\n" % key.fileobj.getsockname()[1])
"""


def test_quit_with_requests_in_flight_frees_them_and_exits_0(vorn, netns, tmp_path):
    ns = netns()
    log = tmp_path / "mute.log"
    ports = (MUTE, KEYS, PRICES, BOOKING)
    server = subprocess.Popen(ns.command(sys.executable, "-c", MUTE_SERVER, str(log), *map(str, ports)))
    ns.pids.append(server.pid)
    assert wait_for(lambda: "listening" in read(log), 10)

    def mute_endpoints(work):
        config = json.loads((work / "config.json").read_text())
        config["firmware"] = {"version": 0, "channel": "stable"}
        config["endpoints"]["firmware"] = "http://127.0.0.1:%d" % MUTE
        config["endpoints"]["webos"] = "127.0.0.1:%d" % KEYS
        config["endpoints"]["spotprice"] = "127.0.0.1:%d" % PRICES
        (work / "config.json").write_text(json.dumps(config))
        app = "aaaaaaaa-1111-4222-8333-444455556678"
        blocks = [{"id": 1, "type": 1401, "uuid": "0a0b0c0d-1111-4222-8333-444455556681"},
                  {"id": 2, "type": 608, "uuid": "0a0b0c0d-1111-4222-8333-444455556682",
                   "constant": {"Address": "127.0.0.1", "Port": BOOKING, "URL": "/next", "UUID": "room-1"}}]
        data = {"version": 4, "file": {"uuid": app, "name": "Rooms", "block": blocks}}
        (work / "virtual").mkdir()
        (work / "virtual" / f"{app}.LOGIC").write_text(json.dumps({"id": app, "name": "Rooms", "data": data}))

    _, _, work, program = start_controller(ns, vorn, tmp_path, prepare=mute_endpoints)
    try:
        every = lambda: all("accepted %d" % p in read(log) for p in ports)  # noqa: E731
        assert wait_for(every, 30), read(log) + program.text()
        assert program.quit() == 0, program.text()
        assert "LeakSanitizer" not in program.text() and "AddressSanitizer" not in program.text()
        # Each ends with its owner's one callback (the 5-s key download may have timed out before).
        assert "SimpleHTTPClient: Error occurred: 15 (Aborted)" in program.text()
    finally:
        program.kill()
