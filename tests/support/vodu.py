"""A vOdu peer in plain Python, written from the protocol's description alone.

Pieces, each usable on its own:
  crc16 / frame / FrameParser   the link frame (kind, length, header check,
                                body, body check; big-endian, CRC-16/X-25)
  Value, encode_value, decode_value   the tagged value encoding
  Message, encode_message, decode_message   the network header and payload
  answer_for / confirmation_for   the answers and confirmations a transport makes
  segment_kind / SegmentReceiver   the receiving side of a segmented transfer
  segmented                        the sending side of one
  StreamPeer                    a stream-link peer (heartbeats, frames) on a socket or fd
  LinePeer                      the board's side of a turn-taking line

Run as a program it plays a scripted peer (see main) and writes one JSON
line per decoded message to a log file, for tests on the other side.
"""

import json
import os
import select
import socket
import struct
import sys
import time

# ---------------------------------------------------------------- link frame

DATA, HEARTBEAT, RTS, DTR = 0xFF, 0xAA, 0xAB, 0xAC
KINDS = (DATA, HEARTBEAT, RTS, DTR)
MAX_BODY = 500


def crc16(data, seed=0xFFFF):
    """CRC-16/X-25: reflected 0x1021, initial 0xFFFF, final XOR 0xFFFF."""
    c = seed
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1
    return c ^ 0xFFFF


def frame(kind, body=b""):
    head = struct.pack(">BH", kind, len(body))
    out = head + struct.pack(">H", crc16(head))
    if body:
        out += body + struct.pack(">H", crc16(body))
    return out


class FrameParser:
    """Feeds bytes, yields (kind, body). A frame that fails its check is
    dropped and the hunt for the next kind byte goes on after the bytes it
    took; a length over 500 is dropped too."""

    def __init__(self):
        self.buf = bytearray()
        self.failures = 0
        self.oversized = 0

    def feed(self, data):
        out = []
        for b in data:
            if not self.buf:
                if b in KINDS:
                    self.buf.append(b)
                continue
            self.buf.append(b)
            if len(self.buf) == 5:
                kind, n, check = struct.unpack(">BHH", self.buf)
                if check != crc16(self.buf[:3]):
                    self.failures += 1
                    self.buf.clear()
                elif n > MAX_BODY:
                    self.oversized += 1
                    self.buf.clear()
                elif n == 0:
                    out.append((kind, b""))
                    self.buf.clear()
            elif len(self.buf) > 5:
                n = struct.unpack(">H", self.buf[1:3])[0]
                if len(self.buf) == n + 7:
                    body = bytes(self.buf[5:5 + n])
                    if struct.unpack(">H", self.buf[-2:])[0] == crc16(body):
                        out.append((self.buf[0], body))
                    else:
                        self.failures += 1
                    self.buf.clear()
        return out

# ------------------------------------------------------------- tagged values

TYPES = ["NONE", "UI8", "UI16", "UI32", "UI64", "I8", "I16", "I32", "I64", "BOOL",
         "FLOAT", "DOUBLE", "STRING", "BUFFER", "UUID", "E48ID", "MAC", "IP"]
_FIXED = {"UI8": ">B", "UI16": ">H", "UI32": ">I", "UI64": ">Q", "I8": ">b", "I16": ">h",
          "I32": ">i", "I64": ">q", "FLOAT": ">f", "DOUBLE": ">d"}
_IDS = {"UUID": 16, "E48ID": 6, "MAC": 6}


class Value:
    """A tagged value: its type name and a Python value (int, float, bool,
    str, bytes; None for NONE and IP, which carries no address bytes)."""

    def __init__(self, type_name="NONE", value=None):
        self.type = type_name
        self.value = value

    def __eq__(self, other):
        return isinstance(other, Value) and (self.type, self.value) == (other.type, other.value)

    def __repr__(self):
        v = self.value.hex() if isinstance(self.value, bytes) else self.value
        return "%s(%s)" % (self.type, "" if v is None else v)

    @property
    def none(self):
        return self.type == "NONE"


NONE = Value()


def encode_value(v):
    code = bytes([TYPES.index(v.type)])
    if v.type in ("NONE", "IP"):
        return code
    if v.type in _FIXED:
        return code + struct.pack(_FIXED[v.type], v.value)
    if v.type == "BOOL":
        return code + bytes([1 if v.value else 0])
    if v.type == "STRING":
        return code + v.value.encode()[:127] + b"\0"
    if v.type == "BUFFER":
        return code + bytes([len(v.value)]) + v.value
    return code + bytes(v.value)  # UUID, E48ID, MAC


