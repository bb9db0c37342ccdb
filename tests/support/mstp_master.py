#!/usr/bin/python3
"""An MS/TP master station on a serial line, for interop tests.

    mstp_master.py LINE STATION LOG [--tusage MS] [--npoll N]

Opens LINE (a hub link), joins the token ring as STATION and appends one line
per event to LOG: "token <from>", "data <src> <dst> <hex>", "pass <ns>",
"poll <ps>", "sole". Frames: preamble 55 FF, type, destination, source,
length (big-endian), header CRC-8 (x^8 + x^7 + 1, LSB first, ones'
complement), then data and its CRC-16 (CCITT, LSB first, ones' complement,
low byte first). Tusage_timeout may be shortened (the standard allows 20 ms),
and Npoll, the tokens between maintenance polls, set (500 unless given).
"""
import argparse
import os
import select
import termios
import time
import tty

ap = argparse.ArgumentParser()
ap.add_argument("line")
ap.add_argument("station", type=int)
ap.add_argument("log")
ap.add_argument("--tusage", type=float, default=100)
ap.add_argument("--npoll", type=int, default=500)
args = ap.parse_args()

TOKEN, PFM, RPFM, TEST_REQ, TEST_RESP, DATA_ER, DATA_NER, POSTPONED = range(8)
T_NO_TOKEN, T_SLOT, T_REPLY, N_MIN_OCTETS, N_RETRY = 0.5, 0.01, 0.255, 4, 1
N_POLL = args.npoll
T_USAGE = args.tusage / 1000
TS = args.station

fd = os.open(args.line, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
tty.setraw(fd)
log = open(args.log, "a", buffering=1)


def crc(data, register, poly):
    """The reflected CRC register after data (no final complement)."""
    for b in data:
        register ^= b
        for _ in range(8):
            register = (register >> 1) ^ poly if register & 1 else register >> 1
    return register


def crc8(data):
    return crc(data, 0xFF, 0x81)


def crc16(data):
    return crc(data, 0xFFFF, 0x8408)


last_activity = time.monotonic()
event_count = 0


def send(ftype, dst, data=b""):
    global last_activity
    head = bytes([ftype, dst, TS, len(data) >> 8, len(data) & 0xFF])
    frame = b"\x55\xff" + head + bytes([crc8(head) ^ 0xFF])
    if data:
        c = crc16(data) ^ 0xFFFF
        frame += data + bytes([c & 0xFF, c >> 8])
    view = memoryview(frame)
    while view:
        try:
            n = os.write(fd, view)
            view = view[n:]
        except BlockingIOError:
            select.select([], [fd], [], 0.01)
    termios.tcdrain(fd)
    last_activity = time.monotonic()


class Receiver:
    def __init__(self):
        self.buf = b""
        self.frames = []

    def feed(self, data):
        global event_count
        self.buf += data
        while True:
            i = self.buf.find(b"\x55\xff")
            if i < 0:
                event_count += len(self.buf)
                self.buf = self.buf[-1:] if self.buf.endswith(b"\x55") else b""
                return
            event_count += i
            self.buf = self.buf[i:]
            if len(self.buf) < 8:
                return
            head = self.buf[2:8]
            if crc8(head) != 0x55:
                self.buf = self.buf[1:]
                continue
            length = head[3] << 8 | head[4]
            if length > 500:
                self.buf = self.buf[2:]
                continue
            total = 8 + (length + 2 if length else 0)
            if len(self.buf) < total:
                return
            data = self.buf[8:8 + length]
            event_count += 8
            ok = not length or crc16(self.buf[8:total]) == 0xF0B8
            self.buf = self.buf[total:]
            if ok:
                self.frames.append((head[0], head[1], head[2], data))


rx = Receiver()
state = "idle"
NS = PS = TS
sole = False
token_count = N_POLL
retry = 0


def silence():
    return time.monotonic() - last_activity


def pass_token():
    global state, retry, event_count
    send(TOKEN, NS)
    log.write("pass %d\n" % NS)
    retry = 0
    event_count = 0
    state = "pass"


def poll(station):
    global PS, retry, state
    PS = station
    send(PFM, PS)
    log.write("poll %d\n" % PS)
    retry = 0
    state = "poll"


def find_successor():
    """Polls from the station after NS on; the token stays here meanwhile."""
    global NS, token_count, event_count
    nxt = (NS + 1) % 128
    NS = TS
    token_count = 0
    event_count = 0
    poll(nxt)


def done_with_token():
    global token_count, state, NS, PS, event_count
    if token_count < N_POLL:
        token_count += 1
        if sole:
            state = "use"
        else:
            pass_token()
    elif (PS + 1) % 128 != NS:
        poll((PS + 1) % 128)
    elif not sole:
        PS = TS
        token_count = 0
        pass_token()
    else:
        find_successor()


while True:
    r, _, _ = select.select([fd], [], [], 0.001)
    if r:
        try:
            data = os.read(fd, 512)
        except (BlockingIOError, OSError):
            data = b""
        if data:
            last_activity = time.monotonic()
            rx.feed(data)
    frame = rx.frames.pop(0) if rx.frames else None
    if state == "idle":
        if frame:
            ftype, dst, src, data = frame
            if dst == TS and ftype == TOKEN:
                log.write("token %d\n" % src)
                sole = False
                state = "use"
            elif dst == TS and ftype == PFM:
                send(RPFM, src)
            elif dst in (TS, 255) and ftype in (DATA_NER, DATA_ER, TEST_REQ):
                log.write("data %d %d %s\n" % (src, dst, data.hex()))
                if dst == TS and ftype == TEST_REQ:
                    send(TEST_RESP, src, data)
        elif silence() > T_NO_TOKEN:
            state = "notoken"
    elif state == "notoken":
        s = silence()
        slot = T_NO_TOKEN + T_SLOT * TS
        if frame or (s < slot and event_count > N_MIN_OCTETS):
            if frame:
                rx.frames.insert(0, frame)
            state = "idle"
        elif slot <= s < slot + T_SLOT:
            NS = TS
            token_count = 0
            event_count = 0
            poll((TS + 1) % 128)
    elif state == "use":
        # one data frame per turn: who we are, to everybody
        send(DATA_NER, 255, b"py%d" % TS)
        done_with_token()
    elif state == "pass":
        if frame:
            rx.frames.insert(0, frame)
        if silence() < T_USAGE:
            if event_count > N_MIN_OCTETS:
                state = "idle"
        elif retry < N_RETRY:
            retry += 1
            event_count = 0
            send(TOKEN, NS)
        else:
            find_successor()
    elif state == "poll":
        if frame:
            ftype, dst, src, data = frame
            if dst == TS and ftype == RPFM:
                sole = False
                NS = src
                PS = TS
                token_count = 0
                pass_token()
            else:
                state = "idle"
                rx.frames.insert(0, frame)
        elif silence() > T_USAGE:
            if sole:
                state = "use"
            elif NS != TS:
                pass_token()
            elif (PS + 1) % 128 != TS:
                poll((PS + 1) % 128)
            else:
                if not sole:
                    log.write("sole\n")
                sole = True
                state = "use"
