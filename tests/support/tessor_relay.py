#!/usr/bin/python3
"""A relay server for the tests: the WebSocket upgrade on "/Tessor", vendor
registration, virtual networks with id assignment, channel listen/unlisten
confirmations, unregister and forwarding by packet type. It keeps to what a
relay must do for its clients and nothing more.

Switches for the faults of a real network (command line):
  --no-upgrade          accept TCP but never answer the upgrade
  --refuse-vnw N        refuse the first N network requests (status 1)
  --delay MS            hold every forwarded packet this long
  --frame-with-101      send "RV_REQ" in the same segment as the 101 answer
  --port P              listening port on 127.0.0.1 (or --host)
  --control P           control port: one command per line, answered "ok"
Control commands:
  drop                  close every client connection now
  lose TYPE [METHOD]    lose the next forwarded packet of that message type
                        (and method, when given)
  count                 answers "ok N" with the number of forwarded packets
  members               answers "ok NAME=ID ..." with every client's networks
  raw ID HEX            writes these bytes, as they stand, to the client holding
                        device ID in one of its networks
"""
import argparse
import asyncio
import base64
import hashlib
import os
import struct
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Packet:
    """One Tessor packet, read from and written to its wire form."""

    def __init__(self):
        self.version = 2
        self.protocol = 0
        self.type = 0
        self.segments = 0
        self.format = 0
        self.id = 0
        self.encrypted = 0
        self.auth = b""
        self.auth_kind = 0
        self.network = b""
        self.channel = 0
        self.src = 0
        self.dst = 0
        self.method = b""
        self.payload = b""

    @staticmethod
    def parse(data):
        p = Packet()
        pos = 0

        def take(n):
            nonlocal pos
            if pos + n > len(data):
                raise ValueError("short")
            chunk = data[pos:pos + n]
            pos += n
            return chunk

        def u8():
            return take(1)[0]

        def u16():
            return struct.unpack(">H", take(2))[0]

        def text():
            n = u8()
            t = take(n)
            if u8() != 0:
                raise ValueError("unterminated")
            return t

        p.version = u8()
        if p.version not in (1, 2):
            raise ValueError("version")
        b = u8()
        p.protocol, p.type = b >> 4, b & 15
        p.segments = u16()
        p.format = u8()
        p.id = u16()
        if p.version == 2:
            p.encrypted = u8()
            p.auth_kind = u8()
            start = pos
            if p.auth_kind == 1:
                take(32)
            elif p.auth_kind == 2:
                take(16)
                text()
            p.auth = data[start:pos]
        p.network = text()
        p.channel = u8()
        p.src = u16()
        p.dst = u16()
        p.method = text()
        p.payload = take(u16())
        return p

    def build(self):
        out = bytes([2, (self.protocol << 4) | self.type]) + struct.pack(">HBH", self.segments, self.format, self.id)
        out += bytes([self.encrypted, 0])
        out += bytes([len(self.network)]) + self.network + b"\0"
        out += bytes([self.channel]) + struct.pack(">HH", self.src, self.dst)
        out += bytes([len(self.method)]) + self.method + b"\0"
        out += struct.pack(">H", len(self.payload)) + self.payload
        if self.segments:
            out += b"\0\0\0\0"
        return out


