"""The front end's side of channel requests on the relay (alarms on 97, schedules on 12), for tests:
a relay client that reuses the packet codec of the fake relay server
(tessor_relay.py), opens the WebSocket on "/Tessor", registers its vendor,
joins a virtual network by name and sends channel requests to a device there;
replies are read back as the relay forwards them.

    fe = FrontEnd("127.0.0.1", port, network_name)
    fe.join()
    fe.request("GetList", b"{}")   # the reply payload, or None
"""

import base64
import os
import socket
import struct
import time

from tessor_relay import Packet

PROT_VENDOR, PROT_NETWORK, PROT_DATA = 2, 3, 5


class FrontEnd:
    def __init__(self, host, port, network, vendor=1):
        self.sock = socket.create_connection((host, port), timeout=5)
        self.network = network.encode()
        self.vendor = vendor
        self.device = None
        self.next_id = 100
        self.buffer = b""
        self.held = []  # packets that came while waiting for something else
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET /Tessor HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError(head)

    def send(self, p):
        data = p.build()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x82])
        if n < 126:
            head += bytes([0x80 | n])
        elif n <= 0xFFFF:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(head + mask + masked)

    def packets(self, timeout):
        """Packets received within timeout seconds, as they come."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while len(self.buffer) >= 2:
                n, at = self.buffer[1] & 0x7F, 2
                if n == 126:
                    if len(self.buffer) < 4:
                        break
                    n, at = struct.unpack(">H", self.buffer[2:4])[0], 4
                elif n == 127:
                    if len(self.buffer) < 10:
                        break
                    n, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
                if len(self.buffer) < at + n:
                    break
                opcode, data = self.buffer[0] & 15, self.buffer[at:at + n]
                self.buffer = self.buffer[at + n:]
                if opcode in (1, 2):
                    try:
                        yield Packet.parse(data)
                    except ValueError:
                        pass
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return
            self.buffer += chunk

    def control(self, protocol, method, payload=b"", network=b"", ptype=0):
        p = Packet()
        p.protocol, p.type, p.method, p.payload, p.network = protocol, ptype, method, payload, network
        p.id = self.take_id()
        self.send(p)

    def take_id(self):
        self.next_id += 1
        return self.next_id

    def join(self, timeout=10):
        self.control(PROT_VENDOR, b"RV_REQ", struct.pack(">H", self.vendor))
        for p in self.packets(timeout):
            if p.protocol == PROT_VENDOR and p.method == b"RV_RESP":
                self.control(PROT_VENDOR, b"CHA_REQ", p.payload)
            elif p.protocol == PROT_VENDOR and p.method == b"CHA_RESP":
                if p.payload[:1] != b"\x01":
                    raise ConnectionError("challenge refused")
                self.control(PROT_NETWORK, b"VNW_REQ",
                             bytes([len(self.network)]) + self.network + b"\x00" + struct.pack(">H", 0xFFFF))
            elif p.protocol == PROT_NETWORK and p.method == b"VNW_RESP":
                if p.payload[:1] != b"\x00":
                    raise ConnectionError("network refused")
                self.device = struct.unpack(">H", p.payload[1:3])[0]
                return self.device
        raise TimeoutError("not joined")

    def request(self, method, payload=b"", dst=1, channel=97, ptype=2, timeout=5):
        """Sends one channel packet; the payload of the reply to it, or None."""
        p = Packet()
        p.protocol, p.type, p.format = PROT_DATA, ptype, 1
        p.id = self.take_id()
        p.network, p.channel, p.src, p.dst = self.network, channel, self.device, dst
        p.method, p.payload = method.encode(), payload
        self.send(p)
        for r in self.packets(timeout):
            if r.protocol == PROT_DATA and r.id == p.id and r.type == ptype + 1 and r.channel == channel:
                return r.payload
            self.held.append(r)
        return None

    def close(self):
        self.sock.close()

    def push(self, method, timeout=5):
        """The payload of the next unasked packet (type 4) of that method, held ones first, or None."""
        def match(r):
            return r.protocol == PROT_DATA and r.type == 4 and r.method == method.encode()
        for r in self.held:
            if match(r):
                self.held.remove(r)
                return r.payload
        for r in self.packets(timeout):
            if match(r):
                return r.payload
            self.held.append(r)
        return None


def main(argv):
    """alarm_frontend.py HOST PORT NETWORK: joins, prints "joined", then takes one
    JSON line {"method", "payload" (hex), "type", "timeout"} at a time and prints
    the reply payload in hex as a JSON string, or null."""
    import json
    import sys
    fe = FrontEnd(argv[1], int(argv[2]), argv[3])
    fe.join()
    print("joined", flush=True)
    for line in sys.stdin:
        r = json.loads(line)
        reply = fe.request(r["method"], bytes.fromhex(r["payload"]), ptype=r.get("type", 2),
                           timeout=r.get("timeout", 5))
        print(json.dumps(None if reply is None else reply.hex()), flush=True)
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv))