def decode_value(data, at):
    """(Value, next offset); raises ValueError on short or unknown data."""
    if at >= len(data):
        raise ValueError("no value")
    code = data[at]
    if code >= len(TYPES):
        raise ValueError("type %d" % code)
    name, at = TYPES[code], at + 1
    if name in ("NONE", "IP"):
        return Value(name), at
    if name in _FIXED:
        size = struct.calcsize(_FIXED[name])
        if at + size > len(data):
            raise ValueError("short " + name)
        return Value(name, struct.unpack(_FIXED[name], data[at:at + size])[0]), at + size
    if name == "BOOL":
        if at >= len(data):
            raise ValueError("short BOOL")
        return Value(name, data[at] == 1), at + 1
    if name == "STRING":
        end = data.find(b"\0", at)
        if end < 0:
            raise ValueError("STRING without NUL")
        return Value(name, data[at:end].decode()), end + 1
    if name == "BUFFER":
        if at >= len(data) or at + 1 + data[at] > len(data):
            raise ValueError("short BUFFER")
        return Value(name, bytes(data[at + 1:at + 1 + data[at]])), at + 1 + data[at]
    size = _IDS[name]
    if at + size > len(data):
        raise ValueError("short " + name)
    return Value(name, bytes(data[at:at + size])), at + size

# ------------------------------------------------------------ network header

MT = {n: i for i, n in enumerate([
    "NONE", "Service", "ServiceRequest", "ServiceResponse", "ConfirmServiceResponse", "UnAck",
    "Ack", "ConfirmAck", "Request", "Response", "ConfirmResponse", "SegmentRequest",
    "SegmentResponse", "ConfirmSegmentResponse"])}
MT_NAME = {i: n for n, i in MT.items()}
PROTO_NONE, PROTO_VODU = 0, 1
RAW, STRING, JSON = 0, 1, 2
FIELDS = ["id", "sequence", "network", "src", "dst", "function", "channel", "method"]


class Message:
    def __init__(self, type="UnAck", payload=b"", **kw):
        self.type = type
        self.payload = payload
        self.proto = kw.pop("proto", PROTO_NONE)
        self.content = kw.pop("content", RAW)
        self.hops = kw.pop("hops", 0)
        self.high_speed = kw.pop("high_speed", False)
        self.segment = kw.pop("segment", None)  # (id Value, address, size)
        self.crypto = kw.pop("crypto", 0)       # bits: 1 signed, 2 RSA-encrypted, 4 AES-encrypted
        self.version = 1
        for f in FIELDS:
            setattr(self, f, kw.pop(f, NONE))
        if kw:
            raise TypeError("unknown fields %s" % list(kw))

    def to_json(self):
        d = {"type": self.type, "proto": self.proto, "content": self.content, "hops": self.hops,
             "high_speed": self.high_speed, "payload": self.payload.hex()}
        for f in FIELDS:
            d[f] = repr(getattr(self, f))
        if self.segment:
            d["segment"] = [repr(self.segment[0]), self.segment[1], self.segment[2]]
        return d


def encode_message(m):
    """The header and payload as this peer writes them: version 1, the
    sequence always present (a NONE sequence as its type byte alone)."""
    presence = 0x02
    for bit, f in enumerate(FIELDS):
        if not getattr(m, f).none:
            presence |= 1 << bit
    flags = (1 if m.segment else 0) | (2 if m.high_speed else 0) | (4 if m.crypto else 0)
    out = bytes([1, presence, flags, (m.hops + 1) & 0xFF, MT[m.type], m.proto, m.content])
    for bit, f in enumerate(FIELDS):
        if presence & (1 << bit):
            out += encode_value(getattr(m, f))
    if m.segment:
        out += encode_value(m.segment[0]) + struct.pack(">II", m.segment[1], m.segment[2])
    if m.crypto:
        out += bytes([1, m.crypto])
    return out + m.payload


