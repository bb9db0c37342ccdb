#!/usr/bin/python3
"""Independent reader and writer of ".cdb" time-series files.

  cdb.py dump FILE            prints the header, then "slot value" per stored slot
  cdb.py write FILE SPEC      writes a file: SPEC is a JSON object with uuid,
                              start, interval, type, unit and values {slot: value}

Values print as hex of the slot bytes (BOOL: 0/1, NONE: "-").
"""
import json
import struct
import sys
import uuid as uuidlib

from vodu import crc16 as crc16_x25  # the same CRC-16/X-25 as link frames

WIDTH = [0, 8, 16, 32, 64, 8, 16, 32, 64, 1, 32, 64, 1024, 136, 128, 48, 48, 32]
HEADER = 52


def header(uid, start, end, interval, typ, unit, version=2):
    body = uid + struct.pack(">QQQB", start, end, interval, typ) + unit.ljust(8, b"\0")[:8]
    return bytes([version]) + body + struct.pack(">H", crc16_x25(body))


def read(path):
    data = open(path, "rb").read()
    if len(data) < HEADER:
        raise ValueError("short")
    version, = data[0:1]
    start, end, interval, typ = struct.unpack(">QQQB", data[17:42])
    crc, = struct.unpack(">H", data[50:52])
    if version > 2 or crc != crc16_x25(data[1:50]) or interval == 0 or typ > 17:
        raise ValueError("bad header")
    w = WIDTH[typ]
    block = w + 2
    slots = {}
    for n in range((len(data) - HEADER) // block):
        at = HEADER + n * block
        stored = data[at + w]
        for i in range(8):
            if not stored >> i & 1:
                continue
            if typ == 0:
                v = "-"
            elif typ == 9:
                v = str(data[at] >> i & 1)
            else:
                v = data[at + i * (w // 8):at + (i + 1) * (w // 8)].hex()
            slots[n * 8 + i] = v
    head = dict(version=version, uuid=str(uuidlib.UUID(bytes=data[1:17])), start=start, end=end,
                interval=interval, type=typ, unit=data[42:50].rstrip(b"\0").decode("utf-8", "replace"),
                blocks=(len(data) - HEADER) // block)
    return head, slots


def write(path, spec):
    typ, interval, start = spec["type"], spec["interval"], spec["start"]
    w = WIDTH[typ]
    block = w + 2
    values = {int(k): v for k, v in spec.get("values", {}).items()}
    blocks = (max(values) // 8 + 1) if values else 0
    body = bytearray(blocks * block)
    for slot, v in values.items():
        at = (slot // 8) * block
        i = slot % 8
        if typ == 9:
            if v:
                body[at] |= 1 << i
        elif typ:
            raw = bytes.fromhex(v)
            body[at + i * (w // 8):at + i * (w // 8) + len(raw)] = raw
        body[at + w] |= 1 << i
    end = start + blocks * 8 * interval
    uid = uuidlib.UUID(spec["uuid"]).bytes
    head = header(uid, start, end, interval, typ, spec.get("unit", "").encode(), spec.get("version", 2))
    open(path, "wb").write(head + bytes(body))


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        head, slots = read(sys.argv[2])
        print(json.dumps(head, sort_keys=True))
        for k in sorted(slots):
            print(k, slots[k])
    elif sys.argv[1] == "write":
        write(sys.argv[2], json.loads(sys.argv[3]))