def frame(opcode, payload):
    """A server frame: FIN, opcode, unmasked."""
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n <= 0xFFFF:
        head = bytes([0x80 | opcode, 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", n)
    return head + payload


def relay_packet(protocol, method, payload=b"", network=b"", channel=0, dst=0, ptype=1):
    p = Packet()
    p.protocol, p.type, p.method, p.payload = protocol, ptype, method, payload
    p.network, p.channel, p.dst, p.src, p.format = network, channel, dst, 0, 1
    p.id = 1
    return p.build()


class Client:
    def __init__(self, relay, reader, writer):
        self.relay = relay
        self.reader = reader
        self.writer = writer
        self.challenge = None
        self.vendor = None
        self.members = {}  # network name -> device id
        self.listening = set()  # (network, device id, channel)

    def send(self, data, opcode=2):
        if not self.writer.is_closing():
            self.writer.write(frame(opcode, data))

    async def handshake(self):
        request = await self.reader.readuntil(b"\r\n\r\n")
        lines = request.decode("latin-1").split("\r\n")
        if not lines[0].startswith("GET /Tessor "):
            return False
        key = None
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                key = value.strip().encode()
        if key is None:
            return False
        if self.relay.args.no_upgrade:
            await asyncio.sleep(3600)
            return False
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        answer = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n"
        if self.relay.args.frame_with_101:
            answer += frame(2, relay_packet(2, b"RV_REQ", ptype=0))
        self.writer.write(answer)
        return True

    async def frames(self):
        """Yields (opcode, payload) of every frame; masked or not."""
        while True:
            head = await self.reader.readexactly(2)
            opcode, masked, n = head[0] & 15, head[1] & 0x80, head[1] & 0x7F
            if n == 126:
                n = struct.unpack(">H", await self.reader.readexactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", await self.reader.readexactly(8))[0]
            key = await self.reader.readexactly(4) if masked else None
            data = await self.reader.readexactly(n)
            if key and n:
                mask = (key * (n // 4 + 1))[:n]
                data = (int.from_bytes(data, "big") ^ int.from_bytes(mask, "big")).to_bytes(n, "big")
            yield opcode, data

    async def run(self):
        try:
            if not await self.handshake():
                return
            async for opcode, data in self.frames():
                if opcode == 8:
                    return
                if opcode == 9:
                    self.send(data, 10)
                elif opcode in (1, 2):
                    try:
                        packet = Packet.parse(data)
                    except ValueError:
                        continue
                    await self.packet(packet, data)
                await self.writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            self.relay.clients.discard(self)
            self.writer.close()

    def assign(self, network, fixed, wished):
        taken = {c.members.get(network) for c in self.relay.clients if c is not self}
        if fixed and wished not in taken and wished != 0xFFFF:
            return wished
        device = 1
        while device in taken:
            device += 1
        return device

    async def packet(self, p, raw):
        if p.protocol == 2:
            if p.method == b"RV_REQ" and len(p.payload) >= 2:
                self.vendor = struct.unpack(">H", p.payload[:2])[0]
                self.challenge = os.urandom(8)
                self.send(relay_packet(2, b"RV_RESP", self.challenge, ptype=0))
            elif p.method == b"CHA_REQ":
                ok = self.challenge is not None and p.payload == self.challenge
                self.send(relay_packet(2, b"CHA_RESP", bytes([1 if ok else 0]), ptype=0))
                if ok:
                    self.send(relay_packet(1, b"IP", b"\x01\x7f\x00\x00\x01", ptype=0))
                    self.send(relay_packet(1, b"NTC", b"\x01" + struct.pack(">I", 1767225600), ptype=0))
            return
        if p.protocol == 3 and p.type == 0:
            if p.method == b"VNW_REQ" and len(p.payload) >= 1:
                n = p.payload[0]
                name = p.payload[1:1 + n]
                flags, wished = p.payload[1 + n], struct.unpack(">H", p.payload[2 + n:4 + n])[0]
                if self.relay.refusals > 0:
                    self.relay.refusals -= 1
                    self.send(relay_packet(3, b"VNW_RESP", b"\x01\xff\xff", name, dst=wished))
                    return
                device = self.assign(name, flags & 1, wished)
                self.members[name] = device
                self.send(relay_packet(3, b"VNW_RESP", b"\x00" + struct.pack(">H", device), name, dst=wished))
            elif p.method == b"UNREGISTER":
                if self.members.get(p.network) == p.src:
                    del self.members[p.network]
                    self.listening = {l for l in self.listening if l[0] != p.network}
                self.send(relay_packet(3, b"UNREGISTER", b"\x00", p.network, dst=p.src))
            return
        if p.protocol == 4 and p.type == 0:
            entry = (p.network, p.src, p.channel)
            if p.method == b"LISTEN":
                self.listening.add(entry)
            elif p.method == b"UNLISTEN":
                self.listening.discard(entry)
            else:
                return
            self.send(relay_packet(4, p.method, b"\x00", p.network, p.channel, dst=p.src, ptype=0))
            return
        await self.forward(p, raw)

    async def forward(self, p, raw):
        if self.members.get(p.network) != p.src:
            return  # a source this connection was not given
        if self.relay.lose_next(p):
            return
        if self.relay.args.delay:
            await asyncio.sleep(self.relay.args.delay / 1000)
        self.relay.forwarded += 1
        for c in list(self.relay.clients):
            for network, device in c.members.items():
                if c is self and network == p.network and device == p.src:
                    continue
                if p.type in (7, 8) or (network == p.network and (p.type in (4, 5) or device == p.dst)):
                    c.send(raw)
                    break


class Relay:
    def __init__(self, args):
        self.args = args
        self.clients = set()
        self.refusals = args.refuse_vnw
        self.losses = []  # (type, method or None)
        self.forwarded = 0

    def lose_next(self, p):
        for i, (ptype, method) in enumerate(self.losses):
            if p.type == ptype and (method is None or method == p.method):
                del self.losses[i]
                return True
        return False

    async def serve(self, reader, writer):
        client = Client(self, reader, writer)
        self.clients.add(client)
        await client.run()

    async def control(self, reader, writer):
        try:
            while line := await reader.readline():
                words = line.decode().split()
                answer = "ok"
                if words[:1] == ["drop"]:
                    for c in list(self.clients):
                        c.writer.transport.abort()
                    self.clients.clear()
                elif words[:1] == ["lose"] and len(words) >= 2:
                    self.losses.append((int(words[1]), words[2].encode() if len(words) > 2 else None))
                elif words[:1] == ["count"]:
                    answer = "ok %d" % self.forwarded
                elif words[:1] == ["raw"] and len(words) == 3:
                    for c in list(self.clients):
                        if int(words[1]) in c.members.values():
                            c.writer.write(bytes.fromhex(words[2]))
                elif words[:1] == ["members"]:
                    answer = " ".join(["ok"] + ["%s=%d" % (n.decode(errors="replace"), d)
                                                for c in self.clients for n, d in c.members.items()])
                else:
                    answer = "error"
                writer.write((answer + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--control", type=int, default=0)
    parser.add_argument("--no-upgrade", action="store_true")
    parser.add_argument("--refuse-vnw", type=int, default=0)
    parser.add_argument("--delay", type=int, default=0)
    parser.add_argument("--frame-with-101", action="store_true")
    args = parser.parse_args()
    relay = Relay(args)
    server = await asyncio.start_server(relay.serve, args.host, args.port, limit=1 << 20)
    if args.control:
        await asyncio.start_server(relay.control, args.host, args.control)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
