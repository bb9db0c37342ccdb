"""The Python vOdu peer against the protocol's own vectors."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
import vodu  # noqa: E402
from vodu import Message, Value  # noqa: E402


def test_link_frame_vectors():
    assert vodu.crc16(b"123456789") == 0x906E
    assert vodu.frame(vodu.HEARTBEAT).hex() == "aa0000ba61"
    assert vodu.frame(vodu.RTS).hex() == "ab0000e0bd"
    assert vodu.frame(vodu.DTR).hex() == "ac00006cb8"
    assert vodu.frame(vodu.DATA, b"abc").hex() == "ff000332a46162639e25"
    assert vodu.frame(vodu.DATA).hex() == "ff0000003f"


def test_parser_resyncs_after_the_bytes_a_bad_header_took():
    abc = vodu.frame(vodu.DATA, b"abc")
    p = vodu.FrameParser()
    assert p.feed(b"\xaa\x10\x11\x12" + abc) == []  # starts within the 5 bytes: lost
    p = vodu.FrameParser()
    assert p.feed(b"\xaa\x10\x11\x12\x13" + abc) == [(vodu.DATA, b"abc")]
    p = vodu.FrameParser()
    too_long = struct.pack(">BH", 0xFF, 501)
    assert p.feed(too_long + struct.pack(">H", vodu.crc16(too_long)) + abc) == [(vodu.DATA, b"abc")]
    assert p.oversized == 1
    p = vodu.FrameParser()
    got = []
    for b in abc + abc:
        got += p.feed(bytes([b]))
    assert got == [(vodu.DATA, b"abc")] * 2


def test_id_service_and_utc_bytes():
    assert vodu.encode_message(vodu.id_ask()).hex() == "01020201010000000201"
    dev = bytes.fromhex("50469327000000000000001122334455")
    assert vodu.encode_message(vodu.id_announce(Value("UI32", 7), dev)).hex() == \
        "0102020101000000" "0202" "0300000007" + dev.hex()
    m = vodu.decode_message(vodu.encode_message(vodu.utc(1700000000000.0)))
    assert m.method == Value("STRING", "UTC") and m.payload[0] == 1
    assert struct.unpack(">d", m.payload[1:])[0] == 1700000000000.0


def test_header_round_trip_and_answers():
    req = Message("Request", b"\xde\xad", proto=1, content=2, hops=255, id=Value("UI16", 513),
                  sequence=Value("UI32", 9), network=Value("UI8", 3),
                  src=Value("UUID", bytes(range(16))), dst=Value("MAC", bytes(6)),
                  function=Value("STRING", "Core"), channel=Value("I16", -2),
                  method=Value("STRING", "read_config"), segment=(Value("UI16", 1), 4, 10), crypto=5)
    wire = vodu.encode_message(req)
    assert wire[3] == 0  # hops + 1 modulo 256
    back = vodu.decode_message(wire)
    for f in vodu.FIELDS:
        assert getattr(back, f) == getattr(req, f), f
    assert (back.segment, back.crypto, back.payload) == (req.segment, 5, b"\xde\xad")
    ans = vodu.answer_for(back, b"ok")
    assert (ans.type, ans.id, ans.dst, ans.src) == ("Response", req.id, req.src, req.dst)
    conf = vodu.confirmation_for(ans)
    assert (conf.type, conf.dst, conf.id) == ("ConfirmResponse", ans.src, req.id)
    for bad in ["00", "01", "0100000105", "01000001050003", "01010001050000" "02"]:
        try:
            vodu.decode_message(bytes.fromhex(bad))
            assert False, bad
        except ValueError:
            pass
