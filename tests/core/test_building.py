"""A small building through the front-end protocols, as an integrator sets it
up, in one network namespace: a pymodbus field device (a room temperature in
holding register 0, a heating relay on coil 0), a web-hook setpoint, and a
logic application with a thermostat, a weekly schedule and an analog alarm
with its Alarm block. The devices are created and their points connected
through the manager session on "Core" (the fake central server, with the fake
auth server behind it), the schedule is given its item on relay channel 12,
the setpoint is PUT over HTTP. Each chain is checked (field -> point -> logic
-> coil, web hook -> logic, schedule -> logic, logic -> alarm ->
notification); then the program restarts during the alarm and the field
device stalls once, and configuration, state and notifications come through:
no false all-clear, the real return told, values flowing again."""
import datetime
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import time

from conftest import DEVICE_ID, read, wait_for
from program import Program, inside

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from alarm_frontend import FrontEnd  # noqa: E402
from central import NETWORK, ask, log_entries, start_central  # noqa: E402

SUPPORT = os.path.join(os.path.dirname(__file__), "..", "support")
PEER = os.path.join(SUPPORT, "modbus_peer.py")
RELAY = os.path.join(SUPPORT, "tessor_relay.py")
MODBUS_APP = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17"
HOOK_APP = "d3b07384-d113-4ec2-a386-1a7c2e5b8f00"
PLC = "6d1f0b4e-8a52-4c1e-9f3a-2b7c5d9e0b01"       # the Modbus device
HOOK = "a0000000-0000-4000-8000-0000000000b1"      # the web-hook device "building"
APP = "aaaaaaaa-1111-4222-8333-4444555566b1"       # the logic application
SCHEDULE = "5b0c1d2e-3f40-4a51-8b62-7c8d9e0f1ab1"
ALARM = "0a0b0c0d-1111-4222-8333-4444555566b8"     # the Alarm block's uuid is its alarm's
ITEM = "0f8e4c52-3b1a-4d7e-9a6b-2c5d8e1f4ab1"
READER = "11111111-1111-4111-8111-1111111111b1"
# The field device's port names the Modbus executable's socket in the shared /tmp: one no other test uses.
PORT, HTTP_PORT, RELAY_PORT = 5020, 18080, 8090
RAISED = "Norr/Skola: Låg temperatur larmar!"
RETURNED = "Norr/Skola: Låg temperatur har återgått från larm."


def wire(kind, name, block, output):
    return {"type": kind, "name": name, "block": block, "output": output}


def application():
    """Heat = the thermostat AND the schedule's "Komfort" output; the alarm
    watches the room temperature (low at 16, cleared at 17). The temperature
    input starts at 20, not 0, so that no alarm rises before the field's
    first value arrives."""
    uuid = lambda n: "0a0b0c0d-1111-4222-8333-4444555566%02x" % n  # noqa: E731
    blocks = [
        {"id": 1, "type": 4, "uuid": uuid(0xb1),
         "constant": {"Scope": 3, "Name": "Temperature", "Unit": "C", "Value": 20}},
        {"id": 2, "type": 4, "uuid": uuid(0xb2),
         "constant": {"Scope": 3, "Name": "Setpoint", "Unit": "C", "Value": 21}},
        {"id": 3, "type": 1001, "uuid": uuid(0xb3), "constant": {"Hysteresis": 0.5},
         "input": [wire("DEC", "Temperature", 1, "Value"), wire("DEC", "SetPoint", 2, "Value")]},
        {"id": 4, "type": 801, "uuid": uuid(0xb4),
         "constant": {"UUID": SCHEDULE, "Name": "Vecka", "Output1": "Komfort"}},
        {"id": 5, "type": 201, "uuid": uuid(0xb5),
         "input": [wire("BOOL", "Input1", 3, "Active"), wire("BOOL", "Input2", 4, "Output1")]},
        {"id": 6, "type": 3, "uuid": uuid(0xb6), "constant": {"Scope": 3, "Name": "Heat"},
         "input": [wire("BOOL", "Value", 5, "Output")]},
        {"id": 7, "type": 1303, "uuid": uuid(0xb7), "constant": {"Type": 1, "Reference": 16, "Differential": 1},
         "input": [wire("DEC", "Input", 1, "Value")]},
        {"id": 8, "type": 502, "uuid": ALARM,
         "constant": {"Title": "Låg temperatur", "Description": "Rummet är kallt"},
         "input": [wire("BOOL", "State", 7, "Status")]},
    ]
    return {"version": 4, "file": {"uuid": APP, "name": "Klassrum", "block": blocks}}


