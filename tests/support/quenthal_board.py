#!/usr/bin/python3
"""The simulated I/O board's firmware update side in plain Python, on
vodu.py: the same command line and log as the C++ board program
(tests/support/board/QuenthalBoard.cpp), written apart from the controller's
code. It starts as the application (a "Heartbeat" every 120 s); "Erase" hands
the line to the bootloader, which announces itself with a "HeartBeat" every
1250 ms while idle and programs a file-backed flash image.

    quenthal_board.py PORT FLASH LOG [BASE [bootloader]]

A "Program" record is a 4-byte big-endian address and its data; "Verify" is
a crc16 (seed 0xFFFF) over the range. Every step must be followed by the
controller's next message within 5 s, else the board waits 2 s and is idle
again. Log lines: "app-heartbeat", "handover", "erase", "program ADDR LEN",
"verify START LENGTH CRC RESULT", "leds R,G,B ..." on each change, "reboot".
It ends after "reboot".
"""
import math
import os
import struct
import sys
import time

import vodu
from hwfs import crc16
from vodu import Message, Value

FUNCTION, CHANNEL = Value("STRING", "QNT-BTL"), Value("STRING", "BTL")
IDLE, ERASED, PROGRAM, PROGRAMMED, VERIFIED, UPDATED, ERRORWAIT = range(7)


def now_ms():
    return time.monotonic() * 1000.0


class Board:
    def __init__(self, fd, flash, log, base):
        self.peer = vodu.LinePeer(fd, free=True)
        self.flash, self.log, self.base = flash, log, base
        self.leds = [(0, 0, 0)] * 8
        self.shown = None
        self.rebooted = False

    def record(self, line):
        self.log.write(line + "\n")
        self.log.flush()

    def send(self, method, body=b"", proto=vodu.PROTO_NONE):
        self.peer.outbox.append(Message("NONE", body, method=Value("STRING", method), function=FUNCTION,
                                        channel=CHANNEL, high_speed=True, proto=proto))

    def messages(self, timeout=0.002):
        for _, body in self.peer.turn(timeout):
            try:
                m = vodu.decode_message(body)
            except ValueError:
                continue
            if m.method.type == "STRING":
                yield m, m.method.value

    def show(self):
        line = "leds " + " ".join("%d,%d,%d" % c for c in self.leds)
        if line != self.shown:
            self.shown = line
            self.record(line)

    # ---- the application

    def application(self):
        next_beat = 0.0
        while True:
            if now_ms() >= next_beat:
                next_beat = now_ms() + 120000
                body = bytes([1, 2, 0]) + b"HXT01\0" + bytes([0, 0]) + struct.pack(">II", 131356, 0) + b"stable\0"
                self.send("Heartbeat", body)
                self.record("app-heartbeat")
            for _, method in self.messages():
                if method == "Erase":
                    self.record("handover")
                    return

    # ---- the bootloader

    def program(self, body):
        progress, length = struct.unpack(">fB", body[:5])
        data = body[5:5 + length]
        if length < 4 or len(data) < length:
            return None, 1
        address = struct.unpack(">I", data[:4])[0]
        self.record("program %d %d" % (address, length - 4))
        if address < self.base:
            return progress, 2
        self.flash.seek(address - self.base)
        self.flash.write(data[4:])
        self.flash.flush()
        return progress, 0

    def verify(self, start, length, crc):
        result = -1
        if start >= self.base:
            self.flash.seek(start - self.base)
            data = self.flash.read(length)
            result = 0 if len(data) == length and crc16(0xFFFF, data) == crc else -1
        self.record("verify %d %d %d %d" % (start, length, crc, result))
        return result

    def progress_leds(self, p, now):
        leds = [(0, 0, 0)] * 8
        leds[4 + int(math.floor(p * 10)) % 4] = (128, 128, 80)
        bar = int(p // 25)
        for i in range(4):
            if i < bar:
                leds[i] = (0, 255, 0)
            elif i == bar and int(now // 250) % 2 == 0:
                leds[i] = (0, 110, 0)
        self.leds = leds

    def bootloader(self):
        state, deadline, beat, blink, off = IDLE, 0.0, 0.0, False, 0.0
        while not self.rebooted:
            now = now_ms()
            for m, method in self.messages():
                if method == "Erase" and state == IDLE:
                    self.flash.truncate(0)
                    self.record("erase")
                    state, deadline = ERASED, now + 5000
                elif method == "Program" and state == PROGRAM and len(m.payload) >= 5:
                    p, status = self.program(m.payload)
                    if status:
                        state, deadline = ERRORWAIT, now + 2000
                    else:
                        self.progress_leds(p, now)
                        state, deadline = PROGRAMMED, now + 5000
                elif method == "Verify" and len(m.payload) >= 10:
                    start, length, crc = struct.unpack(">IIH", m.payload[:10])
                    ok = self.verify(start, length, crc) == 0
                    state, deadline = (VERIFIED, now + 5000) if ok else (ERRORWAIT, now + 2000)
                elif method == "Reboot" and state == UPDATED:
                    self.rebooted = True
            # What goes out: the idle heartbeat and blink, or the step's answer.
            if state == IDLE and now >= beat:
                if not blink:
                    body = bytes([1, 1, 0]) + b"HXT01\0" + bytes([0, 0]) + struct.pack(">I", 131330)
                    self.send("HeartBeat", body, proto=vodu.PROTO_VODU)
                    self.leds, beat = [(0, 80, 80)] * 8, now + 250
                else:
                    self.leds, beat = [(128, 0, 0)] * 8, now + 1000
                blink, off = not blink, now + 100
            elif state in (ERASED, PROGRAMMED, VERIFIED):
                self.send({ERASED: "Erased", PROGRAMMED: "Programmed", VERIFIED: "Verified"}[state])
                state = UPDATED if state == VERIFIED else PROGRAM
            if off and now >= off:
                off, self.leds = 0.0, [(0, 0, 0)] * 8
            elif state not in (IDLE, ERRORWAIT) and deadline and now >= deadline:
                self.leds, state, deadline = [(128, 0, 0)] * 8, ERRORWAIT, now + 2000
            elif state == ERRORWAIT and now >= deadline:
                state = IDLE
            self.show()
        self.record("reboot")


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    fd = os.open(argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    base = int(argv[4], 0) if len(argv) > 4 else 0x08004000
    flash_fd = os.open(argv[2], os.O_RDWR | os.O_CREAT, 0o644)  # not append mode: records land at their address
    with os.fdopen(flash_fd, "r+b") as flash, open(argv[3], "a") as log:
        board = Board(fd, flash, log, base)
        if not (len(argv) > 5 and argv[5] == "bootloader"):
            board.application()
        board.bootloader()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