def decode_message(body):
    """A Message; raises ValueError for a header that does not read."""
    if len(body) < 7:
        raise ValueError("short header")
    version, presence, flags, hops, mtype, proto, content = body[:7]
    if version == 0 or content > 2 or mtype not in MT_NAME:
        raise ValueError("bad header byte")
    m = Message(MT_NAME[mtype], proto=proto, content=content, hops=hops, high_speed=bool(flags & 2))
    m.version = version
    at = 7
    for bit, f in enumerate(FIELDS):
        if presence & (1 << bit):
            v, at = decode_value(body, at)
            setattr(m, f, v)
    if flags & 1:
        sid, at = decode_value(body, at)
        if at + 8 > len(body):
            raise ValueError("short segment section")
        m.segment = (sid,) + struct.unpack(">II", body[at:at + 8])
        at += 8
    if flags & 4:
        if at + 2 > len(body) or body[at] != 1 or body[at + 1] > 7:
            raise ValueError("bad crypto section")
        m.crypto = body[at + 1]
        at += 2
    m.payload = bytes(body[at:])
    return m


def id_ask(version=2):
    return Message("Service", bytes([version, 1]), high_speed=True)


def id_announce(network, device16, version=2):
    """network: a Value; device16: the 16 packed id bytes."""
    dev = encode_value(Value("UUID", device16)) if version == 1 else device16
    return Message("Service", bytes([version, 2]) + encode_value(network) + dev, high_speed=True)


def utc(ms, fmt=1, **kw):
    time_bytes = struct.pack(">d", float(ms)) if fmt == 1 else struct.pack(">Q", int(ms))
    return Message("Service", bytes([fmt]) + time_bytes, method=Value("STRING", "UTC"), **kw)

# ------------------------------------------------ transport answers & confirms

ANSWER = {"Request": "Response", "SegmentRequest": "SegmentResponse", "ServiceRequest": "ServiceResponse"}
CONFIRM = {"Response": "ConfirmResponse", "SegmentResponse": "ConfirmSegmentResponse",
           "ServiceResponse": "ConfirmServiceResponse", "Ack": "ConfirmAck"}


def answer_for(request, payload=b"", proto=PROTO_VODU, content=RAW):
    """The reply to a request: its id, swapped addresses, its header values."""
    return Message(ANSWER[request.type], payload, proto=proto, content=content, id=request.id,
                   src=request.dst, dst=request.src, sequence=request.sequence,
                   network=request.network, function=request.function, channel=request.channel,
                   method=request.method, segment=request.segment)


def confirmation_for(m):
    """The confirmation a receiving transport sends for an Ack or a reply."""
    return Message(CONFIRM[m.type], b"", id=m.id, src=m.dst, dst=m.src, sequence=m.sequence,
                   network=m.network, function=m.function, channel=m.channel,
                   segment=m.segment if m.type != "Ack" else None)

# -------------------------------------------------------- segmented transfer

SEGMENT_VERSION = 1


def segment_kind(m):
    """"announce", "chunk" or "confirm" for a SegmentRequest, told apart by its
    segment address and size; None for anything else."""
    if m.type != "SegmentRequest" or not m.segment:
        return None
    _, address, size = m.segment
    if address == 0:
        return "announce" if size else None
    return "confirm" if size else "chunk"


