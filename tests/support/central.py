"""The fake central server (central_server.py) in a network namespace for
end-to-end runs of the program, and a controller folder whose config.json
points at it."""
import json
import os
import subprocess
import sys

from program import DEVICE_ID, Program, read, wait_for

CENTRAL = os.path.join(os.environ.get("VORN_SOURCE_DIR", ""), "tests", "support", "central_server.py")
NETWORK = "3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"


def start_controller(ns, vorn, tmp_path, reply="010000", prepare=None):
    """The fake central server answering heartbeats with reply, a controller folder
    pointing at it (prepare(work) adds to it), and the program started there:
    (control, log, work, program)."""
    control, log = start_central(ns, tmp_path, reply)
    work = controller_folder(tmp_path, "127.0.0.1")
    if prepare:
        prepare(work)
    return control, log, work, Program(ns, vorn, work)


def controller_folder(tmp_path, central):
    """tmp_path/vorn, made with the config.json of write_config."""
    work = tmp_path / "vorn"
    work.mkdir()
    write_config(work, central)
    return work


def write_config(path, central):
    config = {"id": DEVICE_ID, "network": "UUID(%s)" % NETWORK, "endpoints": {"central": central}}
    (path / "config.json").write_text(json.dumps(config))
    (path / "certs").mkdir()  # not a first start: no reboot after 30 s
    # The web-hook application listens on 8080 by default, the port of the fake central server here.
    hooks = path / "apps" / "d3b07384-d113-4ec2-a386-1a7c2e5b8f00"
    hooks.mkdir(parents=True)
    (hooks / "config.json").write_text('{"version":1,"enabled":true,"app":{"port":18080}}')


def start_central(ns, tmp_path, reply, *extra):
    """The fake central server on 8080 of ns, listening; its control file and log."""
    control, log = tmp_path / "control", tmp_path / "central.log"
    control.write_text("reply %s\n" % reply)
    fake = subprocess.Popen(ns.command(sys.executable, CENTRAL, "8080", str(control), str(log), *extra))
    ns.pids.append(fake.pid)
    assert wait_for(lambda: log_entries(log, "listening"), 10)
    return control, log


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


def ask(control, log, channel, method, params="{}", timeout=10, function="Core"):
    """A JSON Request of the central server to the controller on function ("Core"
    unless given) and channel ("s:TEXT", "u8:N" or a UUID in hex): the answer's
    JSON, None without one in time."""
    before = len(log_entries(log, "answer"))
    with open(control, "a") as f:
        f.write("request %s %s %s %s %s\n" % (NETWORK.replace("-", ""), function, channel, method, params))
    answers = wait_for(lambda: log_entries(log, "answer")[before:], timeout)
    return json.loads(answers[0]["text"]) if answers else None
