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
