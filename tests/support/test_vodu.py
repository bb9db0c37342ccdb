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


def _segment(address, size, body, sid=1):
    return Message("SegmentRequest", body, proto=vodu.PROTO_VODU, id=Value("UI16", 70 + address),
                   src=Value("UI32", 5), dst=Value("UI32", 6), method=Value("STRING", "Big"),
                   segment=(Value("UI16", sid), address, size))


def test_segment_receiver_rebuilds_a_request_from_its_chunks():
    carried = bytes(range(256)) * 3 + bytes(232)
    r = vodu.SegmentReceiver()
    announce = _segment(0, 1000, b"\x01\x08" + vodu.encode_value(Value("UI16", 321)) + struct.pack(">I", 8000))
    answer, delivered = r.take(announce, now=0)
    assert (answer.type, answer.payload, answer.id, answer.dst, delivered) == \
        ("SegmentResponse", b"\x00\x00", announce.id, announce.src, None)
    assert answer.segment == announce.segment and r.timeout_ms == 8000
    for address, n in ((1, 399), (400, 399), (799, 202), (400, 399)):  # a repeated chunk does no harm
        answer, delivered = r.take(_segment(address, 0, b"\x01" + carried[address - 1:address - 1 + n]), now=1)
        assert answer.payload == b"\x00" + struct.pack(">I", n) and delivered is None
    assert r.take(_segment(1, 1000, b"\x02"), now=2)[0].payload == b"\x02"
    assert not r.finished(9.9) and r.finished(10.0)  # the time-out runs from the last part
    answer, delivered = r.take(_segment(1, 1000, b"\x01"), now=3)
    assert answer.payload == b"\x00" and r.finished(3)
    assert (delivered.type, delivered.id, delivered.payload, delivered.src, delivered.method) == \
        ("Request", Value("UI16", 321), carried, Value("UI32", 5), Value("STRING", "Big"))


def test_segment_receiver_refusals():
    for body, code in ((b"", 2), (b"\x02\x08", 3), (b"\x01\x0e", 4)):
        assert vodu.SegmentReceiver().take(_segment(0, 10, body))[0].payload == bytes([code])
    r = vodu.SegmentReceiver(expects_response=lambda rebuilt: rebuilt.id == Value("UI16", 9))
    assert r.take(_segment(0, 10, b"\x01\x09\x02\x00\x08"))[0].payload == b"\x06"
    assert r.take(_segment(0, 10, b"\x01\x09\x02\x00\x09"))[0].payload == b"\x00\x00"
    assert r.take(_segment(0, 10, b"\x01\x09\x02\x00\x09"))[0].payload == b"\x01"  # already in progress
    for body, code in ((b"", 1), (b"\x02ab", 2), (b"\x01", 3)):
        assert r.take(_segment(1, 0, body))[0].payload == bytes([code])
    assert r.take(_segment(1, 10, b""))[0].payload == b"\x01"
    lost = vodu.SegmentReceiver()
    assert lost.take(_segment(1, 0, b"\x01ab")) == (None, None) and lost.state == "Error"
