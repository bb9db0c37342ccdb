"""The real program's web-hook points in a network namespace: a value the
front end writes to a server-mode point becomes its value in the loop, so the
virtual-device manager answers it without any HTTP request to the point."""
import json
import os
import sys

from conftest import read, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from central import ask, start_controller  # noqa: E402

HALL = "a0000000-0000-4000-8000-000000000001"


def test_a_written_server_point_is_current_without_a_request(vorn, netns, tmp_path):
    def hall(work):
        (work / "virtual").mkdir()
        (work / "virtual" / f"{HALL}.webhook").write_text(json.dumps(
            {"id": HALL, "name": "hall", "data": {"points": [{"name": "t", "value": "FLOAT(21.5)"}]}}))

    control, log, _, program = start_controller(netns(), vorn, tmp_path, prepare=hall)
    try:
        assert wait_for(lambda: program.seen("Created server-mode device 'hall' with 1 points"), 30), program.text()
        assert wait_for(lambda: program.seen("CloudClientNetwork_OpenSession(Core): Success"), 30), program.text()
        point = json.dumps({"cmd": "get", "id": HALL + ".t"})
        assert ask(control, log, "s:VirtualDevice", "point", point) == {"code": 0, "data": {"value": "FLOAT(21.50)"}}
        written = json.dumps({"cmd": "set", "id": HALL + ".t", "value": "FLOAT(19.0)"})
        assert ask(control, log, "s:VirtualDevice", "point", written)["code"] == 0, read(log)
        assert wait_for(lambda: ask(control, log, "s:VirtualDevice", "point", point)["data"]["value"] == "FLOAT(19.00)",
                        5), read(log)
        assert program.quit() == 0
        assert "ERROR: AddressSanitizer" not in program.text()
    finally:
        program.kill()
