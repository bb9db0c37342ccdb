"""A DozedAri expansion module in plain Python, on the vOdu stream peer of
vodu.py, written from the bus's description alone: it asks its master for a
network with "Bind", sends "Heartbeat" and "Peripheral" messages and logs
everything it hears, one JSON line per event.

    dozedari_module.py TTY LOG CONFIG

CONFIG is a JSON file:
  node         32 hex digits, the module's packed address (sent as a UUID)
  function     the module's function text (STRING), channel an UI8 number
  seconds      how long it runs
  bind         send "Bind" until answered (default true); bind_every seconds apart
  heartbeat    seconds between heartbeats (0: none)
  peripherals  [{"id": 32 hex digits, "local": true/false/null, "output": true}]
               an output takes the master's value when it hears one
  events       [[seconds, index, value]]: the module's own value changes (inputs)
  master       the master's address as 32 hex digits, when known without "Bind"
  first_id     the message id before its first (default 100): modules that
               follow one another on a line keep their answers apart
A "Bind" answer counts only for a request this module sent.
"""

import json
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vodu  # noqa: E402
from vodu import Message, Value, NONE, encode_value, decode_value  # noqa: E402


def peripheral_body(pid, local, remote):
    """version 1, the 16 id bytes, 01 01, the sender's local and remote."""
    return bytes([1]) + pid + bytes([1, 1]) + encode_value(local) + encode_value(remote)


def parse_peripheral(payload):
    if len(payload) < 19 or payload[0] != 1 or payload[17:19] != b"\x01\x01":
        raise ValueError("not a Peripheral body")
    local, at = decode_value(payload, 19)
    remote, at = decode_value(payload, at)
    return payload[1:17], local, remote


def boolean(v):
    return NONE if v is None else Value("BOOL", bool(v))


class Module:
    def __init__(self, peer, log, cfg):
        self.peer, self.log, self.cfg = peer, log, cfg
        self.me = Value("UUID", bytes.fromhex(cfg["node"]))
        self.function = Value("STRING", cfg.get("function", "IO"))
        self.channel = Value("UI8", cfg.get("channel", 0))
        self.master = Value("UUID", bytes.fromhex(cfg["master"])) if cfg.get("master") else NONE
        self.network = NONE
        self.bound = not cfg.get("bind", True)
        self.ids = cfg.get("first_id", 100)
        self.asked = set()  # ids of the "Bind" requests sent
        self.periph = [{"id": bytes.fromhex(p["id"]), "local": boolean(p.get("local")), "remote": NONE,
                        "output": p.get("output", True), "due": True} for p in cfg.get("peripherals", [])]
        self.events = sorted(cfg.get("events", []))
        self.start = time.monotonic()
        self.next_bind = self.next_beat = self.next_send = 0.0

    def write(self, what, m=None, **extra):
        vodu._log(self.log, what, m, t=round(time.monotonic() - self.start, 3), **extra)

    def next_id(self):
        self.ids += 1
        return Value("UI16", self.ids)

    def send(self, type, method, payload, **kw):
        m = Message(type, payload, id=self.next_id(), src=self.me, method=Value("STRING", method),
                    proto=vodu.PROTO_VODU, **kw)
        self.peer.send(m)
        self.write("sent", m)
        return m.id

    def node_message(self, method, payload):
        self.send("UnAck", method, payload, dst=self.master, network=self.network,
                  function=self.function, channel=self.channel)

    def on(self, m):
        self.write("received", m)
        if m.type == "Service" and m.high_speed and m.payload[1:2] == b"\x01":
            self.peer.send(vodu.id_announce(NONE, self.me.value, m.payload[0]))
            return
        if m.type in vodu.CONFIRM and m.proto == vodu.PROTO_VODU:
            self.peer.send(vodu.confirmation_for(m))
        method = m.method.value if m.method.type == "STRING" else None
        if m.type == "Response" and method == "Bind" and repr(m.id) in self.asked:
            if len(m.payload) < 2 or m.payload[0] != 1:
                return self.write("bad bind reply")
            known = struct.unpack("b", m.payload[1:2])[0]
            network, _ = decode_value(m.payload, 2)
            self.network, self.master, self.bound = network, m.src, True
            for p in self.periph:
                p["due"] = True
            self.write("bound", known=known, network=repr(network), reply=m.payload.hex())
        elif method == "Peripheral":
            try:
                pid, local, remote = parse_peripheral(m.payload)
            except ValueError as e:
                return self.write("bad peripheral", error=str(e))
            self.write("peripheral", id=pid.hex(), local=repr(local), remote=repr(remote))
            for p in self.periph:
                if p["id"] == pid:
                    if p["output"] and local.type == "BOOL" and local != p["local"]:
                        p["local"] = local  # an output follows its master
                    if p["remote"] != local or remote != p["local"]:
                        p["due"] = True
                    p["remote"] = local

    def step(self):
        now = time.monotonic() - self.start
        while self.events and self.events[0][0] <= now:
            _, index, value = self.events.pop(0)
            self.periph[index]["local"] = boolean(value)
            self.periph[index]["due"] = True
        if not self.bound:
            if now >= self.next_bind:
                self.next_bind = now + self.cfg.get("bind_every", 1.0)
                body = bytes([1]) + encode_value(self.function) + encode_value(self.channel)
                self.asked.add(repr(self.send("Request", "Bind", body)))
            return
        beat = self.cfg.get("heartbeat", 0)
        if beat and now >= self.next_beat:
            self.next_beat = now + beat
            self.node_message("Heartbeat", bytes([1]))
        if now >= self.next_send:
            for p in self.periph:
                if p["due"]:
                    p["due"] = False
                    self.next_send = now + 0.2
                    self.node_message("Peripheral", peripheral_body(p["id"], p["local"], p["remote"]))
                    break

    def run(self):
        end = self.start + self.cfg.get("seconds", 10)
        while time.monotonic() < end:
            try:
                frames = self.peer.poll(0.01)
            except EOFError:
                break
            for kind, body in frames:
                if kind != vodu.DATA:
                    continue
                try:
                    self.on(vodu.decode_message(body))
                except ValueError as e:
                    self.write("undecodable", error=str(e), body=body.hex())
            self.step()
        self.write("end")


def main(argv):
    with open(argv[3]) as f:
        cfg = json.load(f)
    fd = os.open(argv[1], os.O_RDWR | os.O_NOCTTY)
    with open(argv[2], "w") as log:
        Module(vodu.StreamPeer(fd=fd), log, cfg).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
