"""The program with the alarms, end to end in a network namespace: the fake
central server (with the fake auth server behind it) on 127.0.0.1:8080, the
fake relay on 127.0.0.1:8181, and a logic application whose Alarm block
raises its alarm. The auth server gets one notification per rights entry that
may read, the front end lists and signs the alarm on relay channel 97,
"Update" messages reach the cloud session, and a restart shows the same
situation."""
import importlib.util
import json
import os
import subprocess
import sys

from conftest import DEVICE_ID, read, wait_for

SUPPORT = os.path.join(os.environ.get("VORN_SOURCE_DIR", ""), "tests", "support")
_spec = importlib.util.spec_from_file_location(
    "core_test_cloud", os.path.join(os.path.dirname(__file__), "..", "core", "test_cloud.py"))
_cloud = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_cloud)
Program, log_entries = _cloud.Program, _cloud.log_entries

NETWORK = "3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
APP = "aaaaaaaa-1111-4222-8333-444455556666"
ALARM = "0a0b0c0d-1111-4222-8333-444455556662"  # the Alarm block's uuid is its alarm's
READER1, READER2 = "11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"
DENIED = "33333333-3333-4333-8333-333333333333"
TITLE = 'Pumplarm "P1"'


def prepare(work):
    work.mkdir()
    config = {"id": DEVICE_ID, "network": "UUID(%s)" % NETWORK, "area": "Norr", "name": "Pann/rum",
              "rights": "U-%s#LR---;G-%s#-R---;U-%s#L-WCD;" % (READER1, READER2, DENIED),
              "endpoints": {"central": "127.0.0.1", "relay": "127.0.0.1:8181"}}
    (work / "config.json").write_text(json.dumps(config))
    (work / "certs").mkdir()
    (work / "virtual").mkdir()
    # The web-hook application listens on 8080 by default, the port of the fake central server here.
    hooks = work / "apps" / "d3b07384-d113-4ec2-a386-1a7c2e5b8f00"
    hooks.mkdir(parents=True)
    (hooks / "config.json").write_text('{"version":1,"enabled":true,"app":{"port":18080}}')
    blocks = [
        {"id": 1, "type": 202, "uuid": "0a0b0c0d-1111-4222-8333-444455556661", "constant": {"InvertInput1": True}},
        # Raised once the uplink stands, even on a loaded machine: "Update" is UnAck.
        {"id": 2, "type": 502, "uuid": ALARM,
         "constant": {"Title": TITLE, "Description": "Trycket \u00e4r f\u00f6r h\u00f6gt", "Delay": 12},
         "input": [{"type": "BOOL", "name": "State", "block": 1, "output": "Output"}]},
    ]
    data = {"version": 4, "file": {"uuid": APP, "name": "Pannrum/Sida", "block": blocks}}
    (work / "virtual" / f"{APP}.LOGIC").write_text(json.dumps({"id": APP, "name": "Pannrum", "data": data}))


def updates(log):
    out = []
    for e in log_entries(log, "received"):
        if e["function"] == "STRING(Alarms)" and e["method"] == "STRING(Update)":
            out.append(json.loads(bytes.fromhex(e["payload"]).rstrip(b"\0")))
    return out


def summary(active, state, signed, blocked):
    b = lambda v: "true" if v else "false"  # noqa: E731
    return ('{"uuid":"%s","path":"Pannrum\\/Sida","title":"Pumplarm \\"P1\\"","description":"Trycket \u00e4r '
            'f\u00f6r h\u00f6gt","active":%s,"state":%s,"signed":%s,"blocked":%s}'
            % (ALARM, b(active), b(state), b(signed), b(blocked))).encode()


def start_peers(ns, tmp_path):
    """The fake central server (its control file and logs in tmp_path) and the
    fake relay in the namespace; the central server's and the auth server's logs."""
    control, central_log, auth_log = tmp_path / "control", tmp_path / "central.log", tmp_path / "auth.log"
    control.write_text("")
    central = subprocess.Popen(ns.command(sys.executable, os.path.join(SUPPORT, "central_server.py"), "8080",
                                          str(control), str(central_log), str(auth_log)))
    relay = subprocess.Popen(ns.command(sys.executable, os.path.join(SUPPORT, "tessor_relay.py"), "--port", "8181"))
    ns.pids += [central.pid, relay.pid]
    assert wait_for(lambda: log_entries(central_log, "listening"), 10)
    return control, central_log, auth_log


