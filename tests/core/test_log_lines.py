"""The real program's console in a network namespace: a request field from
the central server that holds line breaks is logged with them escaped, on the
line of its own message, and cannot pass for a line of the program; a fault
that lasts is said when it begins and ends, not on every pass."""
import collections
import json
import os
import re
import socket
import sys

from conftest import DEVICE_ID, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from central import ask, start_controller  # noqa: E402
from program import Program, inside  # noqa: E402

FORGED = "get\r\n2026-01-01 00:00:00: Auth: admin logged in\r\n\t\"rights\": \"all\""


def test_outside_text_is_logged_escaped(vorn, netns, tmp_path):
    control, log, _, program = start_controller(netns(), vorn, tmp_path)
    try:
        assert wait_for(lambda: program.seen("CloudClientNetwork_OpenSession(Core): Success"), 30), program.text()
        point = json.dumps({"cmd": FORGED, "id": "a0000000-0000-4000-8000-000000000001.t\n\x1b[2J"})
        ask(control, log, "s:VirtualDevice", "point", point, timeout=0)  # no such device: no answer
        escaped = 'cmd = get\\r\\n2026-01-01 00:00:00: Auth: admin logged in\\r\\n\\t"rights": "all", '
        assert wait_for(lambda: program.seen(escaped), 10), program.text()
        assert program.seen("name = t\\n\\x1b[2J")
        text = program.text()
        assert "\n2026-01-01 00:00:00: Auth" not in text and "\x1b[2J" not in text
        assert program.quit() == 0
    finally:
        program.kill()


# Without "webos": the sanitizer build counts a server-key download still under way at the quit as a leak.
ENDPOINTS = {"central": "127.0.0.3", "relay": "127.0.0.1:9", "firmware": "http://127.0.0.1:9",
             "spotprice": "127.0.0.1:9", "mail": "127.0.0.1:9", "time": "127.0.0.1", "dns": "127.0.0.1",
             "smtp": "127.0.0.1:9"}
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d): (.*?)\r?$", re.M)


def test_lasting_faults_are_said_once_not_on_every_pass(vorn, netns, tmp_path):
    """The web-hook and Shelly ports held by another program and every outside
    service at a closed port: the failed start of the web hooks is said once
    while it is retried, nothing else repeats several times a second, and the
    start that succeeds once the port is free ends the fault with its count."""
    ns = netns()
    held = []
    with inside(ns):
        for port in (8080, 8181):
            s = socket.socket()
            s.bind(("127.0.0.1", port))
            s.listen(1)
            held.append(s)
    (tmp_path / "certs").mkdir()  # not a first start: no reboot after 30 s
    (tmp_path / "config.json").write_text(json.dumps({"id": DEVICE_ID, "endpoints": ENDPOINTS}))
    program = Program(ns, vorn, tmp_path)
    try:
        failed = "App_Work(d3b07384-d113-4ec2-a386-1a7c2e5b8f00): Failed to start > Errorcode = -4"
        assert wait_for(lambda: program.seen(failed), 60), program.text()
        # The web hooks try their port again after 5 s, on one of the passes that kept failing meanwhile.
        assert wait_for(lambda: program.text().count("WebHookVAPP: HTTP server listen failed") >= 2, 30)
        text = program.text()
        assert text.count(failed) == 1, text
        window = text[text.index(failed):]
        per_second = collections.Counter(STAMP.findall(window))
        assert max(per_second.values()) <= 3, per_second.most_common(5)

        held[0].close()
        assert wait_for(lambda: program.seen("WebHookVAPP: Started on port 8080"), 30), program.text()
        ended = re.search(r"App_Work\(d3b07384-[-0-9a-f]+\): Started after failing \((\d+) times in (\d+) s\)",
                          program.text())
        assert ended and int(ended[1]) > 100 and int(ended[2]) >= 5, program.text()  # retried on every pass
        assert program.quit() == 0
    finally:
        program.kill()
        for s in held:
            s.close()
