#!/usr/bin/python3
"""Fake SNTP server for the network time client's edge cases, run inside a test's
own network namespace. It answers each request with the replies named by
--replies, in order (none: it stays silent; groups split by ";" answer the
first, second, ... request, the last group every later one), and writes every request it gets
as a hex line to --log. Only "good" and "long" are replies a client may take:
their transmit seconds are --seconds; every other kind carries other seconds,
so a client that took one of them would show it."""
import argparse
import socket
import struct
import time

NTP_TO_UNIX = 2208988800


def reply(kind, request, seconds):
    origin = request[40:48]
    byte0, stratum, transmit = 0x1C, 2, struct.pack(">II", seconds, 0x80000000)
    bad = struct.pack(">II", seconds + 1000, 0)
    if kind == "mode3":
        byte0, transmit = 0x1B, bad
    elif kind == "stratum0":
        stratum, transmit = 0, bad
    elif kind == "stratum16":
        stratum, transmit = 16, bad
    elif kind == "unsync":
        byte0, transmit = 0xDC, bad
    elif kind == "origin":
        origin, transmit = bytes(b ^ 0xFF for b in origin), bad
    elif kind == "zerotx":
        transmit = bytes(8)
    elif kind in ("short", "spoof"):
        transmit = bad
    packet = struct.pack(">BBbb", byte0, stratum, 6, -20) + bytes(8) + b"LOCL" \
        + struct.pack(">II", seconds - 10, 0) + origin + struct.pack(">II", seconds, 0) + transmit
    if kind == "short":
        return packet[:47]
    if kind == "long":
        return packet + bytes(20)  # as with extension fields
    return packet


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--port", type=int, default=123)
    p.add_argument("--replies", default="")
    p.add_argument("--seconds", type=int, default=3913056000)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    a = p.parse_args()

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((a.address, a.port))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # a second port: what a spoofer would send from
    other.bind((a.address, 0))
    open(a.ready, "w").close()
    groups = [[k for k in g.split(",") if k] for g in a.replies.split(";")]
    with open(a.log, "a") as log:
        for n in range(1 << 30):
            request, client = s.recvfrom(2048)
            log.write(request.hex() + "\n")
            log.flush()
            for kind in groups[min(n, len(groups) - 1)]:
                (other if kind == "spoof" else s).sendto(reply(kind, request, a.seconds), client)
                time.sleep(0.01)


if __name__ == "__main__":
    main()
