"""A fake central server on the shared vOdu codec (vodu.py).

It listens on 127.0.0.1:PORT, takes one controller connection at a time and
speaks as the central server's transport does: it
confirms every Ack and Response it gets, answers "Heartbeat" Requests with
the reply it was told (01 00 01 asks for the data), and keeps each "Data"
upload, checking its MD5 against the digest of the last heartbeat. A message
too large for one frame arrives as a segmented transfer: it is answered
chunk by chunk and handled whole once confirmed.

Commands come as lines appended to CONTROL (read on every turn):
  reply HEX                      the body of the next heartbeat replies
  request NET FUNC CHAN METHOD JSON   a JSON Request to the controller's device:
                                 NET a UUID in hex, FUNC a STRING, CHAN "-",
                                 "s:TEXT" for a STRING, "u8:N" for a UI8
                                 or a UUID in hex; one too large for a frame
                                 leaves as a segmented transfer
  utc MS                         a "UTC" service message (format 1)
  silent                         stop answering and sending anything, heartbeats too
  close                          close the connection (and take the next one)
  refuse                         close the listener; "listen" opens it again
Every message decoded and every event goes to LOG as one JSON line. With
AUTH_LOG the fake auth server (auth_server.py) sits behind this one and takes
the messages of the auth network, recording notifications there.

    central_server.py PORT CONTROL LOG [AUTH_LOG [AUTH_PRIVATE_DER]]
"""

import hashlib
import json
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vodu  # noqa: E402
from auth_server import AuthServer  # noqa: E402
from vodu import Message, Value  # noqa: E402

SERVER_ID = bytes.fromhex("53455256000000000000345a606ee010")