class SegmentReceiver:
    """One segmented transfer from one source and segment id. take() answers
    each of its SegmentRequests and hands back the carried message, rebuilt,
    when the confirmation comes. expects_response(rebuilt) tells whether a
    carried Response answers a Request of this side that is still waiting."""

    def __init__(self, expects_response=lambda rebuilt: True):
        self.expects_response = expects_response
        self.state = "CInitiated"
        self.rebuilt = None
        self.body = bytearray()
        self.timeout_ms = 2000
        self.deadline = None

    def expired(self, now):
        if self.deadline is None:
            self.deadline = now + self.timeout_ms / 1000
        return now >= self.deadline

    def finished(self, now):
        """True once the receiver can go: done, failed or timed out."""
        return self.state in ("Done", "Error") or self.expired(now)

    def take(self, m, now=None):
        """(answer or None, delivered message or None) for one SegmentRequest."""
        now = time.monotonic() if now is None else now
        kind = segment_kind(m)
        if kind is None:
            return None, None
        if kind == "announce":
            code = self._announce(m)
            body = bytes([code, 0]) if code == 0 else bytes([code])
            delivered = None
        elif self.rebuilt is None:
            self.state = "Error"
            return None, None
        elif kind == "chunk":
            if self.state not in ("Requested", "Receiving"):
                return None, None
            self.state = "Receiving"
            code, written = self._chunk(m)
            body = bytes([code]) + (struct.pack(">I", written) if code == 0 else b"")
            delivered = None
        else:
            code = 1 if not m.payload else 0 if m.payload[0] == SEGMENT_VERSION else 2
            delivered = None
            if code == 0:
                self.rebuilt.payload = bytes(self.body[:m.segment[2]])
                delivered = self.rebuilt
                self.state = "Done"
            body = bytes([code])
        self.deadline = now + self.timeout_ms / 1000
        return answer_for(m, body), delivered

    def _announce(self, m):
        p = m.payload
        if self.rebuilt is not None:
            return 1  # this source already has this segment id in progress
        if not p:
            return 2
        if p[0] != SEGMENT_VERSION:
            return 3
        if len(p) < 2 or p[1] not in MT_NAME:
            return 4
        r = Message(MT_NAME[p[1]], proto=m.proto, content=m.content, hops=m.hops, high_speed=m.high_speed,
                    segment=m.segment, crypto=m.crypto)
        for f in FIELDS[1:]:
            setattr(r, f, getattr(m, f))
        try:
            r.id, at = decode_value(p, 2)
            if at + 4 <= len(p):
                self.timeout_ms = struct.unpack(">I", p[at:at + 4])[0]
        except ValueError:
            pass
        if r.type == "Response" and not self.expects_response(r):
            return 6
        self.rebuilt, self.body = r, bytearray(m.segment[2])
        self.state = "Requested"
        return 0

    def _chunk(self, m):
        """(code, bytes written): the chunk's data lands at address - 1."""
        p = m.payload
        if not p:
            return 1, 0
        if p[0] != SEGMENT_VERSION:
            return 2, 0
        data, at = p[1:], m.segment[1] - 1
        if not data:
            return 3, 0
        if at + len(data) > len(self.body):
            self.body.extend(bytes(at + len(data) - len(self.body)))
        self.body[at:at + len(data)] = data
        return 0, len(data)

def segmented(m, segment_id, take_id, chunk=300, timeout_ms=10000):
    """The SegmentRequests that carry m whole, for a message too large for one
    frame: the announcement, the chunks and the confirmation, each with an id
    of take_id(). They may leave together: a receiver takes chunks once it has
    the announcement, in any order."""
    size = len(m.payload)

    def part(payload, address, total):
        p = Message("SegmentRequest", payload, proto=m.proto, content=m.content, hops=m.hops,
                    high_speed=m.high_speed, segment=(segment_id, address, total), crypto=m.crypto)
        for f in FIELDS[1:]:
            setattr(p, f, getattr(m, f))
        p.id = take_id()
        return p
    out = [part(bytes([SEGMENT_VERSION, MT[m.type]]) + encode_value(m.id) + struct.pack(">I", timeout_ms), 0, size)]
    out += [part(bytes([SEGMENT_VERSION]) + m.payload[at:at + chunk], at + 1, 0) for at in range(0, size, chunk)]
    return out + [part(bytes([SEGMENT_VERSION]), 1, size)]

# ------------------------------------------------------------------- peers


class StreamPeer:
    """A stream-link peer over a connected socket or a file descriptor: sends
    a heartbeat every second of silence, hands decoded messages to on_message."""

    def __init__(self, sock=None, fd=None):
        self.sock, self.fd = sock, fd
        self.parser = FrameParser()
        self.last_sent = 0.0
        self.frames = []  # (kind, body) as received

    def write(self, data):
        self.last_sent = time.monotonic()
        if self.sock:
            self.sock.sendall(data)
        else:
            os.write(self.fd, data)

    def send(self, message):
        self.write(frame(DATA, encode_message(message)))

    def poll(self, timeout=0.01):
        """Received frames of this turn."""
        src = self.sock if self.sock else self.fd
        ready, _, _ = select.select([src], [], [], timeout)
        got = []
        if ready:
            data = self.sock.recv(4096) if self.sock else os.read(self.fd, 4096)
            if not data:
                raise EOFError
            got = self.parser.feed(data)
            self.frames.extend(got)
        if time.monotonic() - self.last_sent > 1.0:
            self.write(frame(HEARTBEAT))
        return got


