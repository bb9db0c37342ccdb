#!/usr/bin/python3
"""Reference statistics of the spot-price block types 0 to 16.

    spot_reference.py ZONE INPUT OUTPUT

INPUT is a JSON object {"now": epoch ms, "slots": {"<epoch ms>": price}} of
15-minute slots; OUTPUT receives one line per type, "type price time", the
time in seconds since 1970 (0 when the type has none) and "none" for a span
without a price. Spans, all local: today (midnight to midnight), ahead (the
present hour to the midnight two days on), month (the 1st 00:00 to now,
exclusive). Among equal prices the earliest slot keeps the minimum and the
maximum. Prices are single precision, summed in single precision.
"""
import json
import struct
import sys
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

zone = ZoneInfo(sys.argv[1])
data = json.load(open(sys.argv[2]))
now = data["now"]
slots = {int(k): v for k, v in data["slots"].items()}
Q = 900000


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def ms(dt):
    return int(dt.timestamp() * 1000)


local = datetime.fromtimestamp(now / 1000, zone)
midnight = local.replace(hour=0, minute=0, second=0, microsecond=0)


def day(n):
    d = (midnight + timedelta(days=n)).replace(tzinfo=None)
    return ms(d.replace(tzinfo=zone))


def stats(start, end):
    lo = hi = None
    total, count = f32(0.0), 0
    t = start
    while t < end:
        if t in slots:
            p = f32(slots[t])
            total = f32(total + p)
            count += 1
            if lo is None or p < lo[0]:
                lo = (p, t)
            if hi is None or p > hi[0]:
                hi = (p, t)
        t += Q
    if not count:
        return None
    mid = f32(f32(hi[0] - lo[0]) / 2 + lo[0])
    return {1: lo, 2: (mid, None), 3: (f32(total / count), None), 4: hi}


hour = ms(local.replace(minute=0, second=0, microsecond=0))
first = ms(midnight.replace(day=1).replace(tzinfo=None).replace(tzinfo=zone))
spans = {"today": stats(day(0), day(1)), "ahead": stats(hour, day(2)), "month": stats(first, now)}
current = slots.get(now - (now - 1761955200000) % Q, 0.0)
out = ["0 %.6f 0" % f32(current)]
for t in range(1, 17):
    span, kind = ("ahead", t) if t <= 4 else ("today", t - 4) if t <= 8 else ("ahead", t - 8) if t <= 12 else ("month", t - 12)
    s = spans[span]
    if s is None:
        out.append("%d none" % t)
    else:
        price, at = s[kind]
        out.append("%d %.6f %s" % (t, price, "%.3f" % (at / 1000) if at is not None else "0"))
open(sys.argv[3], "w").write("\n".join(out) + "\n")
