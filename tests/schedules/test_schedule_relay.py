"""The program with a logic application holding an AdvancedSchedule block,
on the fake relay: a front end on the same virtual network lists the
schedule on channel 12, adds an item that starts a few seconds ahead (an
"added" push, the schedule file written) and sees it turn active on time."""
import datetime
import importlib.util
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from conftest import wait_for  # noqa: E402
from alarm_frontend import FrontEnd  # noqa: E402
from program import inside  # noqa: E402

_spec = importlib.util.spec_from_file_location("core_test_cloud", os.path.join(HERE, "..", "core", "test_cloud.py"))
_cloud = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_cloud)
Program = _cloud.Program  # the program on a pty, drained by a thread

RELAY = os.path.join(HERE, "..", "support", "tessor_relay.py")
NETWORK = "3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
APP = "aaaaaaaa-1111-4222-8333-444455556666"
SCHEDULE = "5b0c1d2e-3f40-4a51-8b62-7c8d9e0f1a2b"
ITEM = "0f8e4c52-3b1a-4d7e-9a6b-2c5d8e1f4a70"


def control(port, line):
    import socket
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall((line + "\n").encode())
        return s.makefile().readline().strip()


def test_a_front_end_adds_an_item_that_turns_active(vorn, netns, tmp_path):
    ns = netns()
    relay = subprocess.Popen(ns.command(sys.executable, RELAY, "--port", "8090", "--control", "8091"))
    ns.pids.append(relay.pid)
    work = tmp_path / "vorn"
    (work / "virtual").mkdir(parents=True)
    (work / "certs").mkdir()
    config = {"network": "UUID(%s)" % NETWORK, "endpoints": {"relay": "127.0.0.1:8090"}, "timezone": {"TZ": "UTC0"}}
    (work / "config.json").write_text(json.dumps(config))
    block = {"id": 1, "type": 801, "uuid": "0a0b0c0d-1111-4222-8333-444455556661",
             "constant": {"UUID": SCHEDULE, "Name": "Week", "Output1": "Pump"}}
    data = {"version": 4, "file": {"uuid": APP, "name": "Heating", "block": [block]}}
    (work / "virtual" / f"{APP}.LOGIC").write_text(json.dumps({"id": APP, "name": "Heating", "data": data}))
    program = Program(ns, vorn, work)
    seen = program.seen
    peer = None
    try:
        assert wait_for(lambda: seen("wScheduleV2 initiated(%s): Heating/Week" % SCHEDULE), 40), program.text()

        def joined():
            with inside(ns):
                return [m for m in control(8091, "members").split()[1:] if NETWORK in m]
        members = wait_for(joined, 20)
        assert members, program.text()
        name, device = members[0].rsplit("=", 1)
        device = int(device)
        with inside(ns):
            peer = FrontEnd("127.0.0.1", 8090, name, vendor=2)
        peer.join()
        call = lambda method, payload: peer.request(method, payload.encode(), device, 12, 10, 10).decode()  # noqa: E731
        pushed = lambda timeout=10: peer.push("ItemEvent", timeout).decode()  # noqa: E731
        assert call("GetList", "") == '{"success":0,"list":[{"uuid":"%s","name":"Heating\\/Week"}]}' % SCHEDULE
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        start = now + datetime.timedelta(seconds=6)
        end = min(start + datetime.timedelta(seconds=120), start.replace(hour=23, minute=59, second=59))
        item = {"uuid": ITEM, "title": "Soon", "startDate": start.strftime("%Y-%m-%d"), "outputs": ["Pump"],
                "repeat": {"type": "week", "days": ["all"],
                           "time": [{"start": start.strftime("%H:%M:%S"), "end": end.strftime("%H:%M:%S")}], "range": []}}
        reply = call("SetItem", json.dumps({"version": 1, "uuid": SCHEDULE, "data": item}))
        assert json.loads(reply) == {"success": 1}
        added = json.loads(pushed())
        assert added["event"] == "added" and added["uuid"] == ITEM and added["data"]["title"] == "Soon"
        path = work / "wSchedules" / f"{SCHEDULE}.json"
        assert wait_for(lambda: path.exists() and ITEM in path.read_text(), 5)
        activated = json.loads(pushed(20))
        at = datetime.datetime.now(datetime.timezone.utc)
        assert activated["event"] == "activated"
        assert (at - start).total_seconds() < 2.5, (at, start)
        assert wait_for(lambda: seen(',"event":"activated"}'), 5)
        delete = json.dumps({"version": 1, "uuid": SCHEDULE, "data": {"uuid": ITEM}})
        assert call("DeleteItem", delete) == '{"success":0}'
        assert pushed() == '{"schedule":"%s","uuid":"%s","event":"deleted"}' % (SCHEDULE, ITEM)
        assert wait_for(lambda: ITEM not in path.read_text(), 5)
        assert program.quit() == 0
        assert "wScheduleV2_Dispose();" in program.text()
    finally:
        if peer:
            peer.close()
        if program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()
