"""The program's cloud uplink in a network namespace: the fake central server
on 127.0.0.1:8080 sees the start-up's heartbeats, gets the central data when
it asks, its requests reach the sessions that hang off "Core", and every
value report of a many-point device arrives; with no endpoint configured
nothing connects anywhere and the apps still have theirs."""
import json
import os
import subprocess
import sys

from conftest import DEVICE_ID, read, wait_for
from program import Program

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import auth_server  # noqa: E402
import tls_ca  # noqa: E402
from central import NETWORK, controller_folder, log_entries, start_central, start_controller  # noqa: E402


def test_the_uplink_reaches_the_central_server(vorn, netns, tmp_path):
    control, log, _, program = start_controller(netns(), vorn, tmp_path, "010001")
    try:
        assert wait_for(lambda: program.seen("CloudClientNetwork_OpenSession(Core): Success"), 30), program.text()
        assert wait_for(lambda: [e for e in log_entries(log, "data") if e["md5_ok"]], 20), read(log)
        data = [e for e in log_entries(log, "data") if e["md5_ok"]][0]
        central = json.loads(data["text"])
        assert central["network"] == "UUID(%s)" % NETWORK and central["version"] == 1
        beats = [e for e in log_entries(log, "received") if e["method"] == "STRING(Heartbeat)"]
        assert beats and beats[0]["src"] == "UUID(%s)" % DEVICE_ID.replace("-", "")

        with open(control, "a") as f:
            f.write("request %s Core s:Services list {}\n" % NETWORK.replace("-", ""))
        assert wait_for(lambda: log_entries(log, "answer"), 10), read(log)
        answer = json.loads(log_entries(log, "answer")[0]["text"])
        assert answer["code"] == 0 and isinstance(answer["data"], list)
        with open(control, "a") as f:
            f.write("request %s Core - Read {}\n" % NETWORK.replace("-", ""))
        assert wait_for(lambda: len(log_entries(log, "answer")) >= 2, 10), read(log)
        config = json.loads(log_entries(log, "answer")[1]["text"])
        assert config["code"] == 0 and config["data"]["id"] == DEVICE_ID
        assert program.quit() == 0
        assert "ERROR: AddressSanitizer" not in program.text()
    finally:
        program.kill()


def test_without_endpoints_nothing_connects(vorn, netns, tmp_path):
    ns = netns()
    _, log = start_central(ns, tmp_path, "010000")
    work = controller_folder(tmp_path, "")
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: program.seen("Setting timezone to"), 30), program.text()
        assert wait_for(lambda: program.seen("vOduSession_Spawn(b3c99a29-8a48-4cd1-8236-475447509b44): Success"),
                        10), program.text()
        assert program.seen("the central server is not configured")
        assert not wait_for(lambda: log_entries(log, "accepted"), 3)
        assert program.quit() == 0
    finally:
        program.kill()


def test_the_auth_handshake_comes_up_and_the_core_says_cloud(vorn, netns, tmp_path):
    """The web-OS host (openssl s_server on 443, the tests' CA) serves the auth
    server's key file; the fake auth server behind the central server answers
    "Encrypt"; the core's "Hardware" answer then has "cloud": true."""
    ns = netns()
    ca = tls_ca.make(tmp_path / "ca")
    web = tmp_path / "web"
    (web / "certs").mkdir(parents=True)
    server_key = "certs/53455256-0000-0000-0000-ff2a05746b16.public"
    auth_server.make_server_key(web / server_key, tmp_path / "server.der")
    host = subprocess.Popen(ns.command("openssl", "s_server", "-accept", "443", "-cert", ca["cert"], "-key", ca["key"],
                                       "-WWW"), cwd=web, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    ns.pids.append(host.pid)
    auth_log = tmp_path / "auth.log"
    control, log = start_central(ns, tmp_path, "010000", str(auth_log), str(tmp_path / "server.der"))
    work = controller_folder(tmp_path, "127.0.0.1")
    config = json.loads((work / "config.json").read_text())
    config["endpoints"]["webos"] = "localhost"
    (work / "config.json").write_text(json.dumps(config))
    program = Program(ns, vorn, work, "ca_bundle=" + ca["ca"])
    try:
        assert wait_for(lambda: program.seen("Auth_Client_SessionEvent: Encrypted"), 40), program.text()
        assert (work / server_key).read_bytes() == (web / server_key).read_bytes(), "fetched whole"
        encrypts = log_entries(auth_log, "encrypt")
        assert encrypts and encrypts[0]["plain_head"] == "010120" and encrypts[0]["signed"], read(auth_log)
        with open(control, "a") as f:
            f.write("request %s Core - Hardware {}\n" % NETWORK.replace("-", ""))
        assert wait_for(lambda: log_entries(log, "answer"), 10), read(log)
        answer = json.loads(log_entries(log, "answer")[0]["text"])
        assert answer["code"] == 0 and answer["data"]["connection"]["cloud"] is True, answer
        assert not log_entries(auth_log, "child-in-clear")
        asks = [e for e in log_entries(auth_log, "aes") if e["method"] == "GetKey"]
        assert asks and asks[0]["plain"].startswith("02" + DEVICE_ID.replace("-", "")), read(auth_log)
        assert program.quit() == 0
        assert "Sanitizer" not in program.text(), program.text()[-3000:]
    finally:
        program.kill()


HOOKS = "0a0b0c0d-1111-4222-8333-444455556666"


def test_a_burst_of_value_reports_reaches_the_central_server_whole(vorn, netns, tmp_path):
    """A web-hook device of 200 points reports every point in one pass every
    5 s, and each report lives 100 ms: every report of every round arrives."""
    def hooks(work):
        (work / "virtual").mkdir()
        points = [{"name": "P%d" % i, "direction": 0, "type": 10, "value": "FLOAT(0.0)"} for i in range(200)]
        device = {"id": HOOKS, "name": "hooks", "model": "webhook", "data": {"mode": "server", "points": points}}
        (work / "virtual" / f"{HOOKS}.webhook").write_text(json.dumps(device))

    def rounds():
        seen = {}
        for e in log_entries(log, "received"):
            if e["method"] == "STRING(value)":
                src = json.loads(bytes.fromhex(e["payload"]).rstrip(b"\0"))["src"]
                seen[src] = seen.get(src, 0) + 1
        return min(seen.values()) if len(seen) == 200 else 0

    _, log, _, program = start_controller(netns(), vorn, tmp_path, "010000", hooks)
    try:
        assert wait_for(lambda: program.seen("Created server-mode device 'hooks' with 200 points"), 30), program.text()
        assert wait_for(lambda: rounds() >= 2, 30), (rounds(), program.text()[-3000:])
        assert program.quit() == 0
        assert "ERROR: AddressSanitizer" not in program.text()
    finally:
        program.kill()
