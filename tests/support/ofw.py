"""Generator of board firmware files (".ofw"): md5[16] | N u32 | compileTime u32 |
release\\0 | modelName\\0 | swName\\0 | modelID u8 | fwVersion u32 | build\\0 |
count u32 | records {L u8, L bytes} | start u32 | length u32 | crc u16.
All numbers big-endian; md5 covers the N bytes after the size field.

    python3 ofw.py OUT [key=value ...]   keys: release model sw id version build
        records (count of 10-byte records) flip (offset to corrupt after
        hashing) n (a hashed size other than the true one) cut (drop the
        last k bytes after hashing)
"""
import hashlib
import struct
import sys


def build(release="develop", model="IO4", sw="io", id=3, version=7, build="production", records=10, **_):
    body = struct.pack(">I", 1767225600)
    for text in (release, model, sw):
        body += text.encode() + b"\0"
    body += struct.pack(">BI", int(id), int(version)) + build.encode() + b"\0"
    body += struct.pack(">I", int(records))
    for r in range(int(records)):
        body += bytes([10]) + bytes((r * 16 + k) & 0xFF for k in range(10))
    body += struct.pack(">IIH", 0x08004000, 100 * int(records), 0xBEEF)
    return body


def make(n=None, flip=None, cut=None, **fields):
    body = build(**fields)
    data = bytearray(hashlib.md5(body).digest() + struct.pack(">I", len(body) if n is None else int(n)) + body)
    if flip is not None:
        data[int(flip)] ^= 0x01
    if cut is not None:
        data = data[:len(data) - int(cut)]
    return bytes(data)


if __name__ == "__main__":
    args = dict(a.split("=", 1) for a in sys.argv[2:] if a)
    open(sys.argv[1], "wb").write(make(**args))
