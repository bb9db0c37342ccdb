"""Alarm notifications around a quit, end to end: the fake central server with
the fake auth server behind it on 127.0.0.1:8080 and a logic application
whose Alarm block raises its alarm. What the auth server has not answered
when "q" comes is delivered before the program exits while the uplink
stands; what cannot go out is kept and sent after the next start."""
import json
import os
import subprocess
import sys

from conftest import DEVICE_ID, wait_for
from central import log_entries  # tests/support, on the path through the shared fixtures
from program import Program

SUPPORT = os.path.join(os.environ.get("VORN_SOURCE_DIR", ""), "tests", "support")

NETWORK = "3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
READERS = ["11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
           "44444444-4444-4444-8444-444444444444", "55555555-5555-4555-8555-555555555555"]


def prepare(work, delay):
    work.mkdir()
    config = {"id": DEVICE_ID, "network": "UUID(%s)" % NETWORK, "area": "Norr", "name": "Pannrum",
              "rights": "".join("U-%s#LR---;" % r for r in READERS), "endpoints": {"central": "127.0.0.1"}}
    (work / "config.json").write_text(json.dumps(config))
    (work / "certs").mkdir()
    (work / "virtual").mkdir()
    hooks = work / "apps" / "d3b07384-d113-4ec2-a386-1a7c2e5b8f00"  # off 8080, the central server's port
    hooks.mkdir(parents=True)
    (hooks / "config.json").write_text('{"version":1,"enabled":true,"app":{"port":18080}}')
    app = "aaaaaaaa-1111-4222-8333-444455556677"
    blocks = [
        {"id": 1, "type": 202, "uuid": "0a0b0c0d-1111-4222-8333-444455556671", "constant": {"InvertInput1": True}},
        {"id": 2, "type": 502, "uuid": "0a0b0c0d-1111-4222-8333-444455556672",
         "constant": {"Title": "Pump", "Description": "Pressure", "Delay": delay},
         "input": [{"type": "BOOL", "name": "State", "block": 1, "output": "Output"}]},
    ]
    data = {"version": 4, "file": {"uuid": app, "name": "Pannrum", "block": blocks}}
    (work / "virtual" / f"{app}.LOGIC").write_text(json.dumps({"id": app, "name": "Pannrum", "data": data}))


class Central:
    """The fake central server in the namespace, told what to do through its control file."""

    def __init__(self, ns, tmp_path):
        self.control, self.log, self.auth_log = tmp_path / "control", tmp_path / "central.log", tmp_path / "auth.log"
        self.control.write_text("")
        self.proc = subprocess.Popen(ns.command(sys.executable, os.path.join(SUPPORT, "central_server.py"), "8080",
                                                str(self.control), str(self.log), str(self.auth_log)))
        ns.pids.append(self.proc.pid)
        assert wait_for(lambda: log_entries(self.log, "listening"), 10)

    def tell(self, command):
        with open(self.control, "a") as f:
            f.write(command + "\n")

    def notifications(self):
        return sorted(n["uuid"] for n in log_entries(self.auth_log, "notification"))


def test_notifications_queued_at_quit_reach_the_auth_server_before_the_exit(vorn, netns, tmp_path):
    ns = netns()
    central = Central(ns, tmp_path)
    work = tmp_path / "vorn"
    prepare(work, 8)  # raised once the uplink stands, even on a loaded machine
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: log_entries(central.log, "received"), 30), program.text()
        central.tell("silent")  # what is sent now is lost on the way
        assert wait_for(lambda: program.text().count("Auth_Client_SendNotification: 0") >= len(READERS), 40), \
            program.text()
        central.tell("talk")
        assert wait_for(lambda: log_entries(central.log, "command")[-1:][0]["words"] == ["talk"], 10)
        assert program.quit() == 0  # at once: the first sending is lost, the wait sends again
        assert "ERROR: AddressSanitizer" not in program.text()
        assert central.notifications() == READERS
        assert not (work / "notifications.json").exists()
    finally:
        program.kill()


def test_notifications_that_cannot_go_out_are_sent_after_the_next_start(vorn, netns, tmp_path):
    ns = netns()
    central = Central(ns, tmp_path)
    central.tell("refuse")  # no uplink at all in the first run
    assert wait_for(lambda: log_entries(central.log, "command"), 10)
    work = tmp_path / "vorn"
    prepare(work, 0)
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: program.text().count("Auth_Client_SendNotification:") >= len(READERS), 30), \
            program.text()
        assert program.quit() == 0
        kept = json.loads((work / "notifications.json").read_text())
        assert len(kept["notifications"]) == len(READERS)
        assert central.notifications() == []

        central.tell("listen")
        program = Program(ns, vorn, work)
        assert wait_for(lambda: central.notifications() == READERS, 40), (central.notifications(), program.text())
        assert wait_for(lambda: not (work / "notifications.json").exists(), 10)
        assert program.quit() == 0
        assert central.notifications() == READERS  # each once: the alarm came back raised, not raised again
    finally:
        program.kill()