DEVICES = [
    {"model": "MBS", "id": PLC, "name": "Pannrum PLC", "data": {
        "type": "master", "tcp_host": "127.0.0.1", "tcp_port": PORT, "points": [
            {"name": "Temperature", "direction": 1, "type": 10, "unit": "C", "combine": "raw16s", "scale": 0.1,
             "modbus_address": 0, "poll_interval": 200},
            {"name": "Relay", "direction": 0, "type": 9, "value": "BOOL(False)", "modbus_function": 1,
             "modbus_address": 0}]}},
    {"model": "webhook", "id": HOOK, "name": "building", "data": {
        "points": [{"name": "setpoint", "type": 11, "value": "DOUBLE(21.0)", "unit": "C"}]}},
    {"model": "LOGIC", "id": APP, "name": "Klassrum", "data": application()},
]
CONNECTIONS = [(PLC + ".Temperature", APP + ".Temperature"), (HOOK + ".setpoint", APP + ".Setpoint"),
               (APP + ".Heat", PLC + ".Relay")]


def folder(tmp_path, vorn):
    """The controller's folder before the integrator's work: its settings, the
    Modbus executable of this build, the web-hook port."""
    work = tmp_path / "vorn"
    (work / "certs").mkdir(parents=True)  # not a first start: no reboot after 30 s
    config = {"id": DEVICE_ID, "network": "UUID(%s)" % NETWORK, "area": "Norr", "name": "Skola",
              "rights": "U-%s#LR---;" % READER, "timezone": {"TZ": "UTC0"},
              "endpoints": {"central": "127.0.0.1", "relay": "127.0.0.1:%d" % RELAY_PORT}}
    (work / "config.json").write_text(json.dumps(config))
    daemon = os.path.join(os.path.dirname(vorn), "ModbusDaemon")
    for app, settings in ((MODBUS_APP, {"daemon_path": daemon}), (HOOK_APP, {"port": HTTP_PORT})):
        (work / "apps" / app).mkdir(parents=True)
        (work / "apps" / app / "config.json").write_text(json.dumps({"version": 1, "enabled": True, "app": settings}))
    return work


