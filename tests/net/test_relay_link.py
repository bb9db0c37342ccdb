"""The program's relay link against hostile traffic, in a network namespace:
the fake relay (tessor_relay.py) on 127.0.0.1:8090 and a front end on the
same virtual network that asks on channel 115, which the core acknowledges.
A frame header announcing 2^63 - 1 bytes fails the connection, the client
reconnects and the channel answers again; 200 transfer announcements of
4 MiB each leave the resident memory where it was."""
import json
import os
import socket
import struct
import subprocess
import sys
import time

import pytest

from conftest import inside, wait_for
from program import Program

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from alarm_frontend import FrontEnd  # noqa: E402
from tessor_relay import Packet  # noqa: E402

RELAY = os.path.join(HERE, "..", "support", "tessor_relay.py")
NETWORK = "3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
PORT, CONTROL = 8090, 8091


def control(ns, line):
    with inside(ns):
        s = socket.create_connection(("127.0.0.1", CONTROL), timeout=5)
    with s:
        s.sendall((line + "\n").encode())
        return s.makefile().readline().strip()


class Site:
    """The relay, the program and a joined front end."""

    def __init__(self, ns, vorn, work):
        self.ns = ns
        relay = subprocess.Popen(ns.command(sys.executable, RELAY, "--port", str(PORT), "--control", str(CONTROL)))
        ns.pids.append(relay.pid)
        assert wait_for(lambda: self._up(), 10)
        work.mkdir()
        (work / "certs").mkdir()  # not a first start: no reboot after 30 s
        config = {"network": "UUID(%s)" % NETWORK, "endpoints": {"relay": "127.0.0.1:%d" % PORT}}
        (work / "config.json").write_text(json.dumps(config))
        self.program = Program(ns, vorn, work)
        self.front = None
        members = wait_for(self._members, 40)
        assert members, self.program.text()
        self.name = members[0].rsplit("=", 1)[0]
        with inside(ns):
            self.front = FrontEnd("127.0.0.1", PORT, self.name, vendor=2)
        self.front.join()

    def _up(self):
        try:
            return control(self.ns, "count").startswith("ok")
        except OSError:
            return False

    def _members(self):
        return [m for m in control(self.ns, "members").split()[1:] if NETWORK in m]

    def controller(self):
        """The controller's device id on the network now, or None."""
        ids = [int(m.rsplit("=", 1)[1]) for m in self._members()]
        others = [i for i in ids if i != self.front.device]
        return others[0] if others else None

    def ask(self, timeout=1):
        """One request on channel 115: True when the controller acknowledged it."""
        device = self.controller()
        if device is None:
            time.sleep(timeout)
            return False
        return self.front.request("Ping", b"", device, 115, 2, timeout) is not None

    def rss_kb(self):
        for line in open("/proc/%d/status" % self.program.proc.pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def close(self):
        if self.front:
            self.front.close()
        self.program.kill()


@pytest.fixture
def site(vorn, netns, tmp_path):
    s = Site(netns(), vorn, tmp_path / "vorn")
    try:
        assert wait_for(s.ask, 30, 0), s.program.text()
        yield s
    finally:
        s.close()


def test_an_endless_frame_fails_the_link_and_the_channels_answer_again(site):
    assert control(site.ns, "raw %d 827f7fffffffffffffff" % site.controller()) == "ok"
    assert wait_for(lambda: site.program.seen("Frame of 9223372036854775807 bytes refused"), 10), site.program.text()
    assert wait_for(lambda: site.program.seen("TessorClient reconnected"), 30), site.program.text()
    assert wait_for(site.ask, 30, 0), site.program.text()
    assert site.program.quit() == 0


def test_transfer_announcements_commit_no_memory(site):
    before = site.rss_kb()
    device = site.controller()
    answers = {}
    for batch in range(10):  # paced: a burst beyond the send queue would lose answers
        ids = list(range(1000 + 20 * batch, 1020 + 20 * batch))
        for i in ids:
            p = Packet()
            p.protocol, p.type, p.format, p.id = 5, 12, 0, i
            p.network, p.channel, p.src, p.dst, p.method = site.front.network, 115, site.front.device, device, b"SEG"
            p.payload = b"\x02" + struct.pack(">I", 4 << 20) + b"\x02"
            site.front.send(p)
        for r in site.front.packets(20):
            if r.protocol == 5 and r.type == 13 and r.id in ids:
                answers[r.id] = r.payload[1]
                if all(i in answers for i in ids):
                    break
    assert len(answers) == 200, (len(answers), site.program.text()[-2000:])
    grown = site.rss_kb() - before
    assert grown < 8 * 1024, "resident memory grew by %d kB" % grown
    results = list(answers.values())
    accepted = results.count(0)
    assert 0 < accepted <= 16 and results.count(14) == 200 - accepted, results
    assert site.ask(5), "the channel still answers"
    assert site.program.quit() == 0
