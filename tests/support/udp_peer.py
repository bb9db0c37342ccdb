#!/usr/bin/python3
"""UDP peer of the broadcast and multicast link tests, run in the other network
namespace. It listens on the port (joining the group when one is given), writes
each datagram it receives as "<source address> <hex>" to the output file, and
once the file named by --send appears, sends its hex lines one datagram each to
the limited broadcast address or the group. Its own datagrams come back to it
and are written too; readers pick by source address."""
import argparse
import os
import select
import socket
import struct
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--group", default="")
    p.add_argument("--send", required=True, help="file of hex lines to send once it exists")
    p.add_argument("--out", required=True)
    p.add_argument("--ready", required=True)
    a = p.parse_args()

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("", a.port))
    if a.group:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton(a.group), socket.inet_aton("0.0.0.0")))
    target = (a.group or "255.255.255.255", a.port)
    open(a.ready, "w").close()

    sent = False
    with open(a.out, "a") as out:
        while True:
            if not sent and os.path.exists(a.send):
                with open(a.send) as f:
                    for line in f.read().split():
                        s.sendto(bytes.fromhex(line), target)
                        time.sleep(0.005)
                sent = True
            if select.select([s], [], [], 0.02)[0]:
                data, source = s.recvfrom(2048)
                out.write("%s %s\n" % (source[0], data.hex()))
                out.flush()


if __name__ == "__main__":
    main()
