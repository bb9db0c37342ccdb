#!/usr/bin/python3
"""One shared RS-485 line for several MS/TP stations, made of pseudo-terminals.

    mstp_hub.py DIR PORTS [--baud N] [--noise MS] [--gaps MS] [--collide] [--while FILE]

Creates the links DIR/line0 .. DIR/line<PORTS-1>, each the terminal end of a
pty the hub holds, and writes DIR/ready when they exist. Bytes written by one
station reach every other station (never back to the writer, as on a
half-duplex line), one byte every 10 bit times at the baud rate. Options:
  --noise MS   a random byte on the line every MS milliseconds
  --gaps MS    every MS milliseconds the line stalls for 25 ms (over the 20 ms
               a receiver waits inside a frame)
  --collide    bytes of two stations overlapping in time are garbled
  --while FILE noise and gaps only while FILE exists (a token ring can only
               form on a line that falls silent for 500 ms); FILE.on exists
               while they are on, and FILE.held appears when the hub itself
               was held up for 100 ms or more meanwhile (a loaded machine)
"""
import argparse
import os
import random
import select
import time
import tty

ap = argparse.ArgumentParser()
ap.add_argument("dir")
ap.add_argument("ports", type=int)
ap.add_argument("--baud", type=int, default=38400)
ap.add_argument("--noise", type=float, default=0)
ap.add_argument("--gaps", type=float, default=0)
ap.add_argument("--collide", action="store_true")
ap.add_argument("--while", dest="switch")
args = ap.parse_args()

byte_time = 10.0 / args.baud
masters = []
for i in range(args.ports):
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    link = os.path.join(args.dir, "line%d" % i)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    masters.append((master, slave))
open(os.path.join(args.dir, "ready"), "w").close()

line = []          # (due time, sender, byte) in line order
line_free = 0.0    # when the last queued byte has left the line
last_sender = None
next_noise = next_gap = None
noisy = False


def switch(now):
    """Noise and gaps on or off as the switch file says."""
    global next_noise, next_gap, noisy
    on = not args.switch or os.path.exists(args.switch)
    if on == noisy:
        return
    noisy = on
    next_noise = now + args.noise / 1000 if args.noise and on else None
    next_gap = now + args.gaps / 1000 if args.gaps and on else None
    if args.switch and on:
        open(args.switch + ".on", "w").close()
    elif args.switch:
        os.unlink(args.switch + ".on")


switch(time.monotonic())


def deliver(sender, byte):
    for i, (master, _) in enumerate(masters):
        if i != sender:
            try:
                os.write(master, bytes([byte]))
            except OSError:
                pass


last = time.monotonic()
while True:
    now = time.monotonic()
    if noisy and args.switch and now - last >= 0.1:
        open(args.switch + ".held", "w").close()
    last = now
    wait = 0.05
    if line:
        wait = max(0.0, min(wait, line[0][0] - now))
    ready, _, _ = select.select([m for m, _ in masters], [], [], wait)
    now = time.monotonic()
    switch(now)
    for fd in ready:
        sender = [m for m, _ in masters].index(fd)
        try:
            data = os.read(fd, 4096)
        except OSError:
            continue
        busy = line_free > now and last_sender not in (None, sender)
        for b in data:
            if busy and args.collide:
                b ^= random.randrange(1, 256)
            line_free = max(line_free, now) + byte_time
            line.append((line_free, sender, b))
        last_sender = sender
    if next_noise is not None and now >= next_noise:
        line_free = max(line_free, now) + byte_time
        line.append((line_free, -1, random.randrange(256)))
        next_noise = now + args.noise / 1000
    if next_gap is not None and now >= next_gap:
        line_free = max(line_free, now) + 0.025
        line = [(t + 0.025, s, b) for t, s, b in line]
        next_gap = now + args.gaps / 1000
    while line and line[0][0] <= now:
        _, sender, b = line.pop(0)
        deliver(sender, b)
