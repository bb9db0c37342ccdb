"""Generator of board firmware files (".ofw"): md5[16] | N u32 | compileTime u32 |
release\\0 | modelName\\0 | swName\\0 | modelID u8 | fwVersion u32 | build\\0 |
count u32 | records {L u8, L bytes} | start u32 | length u32 | crc u16.
All numbers big-endian; md5 covers the N bytes after the size field.

    python3 ofw.py OUT [key=value ...]   keys: release model sw id version build
        records (count of 10-byte records) flip (offset to corrupt after
        hashing) n (a hashed size other than the true one) cut (drop the
        last k bytes after hashing) image (a file of flash bytes: records
        become a 4-byte address and up to chunk bytes of it from base, the
        tail its start, length and crc16) chunk base
"""
import hashlib
import struct
import sys

from vodu import crc16


def build(release="develop", model="IO4", sw="io", id=3, version=7, build="production", records=10,
          image=None, chunk=128, base=0x08004000, **_):
    body = struct.pack(">I", 1767225600)
    for text in (release, model, sw):
        body += text.encode() + b"\0"
    body += struct.pack(">BI", int(id), int(version)) + build.encode() + b"\0"
    if image is None:
        body += struct.pack(">I", int(records))
        for r in range(int(records)):
            body += bytes([10]) + bytes((r * 16 + k) & 0xFF for k in range(10))
        return body + struct.pack(">IIH", 0x08004000, 100 * int(records), 0xBEEF)
    flash = open(image, "rb").read()
    base, chunk = int(str(base), 0), int(chunk)
    starts = range(0, len(flash), chunk)
    body += struct.pack(">I", len(starts))
    for at in starts:
        part = flash[at:at + chunk]
        body += bytes([4 + len(part)]) + struct.pack(">I", base + at) + part
    return body + struct.pack(">IIH", base, len(flash), crc16(flash))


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
