"""The I/O board's side of its serial line, in plain Python on vodu.py: it
answers "Device" and "Peripheral" requests by save time as the board does,
sends value updates for its inputs, echoes each value it gets for one of its
outputs (as the board confirms what it drives) and nothing else, and logs one
JSON line per message. A JSON scenario sets its records and how it
answers:

  {"saveTime": ms, "target": 0, "release": "develop",
   "peripherals": [{"type": 2, "channel": 0, "direction": 1, "name": "DI0",
                    "saveTime": ms, "block": "hex",
                    "answer": code}],                  (optional: "Peripheral" answered so, always)
   "deviceAnswer": null | code | "silent",      (null: by save time)
   "values": {"1": true},                        (inputs reported once)
   "baud": 115200,                               (optional: holds the line to that rate,
                                                  10 bits a byte, both directions)
   "free": true}                                 (optional: never asks for turn-taking)

Run: io_board.py PTY SCENARIO LOG SECONDS
"""

import json
import struct
import sys
import time

import vodu
from vodu import Message, Value, decode_message, answer_for, confirmation_for, encode_value, decode_value


def settings_bytes(s, count):
    release = s.get("release", "develop").encode()[:17].ljust(17, b"\0")
    return bytes([4]) + struct.pack(">QHI", s.get("saveTime", 0), count, s.get("target", 0)) + release


def read_settings(body):
    if len(body) < 32 or body[0] != 4:
        return None
    save, count, target = struct.unpack(">QHI", body[1:15])
    return {"saveTime": save, "count": count, "target": target, "release": body[15:32].rstrip(b"\0").decode(errors="replace")}


def record_bytes(p):
    return (bytes([2]) + struct.pack(">QBBBB", p.get("saveTime", 0), p.get("type", 0), p.get("channel", 0),
                                     p.get("direction", 0), p.get("extra", 0))
            + p.get("name", "").encode()[:32] + b"\0" + bytes.fromhex(p.get("block", "")))


def read_record(body):
    if len(body) < 14 or body[0] != 2:
        return None
    save, ptype, channel, direction, extra = struct.unpack(">QBBBB", body[1:13])
    end = body.find(b"\0", 13)
    if end < 0:
        return None
    return {"saveTime": save, "type": ptype, "channel": channel, "direction": direction, "extra": extra,
            "name": body[13:end].decode(errors="replace"), "block": body[end + 1:].hex()}


class Board:
    def __init__(self, fd, scenario, log):
        self.peer = vodu.LinePeer(fd, free=bool(scenario.get("free")))
        self.s = scenario
        self.pios = scenario.get("peripherals", [])
        self.log = log
        self.values = {int(k): v for k, v in scenario.get("values", {}).items()}
        self.exchanges = 0
        baud = scenario.get("baud")
        self.byte_time = 10.0 / baud if baud else 0.0
        if self.byte_time:
            write = self.peer.write

            def paced(data):
                write(data)
                time.sleep(len(data) * self.byte_time)
            self.peer.write = paced

    def record(self, what, **kw):
        kw["what"] = what
        self.log.write(json.dumps(kw) + "\n")
        self.log.flush()

    def answer(self, m, payload):
        self.peer.outbox.append(answer_for(m, payload, proto=m.proto))

    def on_device(self, m):
        theirs = read_settings(m.payload)
        mine = settings_bytes(self.s, len(self.pios))
        forced = self.s.get("deviceAnswer")
        if forced == "silent":
            return
        if forced is not None:
            code = forced
        elif theirs is None:
            code = -2
        elif theirs["count"] != len(self.pios):
            code = 3
        elif theirs["saveTime"] > self.s.get("saveTime", 0):
            self.s.update(saveTime=theirs["saveTime"], target=theirs["target"], release=theirs["release"])
            code = 0
        elif theirs["saveTime"] == self.s.get("saveTime", 0):
            code = 1
        else:
            code = 2
        self.record("device", code=code, request=theirs)
        self.answer(m, struct.pack(">b", code) + (mine if code in (2, 3) else b""))

    def on_peripheral(self, m):
        if len(m.payload) < 2:
            return
        pid = struct.unpack(">H", m.payload[:2])[0]
        theirs = read_record(m.payload[2:])
        if pid >= len(self.pios) or theirs is None:
            self.record("peripheral-ignored", id=pid)
            return
        mine = self.pios[pid]
        if mine.get("answer") is not None:
            code = mine["answer"]
        elif theirs["saveTime"] > mine.get("saveTime", 0):
            mine.update(theirs)
            code = 0
        elif theirs["saveTime"] == mine.get("saveTime", 0):
            code = 1
        else:
            code = 2
        self.exchanges += 1
        self.record("peripheral", id=pid, code=code)
        self.answer(m, struct.pack(">b", code) + (record_bytes(mine) if code == 2 else b""))

    def on_value(self, m):
        if len(m.payload) < 3:
            return
        pid = struct.unpack(">H", m.payload[:2])[0]
        try:
            v, _ = decode_value(m.payload, 2)
        except ValueError:
            return
        self.record("value", id=pid, value=repr(v))
        if pid < len(self.pios) and self.pios[pid].get("direction") == 2:
            self.peer.outbox.append(Message("NONE", m.payload))

    def send_values(self):
        for pid, v in list(self.values.items()):
            self.peer.outbox.append(Message("NONE", struct.pack(">H", pid) + encode_value(Value("BOOL", bool(v)))))
            del self.values[pid]

    def run(self, seconds):
        end = time.monotonic() + seconds
        try:
            self.serve(end)
        finally:  # also when stopped by SIGTERM
            self.record("end", exchanges=self.exchanges, violations=self.peer.violations)

    def serve(self, end):
        while time.monotonic() < end:
            for _, body in self.peer.turn(0.005):
                if self.byte_time:
                    time.sleep((len(body) + 7) * self.byte_time)  # the bytes took their time to arrive
                try:
                    m = decode_message(body)
                except ValueError:
                    self.record("undecodable")
                    continue
                method = m.method.value if not m.method.none else None
                if m.type in vodu.CONFIRM and m.proto == vodu.PROTO_VODU:
                    self.peer.outbox.append(confirmation_for(m))
                if m.type == "Request" and method == "Device":
                    self.on_device(m)
                elif m.type == "Request" and method == "Peripheral":
                    self.on_peripheral(m)
                elif m.type == "NONE" and method is None:
                    self.on_value(m)
            if self.exchanges >= len(self.pios):
                self.send_values()


def main(argv):
    import os
    import termios
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    fd = os.open(argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    with open(argv[2]) as f:
        scenario = json.load(f)
    with open(argv[3], "w") as log:
        Board(fd, scenario, log).run(float(argv[4]))


if __name__ == "__main__":
    main(sys.argv)
