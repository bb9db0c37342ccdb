#!/usr/bin/env python3
"""A fake DNS server on 127.0.0.1 for answers no real server gives.

Usage: fake_dns.py PORT. It reads type A queries (RFC 1035) and answers by
the first label of the asked name:
  silent        no answer at all
  wrongsrc      a good answer, sent from another port
  noqr          a good answer without the QR bit
  nxdomain      RCODE 3, no answers
  otherq        a good answer whose question is another name
  badid         a good answer with the query id + 1
  a16           an A record with 16 bytes of data
  chain         CNAME chain.x -> one.x -> two.x, then A two.x 10.0.0.3
  loop          CNAME loop.x -> back.x -> loop.x, no A
  once          A 10.0.0.1 for the first query of a name, then silence
  anything else A 10.0.0.1, TTL 60
"""
import socket
import struct
import sys


def encode_name(name):
    out = b""
    for label in name.split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def parse_question(data):
    pos, labels = 12, []
    while data[pos]:
        n = data[pos]
        labels.append(data[pos + 1:pos + 1 + n].decode("latin-1"))
        pos += 1 + n
    qtype, qclass = struct.unpack(">HH", data[pos + 1:pos + 5])
    return ".".join(labels), qtype, qclass


def record(name, rtype, rdata, ttl=60):
    return encode_name(name) + struct.pack(">HHiH", rtype, 1, ttl, len(rdata)) + rdata


def a(name, ip, ttl=60):
    return record(name, 1, socket.inet_aton(ip), ttl)


def cname(name, target):
    return record(name, 5, encode_name(target))


def answer(qid, qname, records, flags=0x8180, question=None):
    header = struct.pack(">HHHHHH", qid, flags, 1, len(records), 0, 0)
    q = encode_name(question or qname) + struct.pack(">HH", 1, 1)
    return header + q + b"".join(records)


ANSWERED = set()


def reply(data):
    qid = struct.unpack(">H", data[:2])[0]
    qname, _, _ = parse_question(data)
    kind = qname.split(".")[0]
    if kind == "silent" or (kind == "once" and qname in ANSWERED):
        return None
    ANSWERED.add(qname)
    if kind == "noqr":
        return answer(qid, qname, [a(qname, "10.0.0.1")], flags=0x0180)
    if kind == "nxdomain":
        return answer(qid, qname, [], flags=0x8183)
    if kind == "otherq":
        return answer(qid, qname, [a("victim.x", "10.6.6.6")], question="victim.x")
    if kind == "badid":
        return answer((qid + 1) & 0xFFFF, qname, [a(qname, "10.0.0.1")])
    if kind == "a16":
        return answer(qid, qname, [record(qname, 1, bytes(16))])
    if kind == "chain":
        return answer(qid, qname, [cname(qname, "one.x"), cname("one.x", "two.x"), a("two.x", "10.0.0.3")])
    if kind == "loop":
        return answer(qid, qname, [cname(qname, "back.x"), cname("back.x", qname)])
    return answer(qid, qname, [a(qname, "10.0.0.1")])


def main():
    port = int(sys.argv[1])
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", port))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    while True:
        data, peer = server.recvfrom(2048)
        try:
            out = reply(data)
        except (IndexError, struct.error, UnicodeDecodeError):
            continue
        if out is None:
            continue
        kind = parse_question(data)[0].split(".")[0]
        (other if kind == "wrongsrc" else server).sendto(out, peer)


if __name__ == "__main__":
    main()
