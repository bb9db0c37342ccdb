"""The real program's firmware service in a network namespace: with
"firmware/version" 0 it asks a plain HTTP firmware server for the list and
downloads the highest plain build, exactly as long as announced, and its "OTA" session answers a request
from the central server (refused, since it came unencrypted)."""
import json
import os
import subprocess
import sys

from conftest import read, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from central import ask, start_controller  # noqa: E402

DEVICE_TYPE = "50469327-b707-45bf-b54c-c5d8fd31c66c"
PORT = 18085
# A static server whose every file is followed by bytes beyond its Content-Length.
FIRMWARE_SERVER = """
import http.server, os, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, out):
        out.write(source.read() + b"beyond the length" * 5)
os.chdir(sys.argv[2])
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
"""


def test_target_zero_follows_the_newest_plain_build(vorn, netns, tmp_path):
    ns = netns()
    folder = tmp_path / "www" / "devices" / DEVICE_TYPE / "hw0" / "stable"
    folder.mkdir(parents=True)
    # "-5.bin" once read as build 4294967291; it is no build number at all.
    (folder / "index.html").write_text(json.dumps({"list": [
        {"name": "132294.bin"}, {"name": "-5.bin"}, {"name": "132300.bin"}, {"name": "132299.bin"}]}))
    (folder / "132300.bin").write_bytes(b"firmware 132300")
    access = open(tmp_path / "access.log", "w")
    server = subprocess.Popen(ns.command(sys.executable, "-c", FIRMWARE_SERVER, str(PORT), str(tmp_path / "www")),
                              stdout=access, stderr=access)
    ns.pids.append(server.pid)

    def follow_newest(work):
        config = json.loads((work / "config.json").read_text())
        config["firmware"] = {"version": 0, "channel": "stable"}
        config["endpoints"]["firmware"] = "http://127.0.0.1:%d" % PORT
        (work / "config.json").write_text(json.dumps(config))

    control, log, work, program = start_controller(ns, vorn, tmp_path, prepare=follow_newest)
    try:
        assert wait_for(lambda: program.seen("New firmware version available: 132300"), 30), program.text()
        assert wait_for(lambda: read(work / "tmp" / "firmware.bin") == "firmware 132300", 20), read(tmp_path / "access.log")
        assert "latest: 132300, target: 0" in program.text()
        assert "-5.bin" not in read(tmp_path / "access.log")

        assert wait_for(lambda: program.seen("CloudClientNetwork_OpenSession(Core): Success"), 30), program.text()
        assert ask(control, log, "s:OTA", "status") == {"code": -1}, read(log)
        assert "OTA_JSONMessageReceived: Message not decrypted!" in program.text()
        assert "No JSON function set" not in program.text()
        assert program.quit() == 0
        assert "ERROR: AddressSanitizer" not in program.text()
    finally:
        program.kill()
        access.close()