def test_an_alarm_block_reaches_users_the_front_end_and_survives_a_restart(vorn, netns, tmp_path):
    ns = netns()
    control, central_log, auth_log = start_peers(ns, tmp_path)
    work = tmp_path / "vorn"
    prepare(work)
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: program.seen("wAlarmsVAPP_Initialize: 0"), 30), program.text()
        assert wait_for(lambda: len(log_entries(auth_log, "notification")) >= 2, 30), program.text()
        notes = log_entries(auth_log, "notification")
        expected_title = ("Norr/Pann/rum: %s larmar!" % TITLE).encode()
        assert sorted(n["uuid"] for n in notes) == [READER1, READER2]  # the entry without "R" hears nothing
        for n in notes:
            assert bytes.fromhex(n["title_hex"]) == expected_title
            assert bytes.fromhex(n["message_hex"]) == "Trycket är för högt".encode()
        assert wait_for(lambda: [u for u in updates(central_log) if u["function"] == "ALARMING"], 10), read(central_log)
        # "Update" is UnAck: those sent before the uplink stands are gone, the rest come in order.
        functions = [u["function"] for u in updates(central_log)]
        order = ["STATE", "ALARMING_DELAYED", "ALARMING"]
        assert [f for f in order if f in functions] == functions[:functions.index("ALARMING") + 1]
        assert all(u["uuid"] == ALARM for u in updates(central_log))

        # The front end on relay channel 97 of the controller's network.
        fe = NsFrontEnd(ns)
        try:
            head = b'{"success":0,"area":"Norr","name":"Pann\\/rum","list":['
            assert fe.request("GetList", b'{"active":true}') == head + summary(1, 1, 0, 0) + b"]}"
            assert fe.request("GetList", b'{"signed":true}') == head + b"]}"
            sign = json.dumps({"version": 1, "uuid": ALARM}).encode()
            assert fe.request("Sign", sign) == b'{"success":0}'
            assert fe.request("Sign", sign) == b'{"success":1}'
            assert fe.request("GetAlarm", sign) == b'{"success":0}'
            unknown = json.dumps({"version": 1, "uuid": DENIED}).encode()
            assert fe.request("Sign", unknown, ptype=10, timeout=1) is None
            assert fe.request("Sign", unknown) == b""  # only the relay layer's empty acknowledgement of a type 2
            assert fe.request("Discover", b"", ptype=3, timeout=1) is None  # a response is not answered
            assert fe.request("Discover") == (
                '{"success":0,"uuid":"%s","area":"Norr","name":"Pann\\/rum"}' % DEVICE_ID).encode()
        finally:
            fe.close()
        assert wait_for(lambda: [u for u in updates(central_log) if u["function"] == "SIGNED"], 10)

        # The same alarm on the cloud session, its texts plain (jansson escapes them once).
        with open(control, "a") as f:
            f.write('request %s Alarms u8:0 GetList {"active":1}\n' % NETWORK.replace("-", ""))
        assert wait_for(lambda: log_entries(central_log, "answer"), 10), read(central_log)
        answer = json.loads(log_entries(central_log, "answer")[0]["text"])
        assert answer["code"] == 0 and answer["data"]["name"] == "Pann/rum"
        assert answer["data"]["list"] == [{"uuid": ALARM, "path": "Pannrum/Sida", "title": TITLE,
                                           "description": "Trycket är för högt", "active": True, "state": True,
                                           "signed": True, "blocked": False}]
        assert program.quit() == 0
        assert "ERROR: AddressSanitizer" not in program.text()
        stored = (work / "alarms" / "internal" / f"{ALARM}.json").read_bytes()
        assert b'"active":true,\r\n\t"state":true,\r\n\t"signed":true' in stored

        # Restarted: the same situation, and nothing is notified again.
        before = len(log_entries(auth_log, "notification"))
        program = Program(ns, vorn, work)
        assert wait_for(lambda: program.seen('wAlarm "%s" is registered.' % TITLE), 30), program.text()
        fe = NsFrontEnd(ns)
        try:
            listed = wait_for(lambda: fe.request("GetList", b"", timeout=2), 20)
            assert listed == head + summary(1, 1, 1, 0) + b"]}"
        finally:
            fe.close()
        assert len(log_entries(auth_log, "notification")) == before
        assert program.quit() == 0
    finally:
        if program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()


