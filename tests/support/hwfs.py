"""Decoder and builder of the board memory file "hardware.dat": 64-byte blocks
(magic 0x5643, flags, 59 payload bytes, crc16 seed 0x0539), block 0 the start
block, blocks 1-42 the table of 126 entries, data blocks from 43 on.

    python3 hwfs.py list IMAGE...   prints "path type size md5" per entry, sorted,
                                    under "== IMAGE" for each image

build() makes the image of a file system that holds given files.
"""
import hashlib
import struct
import sys

BLOCK = 64
SEED = 0x0539
ENTRIES = 126
FIRST_DATA = 43


def crc16(seed, data):
    """Reflected CCITT (0x8408) started at the seed; the result is seed AND NOT register."""
    reg = seed
    for byte in data:
        reg ^= byte
        for _ in range(8):
            reg = (reg >> 1) ^ 0x8408 if reg & 1 else reg >> 1
    return seed & ~reg & 0xFFFF


def block(image, n):
    return image[n * BLOCK:(n + 1) * BLOCK]


def read_block(image, n):
    """The payload of an in-use block, or None with the reason."""
    b = block(image, n)
    if len(b) < BLOCK:
        return None, "past the end"
    if struct.unpack(">H", b[62:64])[0] != crc16(SEED, b[:62]):
        return None, "check"
    if b[0:2] != b"VC":
        return None, "magic"
    if b[2] & 3 != 1 or b[2] & 8 or not b[2] & 4:
        return None, "flags"
    return b[3:62], None


def make_block(payload, in_use=True):
    b = b"VC" + bytes([5 if in_use else 1]) + payload.ljust(59, b"\0")
    return b + struct.pack(">H", crc16(SEED, b))


def entries(image):
    table = []
    for k in range(42):
        payload, _ = read_block(image, k + 1)
        for i in range(3):
            if payload is None:
                table.append((0, 0, 0, b"", 0))
                continue
            e = payload[17 * i:17 * i + 17]
            typ, parent, first = e[0], struct.unpack(">H", e[1:3])[0], struct.unpack(">H", e[3:5])[0]
            table.append((typ, parent, first, e[5:13].rstrip(b"\0"), struct.unpack(">I", e[13:17])[0]))
    return table


def path_of(table, index):
    parts, seen = [], set()
    while index != 0 and index not in seen and index < ENTRIES:
        seen.add(index)
        parts.append(table[index][3].decode("latin-1"))
        index = table[index][1]
    return "/" + "/".join(reversed(parts))


def content(image, first, size):
    out, b, seen = b"", first, set()
    count = len(image) // BLOCK
    while FIRST_DATA <= b < count and b not in seen and len(out) < size:
        seen.add(b)
        payload, _ = read_block(image, b)
        if payload is None or payload[0] != 3:
            break
        out += payload[3:59]
        b = struct.unpack(">H", payload[1:3])[0]
    return out[:size]


def decode(image):
    """{path: (type, bytes)} of a mounted image; None when the start block is not valid."""
    start, _ = read_block(image, 0)
    if start is None or start[0] != 1 or start[1:5] != b"VORN":
        return None
    table = entries(image)
    files = {}
    for i, (typ, _, first, _, size) in enumerate(table):
        if typ in (1, 2):
            files[path_of(table, i)] = (typ, content(image, first, size) if typ == 2 else b"")
    return files


def build(files, blocks=512):
    """The image of a formatted memory of blocks blocks holding {path: bytes}
    (folders made as their paths need them), files in table order."""
    table = [(1, 0, 0, b"/", 0)]  # (type, parent, first block, name, size)
    data = []                     # payloads of the data blocks from FIRST_DATA on

    def index_of(parent, name, typ):
        for i, e in enumerate(table):
            if i and e[1] == parent and e[3] == name:
                return i
        table.append((typ, parent, 0, name, 0))
        return len(table) - 1

    for path, content_ in files.items():
        parts = [p.encode() for p in path.split("/") if p]
        parent = 0
        for name in parts[:-1]:
            parent = index_of(parent, name, 1)
        i = index_of(parent, parts[-1], 2)
        first = FIRST_DATA + len(data)
        pieces = [content_[at:at + 56] for at in range(0, len(content_), 56)] or [b""]
        for n, piece in enumerate(pieces):
            nxt = first + n + 1 if n + 1 < len(pieces) else 0
            data.append(bytes([3]) + struct.pack(">H", nxt) + piece)
        table[i] = (2, parent, first, parts[-1], len(content_))
    image = bytearray(make_block(b"\x01VORN"))
    for k in range(42):
        payload = b"".join(bytes([t, *struct.pack(">HH", parent, first)]) + name.ljust(8, b"\0") + struct.pack(">I", size)
                           for t, parent, first, name, size in table[3 * k:3 * k + 3])
        image += make_block(payload)
    for payload in data:
        image += make_block(payload)
    while len(image) < blocks * BLOCK:
        image += make_block(b"", in_use=False)
    return bytes(image)


def main(argv):
    if len(argv) < 3 or argv[1] != "list":
        print(__doc__)
        return 2
    for name in argv[2:]:
        print("==", name)
        files = decode(open(name, "rb").read())
        for path in sorted(files) if files is not None else ["unformatted"]:
            if files is None:
                print(path)
                continue
            typ, data = files[path]
            print(path, "dir" if typ == 1 else "file", len(data), hashlib.md5(data).hexdigest())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