class LinePeer(StreamPeer):
    """The board's side of a turn-taking line: it asks with RTS for each frame,
    sends one data frame per DTR it gets, and answers every RTS with DTR.
    violations counts data frames the other side sent without this side's DTR
    once it has asked with RTS (before that its line is still free).
    free=True never asks for turn-taking: each frame goes as soon as it is
    queued, with a heartbeat after a second of silence."""

    def __init__(self, fd, free=False):
        super().__init__(fd=fd)
        self.free = free
        self.outbox = []
        self.asked = False
        self.allowed_other = False
        self.peer_turns = False  # the other side asked once: it takes turns from now on
        self.violations = 0
        self.kinds_sent = []

    def write(self, data):
        self.kinds_sent.append(data[0])
        super().write(data)

    def turn(self, timeout=0.01):
        if self.free:
            got = [(kind, body) for kind, body in self.poll(timeout) if kind == DATA]
            while self.outbox:
                self.write(frame(DATA, encode_message(self.outbox.pop(0))))
            return got
        got = []
        for kind, body in self.poll_raw(timeout):
            if kind == RTS:
                self.allowed_other = self.peer_turns = True
                self.write(frame(DTR))
            elif kind == DTR and self.outbox:
                self.write(frame(DATA, encode_message(self.outbox.pop(0))))
                self.asked = False
            elif kind == DATA:
                if self.peer_turns and not self.allowed_other:
                    self.violations += 1
                self.allowed_other = False
                got.append((kind, body))
        if self.outbox and (not self.asked or time.monotonic() - self.last_sent > 0.5):
            self.write(frame(RTS))
            self.asked = True
        return got

    def poll_raw(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        got = self.parser.feed(os.read(self.fd, 4096))
        self.frames.extend(got)
        return got

# ---------------------------------------------------------- scripted program


def _log(log, what, m=None, **extra):
    entry = {"what": what}
    if m is not None:
        entry.update(m.to_json())
    entry.update(extra)
    log.write(json.dumps(entry) + "\n")
    log.flush()


def run_stream(peer, log, device16, seconds):
    """Answers id asks, Requests (with a VODU Response) and confirms; sends its
    own Discover, Ack and Request, and logs every message it decodes."""
    me = Value("UUID", device16)
    sent_script = False
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            frames = peer.poll()
        except EOFError:
            break
        for kind, body in frames:
            if kind != DATA:
                continue
            try:
                m = decode_message(body)
            except ValueError as e:
                _log(log, "undecodable", error=str(e), body=body.hex())
                continue
            _log(log, "received", m)
            if m.type == "Service" and m.high_speed and m.payload[1:2] == b"\x01":
                peer.send(id_announce(Value("UI32", 42), device16, m.payload[0]))
            elif m.type == "Request":
                peer.send(answer_for(m, b"pong:" + m.payload))
            elif m.type in CONFIRM and m.proto == PROTO_VODU:
                peer.send(confirmation_for(m))
            elif m.type == "Ack":
                peer.send(confirmation_for(m))
            if not sent_script and not m.src.none:
                sent_script = True
                them = m.src
                peer.send(Message("ServiceRequest", method=Value("STRING", "Discover"), id=Value("UI16", 900),
                                  src=me, dst=them, proto=PROTO_VODU))
                peer.send(Message("Ack", b"ack-body", id=Value("UI16", 901), src=me, dst=them,
                                  function=m.function, channel=m.channel, proto=PROTO_VODU))
                peer.send(Message("Request", b"ping", id=Value("UI16", 902), src=me, dst=them,
                                  function=m.function, channel=m.channel, proto=PROTO_VODU))


def run_line(peer, log, seconds, count):
    for i in range(count):
        peer.outbox.append(Message("UnAck", b"board-%d" % i))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _, body in peer.turn():
            try:
                _log(log, "received", decode_message(body))
            except ValueError as e:
                _log(log, "undecodable", error=str(e), body=body.hex())
    _log(log, "line", violations=peer.violations, outbox=len(peer.outbox),
         heartbeats=peer.kinds_sent.count(HEARTBEAT))


def main(argv):
    """vodu.py tcp HOST PORT LOG SECONDS | vodu.py line PATH LOG SECONDS COUNT"""
    device16 = bytes.fromhex("50469327000000000000a1b2c3d4e5f6")
    if argv[1] == "tcp":
        sock = socket.create_connection((argv[2], int(argv[3])))
        with open(argv[4], "w") as log:
            run_stream(StreamPeer(sock=sock), log, device16, float(argv[5]))
    elif argv[1] == "line":
        fd = os.open(argv[2], os.O_RDWR | os.O_NOCTTY)
        with open(argv[3], "w") as log:
            run_line(LinePeer(fd), log, float(argv[4]), int(argv[5]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
