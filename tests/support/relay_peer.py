#!/usr/bin/python3
"""A front end on the relay: a WebSocket client of tests/support/tessor_relay.py
that registers a vendor, joins a virtual network, sends requests to a device's
channel and collects what comes back (answers by packet id, pushes by method).
It speaks the packet codec of tessor_relay.Packet."""
import base64
import os
import socket
import struct
import time

from tessor_relay import Packet


class RelayPeer:
    def __init__(self, port, host="127.0.0.1", vendor=2):
        self.sock = socket.create_connection((host, port), timeout=5)
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET /Tessor HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError(head)
        self.buffer = b""
        self.received = []  # every data packet, oldest first
        self.device = None
        self.network = None
        self.next_id = 1
        self.send(self.packet(2, 0, b"RV_REQ", struct.pack(">H", vendor)))
        challenge = self.wait(lambda p: p.method == b"RV_RESP").payload
        self.send(self.packet(2, 0, b"CHA_REQ", challenge))
        if self.wait(lambda p: p.method == b"CHA_RESP").payload != b"\x01":
            raise ConnectionError("vendor refused")

    def packet(self, protocol, ptype, method, payload=b"", channel=0, dst=0):
        p = Packet()
        p.protocol, p.type, p.method, p.payload = protocol, ptype, method, payload
        p.network = self.network or b""
        p.channel, p.dst, p.src = channel, dst, self.device or 0
        p.id = self.next_id
        self.next_id = (self.next_id + 1) & 0xFFFF
        return p

    def send(self, p):
        data = p.build()
        n = len(data)
        head = bytes([0x82, n]) if n < 126 else bytes([0x82, 126]) + struct.pack(">H", n)
        self.sock.sendall(head + data)

    def _frame(self, timeout):
        """One frame's payload, or None when nothing came in time."""
        self.sock.settimeout(timeout)
        try:
            while True:
                if len(self.buffer) >= 2:
                    n, at = self.buffer[1] & 0x7F, 2
                    if n == 126 and len(self.buffer) >= 4:
                        n, at = struct.unpack(">H", self.buffer[2:4])[0], 4
                    elif n == 127 and len(self.buffer) >= 10:
                        n, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
                    if n < 126 or at > 2:
                        if len(self.buffer) >= at + n:
                            opcode, data = self.buffer[0] & 15, self.buffer[at:at + n]
                            self.buffer = self.buffer[at + n:]
                            if opcode in (1, 2):
                                return data
                            continue
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("closed")
                self.buffer += chunk
        except socket.timeout:
            return None

    def wait(self, match, timeout=10):
        """The first received packet that matches (kept ones first), or None."""
        for p in self.received:
            if match(p):
                self.received.remove(p)
                return p
        end = time.monotonic() + timeout
        while (left := end - time.monotonic()) > 0:
            data = self._frame(left)
            if data is None:
                break
            try:
                p = Packet.parse(data)
            except ValueError:
                continue
            if match(p):
                return p
            self.received.append(p)
        return None

    def join(self, name):
        name = name.encode() if isinstance(name, str) else name
        self.send(self.packet(3, 0, b"VNW_REQ", bytes([len(name)]) + name + b"\x00\xff\xff"))
        answer = self.wait(lambda p: p.method == b"VNW_RESP")
        if not answer or answer.payload[:1] != b"\x00":
            raise ConnectionError("network refused")
        self.network, self.device = name, struct.unpack(">H", answer.payload[1:3])[0]

    def request(self, dst, channel, method, payload, timeout=10):
        """Sends a request (type 10) and returns the answer's payload, or None."""
        p = self.packet(5, 10, method.encode(), payload.encode() if isinstance(payload, str) else payload, channel, dst)
        self.send(p)
        answer = self.wait(lambda a: a.id == p.id and a.src == dst and a.type == 11, timeout)
        return answer.payload if answer else None

    def push(self, method, timeout=10):
        """The next unasked packet of that method, or None."""
        return self.wait(lambda p: p.method == method.encode() and p.type == 4, timeout)

    def close(self):
        self.sock.close()