class Central:
    def __init__(self, port, control, log, auth=None):
        self.auth = auth
        self.port = port
        self.control = control
        self.log = log
        self.read_at = 0
        self.reply = bytes.fromhex("010000")
        self.digest = None
        self.device = None  # the controller's device id as a Value
        self.next_id = 1
        self.asked = set()  # ids of the Requests sent, for segmented Responses
        self.receivers = {}  # (src, segment id) -> vodu.SegmentReceiver
        self.silent = False
        self.listener = None
        self.peer = None
        self.listen()

    def event(self, what, m=None, **extra):
        entry = {"what": what, "t": time.monotonic()}
        if m is not None:
            entry.update(m.to_json())
        entry.update(extra)
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    def listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(4)
        self.listener.setblocking(False)
        self.event("listening")

    def drop(self):
        if self.peer:
            self.peer.sock.close()
            self.peer = None
            self.receivers.clear()
            self.event("closed")

    def send(self, m):
        if self.peer and not self.silent:
            self.peer.send(m)

    def commands(self):
        try:
            with open(self.control) as f:
                f.seek(self.read_at)
                text = f.read()
        except FileNotFoundError:
            return
        done = text.rfind("\n") + 1
        self.read_at += len(text[:done].encode())
        for line in text[:done].splitlines():
            self.command(line.split(" ", 5))

    def command(self, words):
        what = words[0]
        if what == "reply":
            self.reply = bytes.fromhex(words[1]) if len(words) > 1 else b""
        elif what == "silent":
            self.silent = True
        elif what == "talk":
            self.silent = False
        elif what == "close":
            self.drop()
        elif what == "refuse":
            self.drop()
            self.listener.close()
            self.listener = None
        elif what == "listen" and not self.listener:
            self.listen()
        elif what == "utc":
            self.send(vodu.utc(float(words[1])))
        elif what == "request" and self.device:
            _, net, func, chan, method, body = words
            m = Message("Request", body.encode() + b"\0", proto=vodu.PROTO_VODU, content=vodu.JSON,
                        id=Value("UI16", self.take_id()), src=Value("UUID", SERVER_ID), dst=self.device,
                        network=Value("UUID", bytes.fromhex(net)), function=Value("STRING", func),
                        method=Value("STRING", method))
            if chan.startswith("s:"):
                m.channel = Value("STRING", chan[2:])
            elif chan.startswith("u8:"):
                m.channel = Value("UI8", int(chan[3:]))
            elif chan != "-":
                m.channel = Value("UUID", bytes.fromhex(chan))
            self.asked.add(repr(m.id))
            if len(vodu.encode_message(m)) > vodu.MAX_BODY:
                for part in vodu.segmented(m, Value("UI16", self.take_id()), lambda: Value("UI16", self.take_id())):
                    self.send(part)
            else:
                self.send(m)
            self.event("sent-request", m)
        self.event("command", words=words)

    def take_id(self):
        self.next_id = self.next_id % 20000 + 1
        return 40000 + self.next_id

    def handle(self, m):
        self.event("received", m)
        if self.silent:
            return
        if not m.src.none and m.src.type == "UUID":
            self.device = m.src
        method = m.method.value if m.method.type == "STRING" else None
        if self.auth and self.auth.takes(m) and m.type != "SegmentRequest":
            for answer in self.auth.handle(m):
                self.send(answer)
            return
        if m.type == "SegmentRequest":
            self.segment(m)
        elif m.type == "Request" and method == "Heartbeat":
            if len(m.payload) == 18 and m.payload[:2] == b"\x01\x01":
                self.digest = m.payload[2:]
            elif m.payload == b"\x01\x00":
                self.digest = None
            self.send(vodu.answer_for(m, self.reply))
        elif m.type == "Ack":
            self.send(vodu.confirmation_for(m))
            if method == "Data":
                text = m.payload[1:-1] if m.payload.endswith(b"\0") else m.payload[1:]
                ok = self.digest is not None and hashlib.md5(text).digest() == self.digest
                self.event("data", text=text.decode(errors="replace"), md5_ok=ok,
                           nul=m.payload.endswith(b"\0"), first=m.payload[:1].hex())
        elif m.type in ("Response", "ServiceResponse", "SegmentResponse"):
            if m.proto == vodu.PROTO_VODU:
                self.send(vodu.confirmation_for(m))
            if m.content == vodu.JSON and m.type != "SegmentResponse":
                self.event("answer", text=m.payload.rstrip(b"\0").decode(errors="replace"))

    def segment(self, m):
        """A part of a segmented transfer; the carried message, once confirmed,
        is handled as if it had come whole, before the confirmation's answer."""
        key = (repr(m.src), repr(m.segment[0]) if m.segment else None)
        receiver = self.receivers.get(key)
        if receiver is None and vodu.segment_kind(m) == "announce":
            receiver = self.receivers[key] = vodu.SegmentReceiver(
                lambda r: repr(r.id) in self.asked and r.dst == Value("UUID", SERVER_ID))
        if receiver is None:
            return
        answer, delivered = receiver.take(m)
        if delivered:
            self.handle(delivered)
        if answer:
            self.send(answer)

    def turn(self):
        self.commands()
        now = time.monotonic()
        self.receivers = {k: r for k, r in self.receivers.items() if not r.finished(now)}
        if self.listener and not self.peer:
            try:
                sock, _ = self.listener.accept()
                sock.setblocking(True)
                self.peer = vodu.StreamPeer(sock=sock)
                self.event("accepted")
            except BlockingIOError:
                pass
        if not self.peer:
            time.sleep(0.005)
            return
        try:
            if self.silent:
                ready, _, _ = select.select([self.peer.sock], [], [], 0.01)
                if ready and not self.peer.sock.recv(4096):
                    raise EOFError
                return
            for kind, body in self.peer.poll(0.01):
                if kind != vodu.DATA:
                    continue
                try:
                    self.handle(vodu.decode_message(body))
                except ValueError as e:
                    self.event("undecodable", error=str(e), body=body.hex())
        except (EOFError, OSError):
            self.drop()


def main(argv):
    with open(argv[3], "w") as log:
        central = Central(int(argv[1]), argv[2], log, AuthServer(argv[4], argv[5] if len(argv) > 5 else None) if len(argv) > 4 else None)
        while True:
            central.turn()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
