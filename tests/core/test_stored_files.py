"""The real program and its stored files: what it cannot read is kept aside
byte for byte before a fresh file replaces it, temporaries that killed writes
left anywhere are gone after a start, and a file whose content does not
change is not written again."""
import json
import os
import re
import subprocess
import sys
import time
import urllib.request

from conftest import DEVICE_ID, read, wait_for
from program import Program

WEBHOOK_APP = "d3b07384-d113-4ec2-a386-1a7c2e5b8f00"
USER_ALARM = "0a0b0c0d-1111-4222-8333-444455556670"
# What a cut or a bad disk leaves in each kind of file the start reads and would replace.
TORN = {
    f"virtual/{DEVICE_ID}.IO": '{\n "id": "%s",\n "name": "I/O Controller",\n "values": {"Relay1": "BOOL(True)"},\n'
                                ' "connections": ["Relay1>aaaaaaaa-2222-4333-8444-555555555555.In"], "da' % DEVICE_ID,
    "alarms/data.json": '{\r\n\t"vers',
    f"alarms/{USER_ALARM}.json": '{\r\n\t"version":1,\r\n\t"priority":0,\r\n\t"path":"",\r\n\t"title":"Pu',
    "Logics/settings.json": '{\n "version": \x00\x00\x00',
    "Shelly/config.json": '{\n "vers',
    f"apps/{WEBHOOK_APP}/config.json": '{"version":1,"enabled":tr',
}


def prepare(work):
    (work / "certs").mkdir(parents=True)
    config = {"id": DEVICE_ID, "network": "UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)", "name": "Pannrum"}
    (work / "config.json").write_text(json.dumps(config))


def test_unreadable_stored_files_are_kept_aside_and_the_start_goes_on(vorn, netns, tmp_path):
    ns = netns()
    work = tmp_path / "vorn"
    prepare(work)
    for name, text in TORN.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_bytes(text.encode())
    # A copy kept at an earlier start is never replaced.
    earlier = work / "apps" / WEBHOOK_APP / "config.json.broken"
    earlier.write_bytes(b'{"from an earlier start"')
    program = Program(ns, vorn, work)
    try:
        kept = {name: (f"{name}.broken.1" if name.startswith("apps/") else f"{name}.broken") for name in TORN}
        assert wait_for(lambda: all((work / k).exists() for k in kept.values()), 40), (
            [k for k in kept.values() if not (work / k).exists()], program.text())
        assert wait_for(lambda: program.seen("Created virtual device for hardware master"), 20), program.text()
        assert program.quit() == 0
    finally:
        program.kill()
    out, log = program.text(), read(work / "vorn.log")
    assert "ERROR: AddressSanitizer" not in out
    for name, text in TORN.items():
        assert (work / kept[name]).read_bytes() == text.encode(), name
        assert f"kept as {kept[name]}" in out and f"kept as {kept[name]}" in log, name
        json.loads((work / name).read_text())  # the start went on with a fresh file
    assert earlier.read_bytes() == b'{"from an earlier start"'
    device = json.loads((work / f"virtual/{DEVICE_ID}.IO").read_text())
    assert device["id"] == DEVICE_ID and device["values"] == {}


def test_a_start_removes_the_temporaries_of_killed_writes_in_every_folder(vorn, netns, tmp_path):
    ns = netns()
    work = tmp_path / "vorn"
    prepare(work)
    left = ["config.json.tmp.Ab3xZ9", "virtual/0a0b0c0d-1111-4222-8333-444455556666.webhook.tmp.q1W2e3",
            "virtual/0a0b0c0d-1111-4222-8333-444455556667.MBS.tmp.ZZ09aa", "Shelly/config.json.tmp.AbCdEf",
            "alarms/internal/0a0b0c0d-1111-4222-8333-444455556668.json.tmp.123456", "Logics/storage/x.json.tmp.abcdef",
            "tmp/firmware.bin.tmp.Q7w8E9", "apps/x/config.json.tmp.zzzzzz", "DozedAri/node.json.tmp.00000a"]
    ours = ["notes.tmp.keep", "virtual/readme.tmp.1234567", "tmp/firmware.bin"]
    for name in left + ours:
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_bytes(b"{half")
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: program.seen("VornController_Init"), 30), program.text()
        assert program.quit() == 0
    finally:
        program.kill()
    for name in left:
        assert not (work / name).exists(), name
        assert f"Removed {name}, left by an interrupted write" in program.text().replace("./", ""), name
    for name in ours:
        assert (work / name).exists(), name


