"""The real program's console in a network namespace: a request field from
the central server that holds line breaks is logged with them escaped, on the
line of its own message, and cannot pass for a line of the program."""
import json
import os
import sys

from conftest import wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from central import ask, start_controller  # noqa: E402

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
