"""The decoder's own vectors, taken from the block format by hand."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import hwfs  # noqa: E402


def test_block_vectors():
    assert hwfs.crc16(0x0539, bytes(62)) == 0x0409
    free = hwfs.make_block(b"", in_use=False)
    assert free.hex() == "564301" + "00" * 59 + "0419"
    assert hwfs.make_block(b"").hex().endswith("0009")
    assert hwfs.read_block(free, 0) == (None, "flags")
    assert hwfs.read_block(bytes(64), 0) == (None, "check")


def test_decodes_a_built_image():
    image = bytearray(hwfs.make_block(b"\x01VORN"))
    root = bytes([1, 0, 0, 0, 0]) + b"/".ljust(8, b"\0") + bytes(4)
    device = bytes([2, 0, 0, 0, 43]) + b"device".ljust(8, b"\0") + (60).to_bytes(4, "big")
    image += hwfs.make_block(root + device)
    for _ in range(41):
        image += hwfs.make_block(b"")
    image += hwfs.make_block(bytes([3, 0, 44]) + b"a" * 56)
    image += hwfs.make_block(bytes([3, 0, 0]) + b"b" * 4)
    assert hwfs.decode(bytes(image)) == {"/": (1, b""), "/device": (2, b"a" * 56 + b"b" * 4)}
    assert hwfs.decode(bytes(len(image))) is None


def test_builds_what_it_decodes():
    files = {"/device": bytes(range(32)), "/PIO/0.pio": b"x" * 100, "/PIO/11.pio": b""}
    image = hwfs.build(files)
    assert len(image) == 0x8000
    assert hwfs.decode(image) == {"/": (1, b""), "/PIO": (1, b""), **{p: (2, d) for p, d in files.items()}}