HOOKS = "0a0b0c0d-1111-4222-8333-444455556666"


def webhook_device(work, points, direction):
    """The web-hook application on port 18080 and one device "hooks" of that many points."""
    app = work / "apps" / WEBHOOK_APP
    app.mkdir(parents=True, exist_ok=True)
    (app / "config.json").write_text('{"version":1,"enabled":true,"app":{"port":18080}}')
    (work / "virtual").mkdir(exist_ok=True)
    data = {"mode": "server", "points": [{"name": "P%d" % i, "direction": direction, "type": 10,
                                          "value": "FLOAT(0.0)", "unit": "kWh"} for i in range(points)]}
    path = work / "virtual" / f"{HOOKS}.webhook"
    path.write_text(json.dumps({"id": HOOKS, "name": "hooks", "model": "webhook", "data": data}, indent=1))
    return path


def put(ns, point, value):
    """One PUT from inside the namespace, where the program listens; the HTTP status."""
    code = ("import json, urllib.request; "
            "r = urllib.request.Request('http://127.0.0.1:18080/api/webhook/hooks/%s', "
            "data=json.dumps({'value': '%s'}).encode(), method='PUT'); "
            "print(urllib.request.urlopen(r, timeout=5).status)" % (point, value))
    done = subprocess.run(ns.command(sys.executable, "-c", code), capture_output=True, text=True, timeout=20)
    return done.stdout.strip()


def test_a_device_file_whose_content_does_not_change_is_not_written_again(vorn, netns, tmp_path):
    ns = netns()
    work = tmp_path / "vorn"
    prepare(work)
    path = webhook_device(work, 200, 0)
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: program.seen("Created server-mode device 'hooks' with 200 points"), 30), program.text()
        # The first write brings the file to the program's own form; from then on it holds the same.
        first = os.stat(path)
        assert put(ns, "P0", "FLOAT(1.5)") == "200"
        assert wait_for(lambda: os.stat(path).st_ino != first.st_ino, 15)
        before = os.stat(path)
        assert before.st_size > 20000
        # Values written and written back: each asks for a write, none changes the file.
        for i in range(1, 4):
            assert put(ns, "P%d" % i, "FLOAT(%d.5)" % i) == "200"
            assert put(ns, "P%d" % i, "FLOAT(0.0)") == "200"
        time.sleep(max(0.0, before.st_mtime + 12 - time.time()))  # past the 10 s between two writes of a device
        after = os.stat(path)
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
        assert program.quit() == 0
    finally:
        program.kill()


def test_a_full_disk_is_said_once_and_saves_come_back_when_there_is_room(vorn, netns, tmp_path):
    ns = netns()
    source, disk = tmp_path / "source", tmp_path / "disk"
    prepare(source)
    webhook_device(source, 3, 0)
    disk.mkdir()
    log = tmp_path / "out.txt"
    # A small disk of its own, seen only by the program (a mount namespace of its own).
    script = (f"mount -t tmpfs -o size=4m tmpfs {disk} && cp -a {source}/. {disk}/ && cd {disk} && "
              f"exec {vorn} port=/dev/ttyS1")
    with open(log, "wb") as out:
        p = subprocess.Popen(ns.command("unshare", "-m", "--propagation", "private", "sh", "-c", script),
                             stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
    ns.pids.append(p.pid)
    try:
        assert wait_for(lambda: "Created server-mode device 'hooks' with 3 points" in read(log), 30), read(log)
        seen = f"/proc/{p.pid}/root{disk}"
        with open(f"{seen}/fill", "wb") as f:  # the disk fills up
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        end = time.monotonic() + 10  # attempts after 0, 1, 3 and 7 s
        i = 0
        while time.monotonic() < end:
            assert put(ns, "P%d" % (i % 3), "FLOAT(%d.5)" % i) == "200"
            i += 1
            time.sleep(0.25)
        failed = read(log).count("jansson_dump_file:")
        assert failed == 1, read(log)
        os.unlink(f"{seen}/fill")  # room again: the next attempt, 8 s after the last, saves
        assert wait_for(lambda: "saved again" in read(log), 30), read(log)
        stored = json.loads(open(f"{seen}/virtual/{HOOKS}.webhook").read())
        assert stored["values"]["P%d" % ((i - 1) % 3)] == "FLOAT(%d.50)" % (i - 1)
    finally:
        p.kill()
        p.wait()