class Building:
    """The peers around the program and the integrator's tools."""

    def __init__(self, ns, tmp_path):
        self.ns = ns
        self.auth_log = tmp_path / "auth.log"
        self.control, self.log = start_central(ns, tmp_path, "010000", str(self.auth_log))
        relay = subprocess.Popen(ns.command(sys.executable, RELAY, "--port", str(RELAY_PORT),
                                            "--control", str(RELAY_PORT + 1)))
        self.field = subprocess.Popen(ns.command(sys.executable, PEER, "server", "tcp", str(PORT), "0=185"))
        ns.pids += [relay.pid, self.field.pid]
        self.schedules = None

    def ask(self, method, params, function="Core", channel="s:VirtualDevice"):
        return ask(self.control, self.log, channel, method, json.dumps(params), function=function)

    def value(self, destination):
        """The value a point holds as the manager reads it, in text form ("BOOL(True)")."""
        answer = self.ask("point", {"cmd": "get", "id": destination})
        return answer["data"]["value"] if answer and answer["code"] == 0 else None

    def number(self, destination):
        text = self.value(destination)
        return float(text[text.index("(") + 1:-1]) if text else None

    def modbus(self, *argv):
        out = subprocess.run(self.ns.command(sys.executable, PEER, *argv), capture_output=True, text=True, timeout=20)
        return out.stdout.strip()

    def room(self, tenths):
        self.modbus("write", "tcp", str(PORT), "0", str(tenths))

    def relay(self):
        return self.modbus("coils", "tcp", str(PORT), "0", "1")

    def put_setpoint(self, text):
        with inside(self.ns):
            c = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=10)
            c.connect()
        try:
            c.request("PUT", "/api/webhook/building/setpoint", json.dumps({"value": text}))
            reply = c.getresponse()
            return reply.status, json.loads(reply.read())
        finally:
            c.close()

    def notes(self, title=None, since=0):
        """The notifications the auth server got, from the since-th on, of that title when given."""
        notes = log_entries(self.auth_log, "notification")[since:]
        return [n for n in notes if title is None or bytes.fromhex(n["title_hex"]).decode() == title]

    def updates(self):
        return [json.loads(bytes.fromhex(e["payload"]).rstrip(b"\0"))["function"]
                for e in log_entries(self.log, "received")
                if e["function"] == "STRING(Alarms)" and e["method"] == "STRING(Update)"]

    def alarm(self):
        answer = self.ask("GetList", {}, function="Alarms", channel="u8:0")
        return answer["data"]["list"] if answer and answer["code"] == 0 else None

    def schedule(self, method, data):
        """A request to the schedule store on relay channel 12, as the front end sends it."""
        def joined():  # the controller's name and number on the relay, the front end's own left out
            with inside(self.ns):
                with socket.create_connection(("127.0.0.1", RELAY_PORT + 1), timeout=5) as s:
                    s.sendall(b"members\n")
                    line = s.makefile().readline().split()[1:]
            mine = self.schedules.device if self.schedules else None
            return [m.rsplit("=", 1) for m in line if NETWORK in m and int(m.rsplit("=", 1)[1]) != mine]
        members = wait_for(joined, 20)
        assert members, "the controller never joined the relay network"
        name, device = members[0]
        if not self.schedules:
            with inside(self.ns):
                self.schedules = FrontEnd("127.0.0.1", RELAY_PORT, name, vendor=2)
            self.schedules.join()
        payload = json.dumps({"version": 1, "uuid": SCHEDULE, "data": data}).encode()
        reply = self.schedules.request(method, payload, int(device), 12, 10, 10)
        return json.loads(reply) if reply else None

    def close(self):
        if self.schedules:
            self.schedules.close()


def comfort_all_day():
    yesterday = datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=1)
    return {"uuid": ITEM, "title": "Lektioner", "startDate": yesterday.isoformat(), "outputs": ["Komfort"],
            "repeat": {"type": "week", "days": ["all"], "time": [{"start": "00:00:00", "end": "23:59:59"}],
                       "range": []}}


