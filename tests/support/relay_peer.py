#!/usr/bin/python3
"""A relay peer for the named-datapoint and SmartServer tests: joins a network of the test
relay (tessor_relay.py) as a device of its own, listens on a channel and
sends requests to every member, recording the replies byte for byte.

    relay_peer.py PORT NETWORK CHANNEL REQUESTS RESULTS

REQUESTS is a JSON list of {"method", "payload", "auth"}: the payload is sent
as it is (the test encodes base64 where the protocol asks for it); "auth" is
the sender's name in an authentication block of kind 2, or null for none.
The first request must always be answered and change nothing: it is
repeated until someone answers it, so the list starts once the other side
listens, and it follows every other request as a marker: the other side
answers in order, so once the marker's answer is in, the request before it
has had every answer it will get, however slow the machine.
RESULTS gets a JSON list with one entry per request: the reply payload of
the first answer as text, or null when none came before the marker's.
"""
import base64
import json
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tessor_relay import Packet  # noqa: E402

PORT, NETWORK, CHANNEL = int(sys.argv[1]), sys.argv[2].encode(), int(sys.argv[3])
REQUESTS, RESULTS = sys.argv[4], sys.argv[5]
AUTH_ID = bytes(range(16))


class Link:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        key = base64.b64encode(os.urandom(16))
        self.s.sendall(b"GET /Tessor HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.s.recv(4096)
        self.buf = self.buf.split(b"\r\n\r\n", 1)[1]

    def send(self, data):
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x82]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def recv(self, timeout):
        """The next binary frame's payload, or None after timeout seconds."""
        end = time.time() + timeout
        while True:
            if len(self.buf) >= 2:
                n, at = self.buf[1] & 0x7F, 2
                if n == 126 and len(self.buf) >= 4:
                    n, at = struct.unpack(">H", self.buf[2:4])[0], 4
                elif n == 127 and len(self.buf) >= 10:
                    n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
                if n < 126 or at > 2:
                    if len(self.buf) >= at + n:
                        opcode, data = self.buf[0] & 15, self.buf[at:at + n]
                        self.buf = self.buf[at + n:]
                        if opcode == 2:
                            return data
                        continue
            left = end - time.time()
            if left <= 0 or not select.select([self.s], [], [], left)[0]:
                return None
            chunk = self.s.recv(65536)
            if not chunk:
                return None
            self.buf += chunk


def build(p, auth=None):
    """Packet.build with an optional authentication block of kind 2."""
    raw = p.build()
    if auth is None:
        return raw
    name = auth.encode()
    return raw[:8] + b"\x02" + AUTH_ID + bytes([len(name)]) + name + b"\0" + raw[9:]


def control(link, protocol, method, payload, network=b"", channel=0, src=0):
    p = Packet()
    p.protocol, p.type, p.method, p.payload, p.network, p.channel, p.src = protocol, 0, method, payload, network, channel, src
    link.send(p.build())


def wait(link, method, seconds=5):
    end = time.time() + seconds
    while time.time() < end:
        data = link.recv(end - time.time())
        if data is None:
            break
        p = Packet.parse(data)
        if p.method == method:
            return p
    sys.exit("no " + method.decode())


def main():
    link = Link()
    control(link, 2, b"RV_REQ", struct.pack(">H", 7))
    challenge = wait(link, b"RV_RESP").payload
    control(link, 2, b"CHA_REQ", challenge)
    wait(link, b"CHA_RESP")
    control(link, 3, b"VNW_REQ", bytes([len(NETWORK)]) + NETWORK + b"\x00\xff\xff")
    me = struct.unpack(">H", wait(link, b"VNW_RESP").payload[1:3])[0]
    control(link, 4, b"LISTEN", b"", NETWORK, CHANNEL, me)
    wait(link, b"LISTEN")
    counter = [1]

    def send(request):
        p = Packet()
        p.protocol, p.type, p.method, p.payload = 5, 5, request["method"].encode(), request["payload"].encode()
        p.network, p.channel, p.src, p.dst, p.id = NETWORK, CHANNEL, me, 0, counter[0]
        counter[0] += 1
        link.send(build(p, request.get("auth")))
        return p.id

    def answers(ids, until, seconds):
        """The first answer to each id, until the one to id until came or seconds passed."""
        got = {}
        end = time.time() + seconds
        while until not in got and time.time() < end:
            data = link.recv(end - time.time())
            if data is None:
                break
            r = Packet.parse(data)
            if r.protocol == 5 and r.type == 6 and r.id in ids and r.id not in got:
                got[r.id] = r.payload.decode("utf-8", "replace")
        return got

    with open(REQUESTS) as f:
        requests = json.load(f)
    marker = requests[0]
    first = None
    for _ in range(50):
        asked = send(marker)
        first = answers({asked}, asked, 0.2).get(asked)
        if first is not None:
            break
    results = [first]
    for r in requests[1:]:
        asked, after = send(r), send(marker)
        got = answers({asked, after}, after, 60)
        if after not in got:
            sys.exit("no answer to the marker after " + r["method"])
        results.append(got.get(asked))
    with open(RESULTS + ".part", "w") as f:
        json.dump(results, f)
    os.rename(RESULTS + ".part", RESULTS)


main()
