#!/usr/bin/python3
"""A serial line between two pty ends held to a baud rate, which can lose
chosen messages: the line between the controller and the simulated board.

    pacer.py END_A END_B LOG [baud=115200] [drop=METHOD:N ...]

Bytes are relayed whole link frame by whole link frame, each direction no
faster than baud / 10 bytes a second. drop=Program:3 loses the third data
frame whose message method is "Program" (either direction). LOG gets one
line per frame: "A>B SIZE KIND METHOD" or "drop A>B SIZE KIND METHOD",
after "ready" once both ends are open.
"""
import os
import select
import sys
import termios
import time
import tty

import vodu


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def method_of(kind, body):
    if kind != vodu.DATA:
        return "-"
    try:
        m = vodu.decode_message(body)
    except (ValueError, IndexError, KeyError):
        return "?"
    v = getattr(m.method, "value", None)
    return v if isinstance(v, str) else "-"


def main(argv):
    a, b, log_path = argv[1], argv[2], argv[3]
    opts = [x.split("=", 1) for x in argv[4:]]
    baud = 115200
    drops = {}
    for key, value in opts:
        if key == "baud":
            baud = int(value)
        elif key == "drop":
            name, n = value.rsplit(":", 1)
            drops.setdefault(name, set()).add(int(n))
    fds = {"A": open_raw(a), "B": open_raw(b)}
    parsers = {"A": vodu.FrameParser(), "B": vodu.FrameParser()}
    queues = {"A": bytearray(), "B": bytearray()}  # bytes waiting to go out at that end
    free = {"A": 0.0, "B": 0.0}                      # when that end's line is free again
    seen = {}
    log = open(log_path, "a", buffering=1)
    log.write("ready\n")
    byte_time = 10.0 / baud
    while True:
        now = time.monotonic()
        for end, q in queues.items():
            if q and now >= free[end]:
                # At most 1 ms of line time at once.
                n = max(1, int(0.001 / byte_time))
                try:
                    w = os.write(fds[end], bytes(q[:n]))
                except BlockingIOError:
                    w = 0
                del q[:w]
                free[end] = max(free[end], now) + w * byte_time
        waits = [free[e] - now for e, q in queues.items() if q]
        timeout = max(0.0, min(waits)) if waits else 0.05
        ready, _, _ = select.select(list(fds.values()), [], [], min(timeout, 0.05))
        for src, fd in fds.items():
            if fd not in ready:
                continue
            try:
                data = os.read(fd, 4096)
            except (BlockingIOError, OSError):
                continue
            dst = "B" if src == "A" else "A"
            for kind, body in parsers[src].feed(data):
                method = method_of(kind, body)
                raw = vodu.frame(kind, body)
                arrow = src + ">" + dst
                if kind == vodu.DATA:
                    seen[method] = seen.get(method, 0) + 1
                    if seen[method] in drops.get(method, ()):
                        log.write("drop %s %d %02X %s\n" % (arrow, len(raw), kind, method))
                        continue
                log.write("%s %d %02X %s\n" % (arrow, len(raw), kind, method))
                queues[dst] += raw


if __name__ == "__main__":
    main(sys.argv)