def test_a_small_building_through_its_front_end_protocols(vorn, netns, tmp_path):
    ns = netns()
    b = Building(ns, tmp_path)
    work = folder(tmp_path, vorn)
    program = Program(ns, vorn, work)
    log = lambda: program.text()[-3000:]  # noqa: E731
    try:
        assert wait_for(lambda: program.seen("CloudClientNetwork_OpenSession(Core): Success"), 30), program.text()
        models = lambda: {m["model"] for m in (b.ask("model", {"cmd": "list"}) or {"data": []})["data"]}  # noqa: E731
        assert wait_for(lambda: {"MBS", "webhook", "LOGIC"} <= models(), 30), log()
        for device in DEVICES:
            assert b.ask("create", device) == {"code": 0, "data": {}}, (device["model"], log())

        # field -> point: the integrator sees the room's 18.5 degrees, then
        # connects the points; the logic's input gets the value there is.
        assert wait_for(lambda: b.number(PLC + ".Temperature") == 18.5, 20), log()
        for src, dst in CONNECTIONS:
            assert b.ask("connect", {"src": src, "dst": dst}) == {"code": 0, "data": {}}, (src, dst)
        assert wait_for(lambda: b.number(APP + ".Temperature") == 18.5, 10), log()
        assert b.value(APP + ".Heat") == "BOOL(False)" and b.relay() == "0"  # no schedule item yet

        # schedule -> logic -> coil: an item active all day lets the thermostat heat.
        listed = lambda: SCHEDULE in json.dumps(b.schedule("GetList", {}))  # noqa: E731
        assert wait_for(listed, 20), log()
        assert b.schedule("SetItem", comfort_all_day()) == {"success": 1}
        assert wait_for(lambda: b.relay() == "1", 10), log()
        assert b.value(APP + ".Heat") == "BOOL(True)"

        # field -> logic -> coil: 23.5 degrees are above 21 + 0.5.
        b.room(235)
        assert wait_for(lambda: b.relay() == "0", 10), log()

        # web hook -> logic -> coil: a setpoint of 25 heats again.
        status, reply = b.put_setpoint("DOUBLE(25.0)")
        assert status == 200 and reply["result"] == 0, reply
        assert wait_for(lambda: b.number(APP + ".Setpoint") == 25.0, 10), log()
        assert wait_for(lambda: b.relay() == "1", 10), log()

        # logic -> alarm -> notification: 15 degrees raise the alarm; the heat stays on.
        b.room(150)
        assert wait_for(lambda: b.notes(RAISED), 20), log()
        assert [n["uuid"] for n in b.notes()] == [READER]
        assert bytes.fromhex(b.notes()[0]["message_hex"]).decode() == "Rummet är kallt"
        assert wait_for(lambda: "ALARMING" in b.updates(), 10), read(b.log)[-3000:]
        listed = b.alarm()
        assert listed and listed[0]["uuid"] == ALARM and listed[0]["active"] and listed[0]["state"], listed
        assert b.relay() == "1"

        # A restart during the alarm, and the room cools further meanwhile: the
        # configuration and the state come back, and nothing is told that did
        # not happen.
        assert program.quit() == 0
        assert "Sanitizer" not in program.text(), log()
        told = len(b.notes())
        b.room(140)
        program = Program(ns, vorn, work)
        assert wait_for(lambda: program.seen("CloudClientNetwork_OpenSession(Core): Success"), 30), program.text()
        assert wait_for(lambda: b.number(APP + ".Temperature") == 14.0, 20), log()
        devices = {d["id"]: d for d in b.ask("list", {})["data"]}
        for src, dst in CONNECTIONS:
            device, name = src.split(".", 1)
            point = [p for p in devices[device]["points"] if p["name"] == name]
            assert point and point[0]["connections"] == [dst], (src, devices.get(device))
        assert b.number(HOOK + ".setpoint") == 25.0, log()
        assert b.number(APP + ".Setpoint") == 25.0, log()
        listed = wait_for(b.alarm, 10)
        assert listed and listed[0]["active"] and listed[0]["state"], listed
        assert not wait_for(lambda: b.notes(since=told), 3), b.notes(since=told)  # no false all-clear
        assert b.relay() == "1"

        # The real return is told, once.
        told = len(b.notes())
        b.room(180)
        assert wait_for(lambda: b.notes(RETURNED, since=told), 20), (b.notes(since=told), log())
        assert not wait_for(lambda: b.notes(since=told + 1), 1), b.notes(since=told)

        # The field device stalls for 4 s; afterwards values flow again: at
        # 26 degrees the heat stops.
        b.field.send_signal(signal.SIGSTOP)
        time.sleep(4)  # the stall itself
        b.field.send_signal(signal.SIGCONT)
        b.room(260)
        assert wait_for(lambda: b.number(APP + ".Temperature") == 26.0, 15), log()
        assert wait_for(lambda: b.relay() == "0", 10), log()

        # schedule -> logic the other way: at 19 degrees it heats, without its item it stops.
        b.room(190)
        assert wait_for(lambda: b.relay() == "1", 10), log()
        assert b.schedule("DeleteItem", {"uuid": ITEM}) == {"success": 0}
        assert wait_for(lambda: b.relay() == "0", 10), log()
        assert program.quit() == 0
        assert "Sanitizer" not in program.text(), log()
    finally:
        b.close()
        program.kill()