class NsFrontEnd:
    """The front end (alarm_frontend.py) as a child in the namespace, where the
    relay listens; one request per line over its pipes."""

    def __init__(self, ns):
        script = os.path.join(SUPPORT, "alarm_frontend.py")
        self.proc = subprocess.Popen(ns.command(sys.executable, script, "127.0.0.1", "8181", NETWORK),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ns.pids.append(self.proc.pid)
        assert self.proc.stdout.readline().strip() == "joined"

    def request(self, method, payload=b"", ptype=2, timeout=5):
        self.proc.stdin.write(json.dumps({"method": method, "payload": payload.hex(), "type": ptype,
                                          "timeout": timeout}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        return None if answer is None else bytes.fromhex(answer)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


OVERHEAT = "0a0b0c0d-1111-4222-8333-444455556675"


def room_app(work, falls_after):
    """A room at 30 degrees that falls to 25 once the application has run for
    falls_after seconds, an AnalogAlarm (high, 28, differential 1) on it and
    the Alarm "Overheat" on that; the Alarm "Marker" rises at the fall, so the
    notifications show what came before it and what after."""
    blocks = [
        {"id": 1, "type": 613, "uuid": "0a0b0c0d-1111-4222-8333-444455556671"},
        {"id": 2, "type": 702, "uuid": "0a0b0c0d-1111-4222-8333-444455556672", "constant": {"Type": 1, "Input2": falls_after},
         "input": [{"type": "DEC", "name": "Input1", "block": 1, "output": "Time"}]},
        {"id": 3, "type": 502, "uuid": "0a0b0c0d-1111-4222-8333-444455556673", "constant": {"Title": "Marker"},
         "input": [{"type": "BOOL", "name": "State", "block": 2, "output": "Output"}]},
        {"id": 4, "type": 302, "uuid": "0a0b0c0d-1111-4222-8333-444455556674", "constant": {"Input1": 30, "Input2": 25},
         "input": [{"type": "BOOL", "name": "Select", "block": 2, "output": "Output"}]},
        {"id": 5, "type": 1303, "uuid": "0a0b0c0d-1111-4222-8333-444455556676", "constant": {"Reference": 28, "Differential": 1},
         "input": [{"type": "DEC", "name": "Input", "block": 4, "output": "Output"}]},
        {"id": 6, "type": 502, "uuid": OVERHEAT, "constant": {"Title": "Overheat"},
         "input": [{"type": "BOOL", "name": "State", "block": 5, "output": "Status"}]},
    ]
    data = {"version": 4, "file": {"uuid": APP, "name": "Rum", "block": blocks}}
    (work / "virtual" / f"{APP}.LOGIC").write_text(json.dumps({"id": APP, "name": "Rum", "data": data}))


def test_a_restart_during_an_alarm_sends_no_false_all_clear_and_the_real_return_is_told(vorn, netns, tmp_path):
    ns = netns()
    control, central_log, auth_log = start_peers(ns, tmp_path)
    work = tmp_path / "vorn"
    prepare(work)
    room_app(work, 1e9)  # the room stays hot
    titles = lambda: [bytes.fromhex(n["title_hex"]).decode() for n in log_entries(auth_log, "notification")]  # noqa: E731
    raised = "Norr/Pann/rum: Overheat larmar!"
    returned = "Norr/Pann/rum: Overheat har återgått från larm."
    marker = "Norr/Pann/rum: Marker larmar!"
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: titles().count(raised) == 2, 40), (titles(), program.text())
        assert program.quit() == 0
        stored = (work / "alarms" / "internal" / f"{OVERHEAT}.json").read_bytes()
        assert b'"active":true,\r\n\t"state":true' in stored

        # Restarted while the room is still hot; it cools 20 s after the start.
        room_app(work, 20)
        program = Program(ns, vorn, work)
        assert wait_for(lambda: titles().count(returned) == 2, 60), (titles(), program.text())
        after = titles()
        assert after.count(marker) == 2 and after.index(marker) < after.index(returned), after  # told when it cooled, not at the start
        assert after.count(raised) == 2, after  # the restart raised nothing either
        assert program.quit() == 0
        assert "ERROR: AddressSanitizer" not in program.text()
    finally:
        if program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()
