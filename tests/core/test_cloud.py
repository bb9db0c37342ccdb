"""The program's cloud uplink in a network namespace: the fake central server
on 127.0.0.1:8080 sees the start-up's heartbeats, gets the central data when
it asks, and its requests reach the sessions that hang off "Core"; with no
endpoint configured nothing connects anywhere and the apps still have theirs."""
import json
import os
import pty
import subprocess
import sys
import threading

from conftest import DEVICE_ID, read, wait_for

CENTRAL = os.path.join(os.environ.get("VORN_SOURCE_DIR", ""), "tests", "support", "central_server.py")
NETWORK = "3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"


class Program:
    """The program in the foreground on a pty, its output collected as it comes
    by a reader thread, so the program never waits on a full terminal."""

    def __init__(self, ns, vorn, cwd):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(ns.command(vorn, "port=/dev/ttyS1"), cwd=cwd, stdin=slave, stdout=slave,
                                     stderr=slave, env={**os.environ, "TERM": "dumb"})
        ns.pids.append(self.proc.pid)
        os.close(slave)
        self.output = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            while chunk := os.read(self.master, 65536):
                with self.lock:
                    self.output.extend(chunk)
        except OSError:
            pass  # the program's end closed the terminal

    def seen(self, text):
        with self.lock:
            return text.encode() in self.output

    def quit(self):
        os.write(self.master, b"q")
        code = self.proc.wait(timeout=30)
        self.reader.join(5)
        os.close(self.master)
        return code

    def text(self):
        with self.lock:
            return self.output.decode(errors="replace")


def write_config(path, central):
    config = {"id": DEVICE_ID, "network": "UUID(%s)" % NETWORK, "endpoints": {"central": central}}
    (path / "config.json").write_text(json.dumps(config))
    (path / "certs").mkdir()  # not a first start: no reboot after 30 s
    # The web-hook application listens on 8080 by default, the port of the fake central server here.
    hooks = path / "apps" / "d3b07384-d113-4ec2-a386-1a7c2e5b8f00"
    hooks.mkdir(parents=True)
    (hooks / "config.json").write_text('{"version":1,"enabled":true,"app":{"port":18080}}')


def log_entries(path, what):
    out = []
    for line in read(path).splitlines():
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if entry.get("what") == what:
            out.append(entry)
    return out


def test_the_uplink_reaches_the_central_server(vorn, netns, tmp_path):
    ns = netns()
    control, log = tmp_path / "control", tmp_path / "central.log"
    control.write_text("reply 010001\n")
    fake = subprocess.Popen(ns.command(sys.executable, CENTRAL, "8080", str(control), str(log)))
    ns.pids.append(fake.pid)
    assert wait_for(lambda: log_entries(log, "listening"), 10)
    work = tmp_path / "vorn"
    work.mkdir()
    write_config(work, "127.0.0.1")
    program = Program(ns, vorn, work)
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
        if program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()


def test_without_endpoints_nothing_connects(vorn, netns, tmp_path):
    ns = netns()
    log = tmp_path / "central.log"
    fake = subprocess.Popen(ns.command(sys.executable, CENTRAL, "8080", str(tmp_path / "control"), str(log)))
    ns.pids.append(fake.pid)
    assert wait_for(lambda: log_entries(log, "listening"), 10)
    work = tmp_path / "vorn"
    work.mkdir()
    write_config(work, "")
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: program.seen("Setting timezone to"), 30), program.text()
        assert wait_for(lambda: program.seen("vOduSession_Spawn(b3c99a29-8a48-4cd1-8236-475447509b44): Success"),
                        10), program.text()
        assert program.seen("the central server is not configured")
        assert not wait_for(lambda: log_entries(log, "accepted"), 3)
        assert program.quit() == 0
    finally:
        if program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()
