"""The program with a Modbus TCP master device on a pymodbus slave
(tests/support/modbus_peer.py) in its own network namespace: a register the
device reads is connected to one it writes, so a value the slave takes reaches
the written register only through the whole stack. The slave stalls for 4 s
(SIGSTOP, then SIGCONT); afterwards values flow again at once, and the stall
is said on the console at its start and end, not per failed poll."""
import json
import os
import signal
import subprocess
import sys

import pytest

from program import Program, wait_for

SUPPORT = os.path.join(os.path.dirname(__file__), "..", "support")
PEER = os.path.join(SUPPORT, "modbus_peer.py")
APP = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17"
DEVICE = "6d1f0b4e-8a52-4c1e-9f3a-2b7c5d9e0a11"
PORT = 1512  # a port no other test gives a Modbus master: the executable's socket in /tmp is named by it


@pytest.fixture
def work(tmp_path, vorn):
    work = tmp_path / "vorn"
    (work / "certs").mkdir(parents=True)  # not a first start: no reboot after 30 s
    (work / "config.json").write_text(json.dumps({"endpoints": {}}))
    app = work / "apps" / APP
    app.mkdir(parents=True)
    daemon = os.path.join(os.path.dirname(vorn), "ModbusDaemon")
    (app / "config.json").write_text(json.dumps({"version": 1, "enabled": True, "app": {"daemon_path": daemon}}))
    (work / "virtual").mkdir()
    points = [{"name": "Count", "direction": 1, "type": 2, "poll_interval": 200, "modbus_address": 10},
              {"name": "Copy", "direction": 0, "type": 2, "modbus_address": 20}]
    device = {"id": DEVICE, "name": "PLC", "data": {"type": "master", "tcp_host": "127.0.0.1", "tcp_port": PORT,
                                                    "points": points},
              "connections": ["Count>%s.Copy" % DEVICE]}
    (work / "virtual" / ("%s.MBS" % DEVICE)).write_text(json.dumps(device))
    return work


def register(ns, address):
    out = subprocess.run(ns.command(sys.executable, PEER, "read", "tcp", str(PORT), str(address), "1"),
                         capture_output=True, text=True, timeout=20)
    return out.stdout.strip()


def test_a_stalled_tcp_slave_is_polled_again_at_once_and_said_once(vorn, netns, work):
    ns = netns()
    slave = subprocess.Popen(ns.command(sys.executable, PEER, "server", "tcp", str(PORT), "10=5"))
    ns.pids.append(slave.pid)
    program = Program(ns, vorn, work)
    try:
        assert wait_for(lambda: register(ns, 20) == "5", 30), program.text()[-3000:]
        slave.send_signal(signal.SIGSTOP)
        wait_for(lambda: False, 4)
        slave.send_signal(signal.SIGCONT)
        subprocess.run(ns.command(sys.executable, PEER, "write", "tcp", str(PORT), "10", "77"), timeout=20, check=True)
        assert wait_for(lambda: register(ns, 20) == "77", 5), program.text()[-3000:]
        text = program.text()
        assert text.count("unit 1 failing") == 1, text[-3000:]
        assert text.count("unit 1 recovered after") == 1, text[-3000:]
        assert text.count("ModbusMasterDevice: Error slave_id=1") == 1, text[-3000:]
        assert text.count("ModbusMasterDevice: slave_id=1 answers again after") == 1, text[-3000:]
        assert program.quit() == 0
        assert "Sanitizer" not in program.text(), program.text()[-3000:]
    finally:
        program.kill()
        slave.kill()
        slave.wait()
