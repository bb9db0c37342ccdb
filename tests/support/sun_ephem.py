"""Sun oracle for the sun tests: sunrise, sunset and altitude from python3-ephem.

Modes: "events", "nights", and "crossings FILE" (FILE holds "lat lon epoch
window" lines: the instants another model calls a sunrise or sunset).
Rows: "E lat lon y m d flag kind secs" for events (flag 1 sunrise, 0 sunset;
kind "at" with seconds into the UTC day, "none" when the next event falls on a
later date, "above" or "below" when the sun does not cross the horizon), and
"N epoch lat lon margin" for instants, margin being the sun's upper-limb
altitude above the rise and set altitude, in degrees (negative at night);
"C lat lon epoch crosses" with crosses 1 when the upper limb crosses that
altitude within window seconds of the instant, else 0.
"""
import math
import random
import sys

import ephem

EPOCH0 = ephem.Date("1970/1/1")


def observer(lat, lon):
    o = ephem.Observer()
    o.pressure = 0
    o.horizon = "-0:34"
    o.lat = str(lat)
    o.lon = str(lon)
    return o


def events():
    sun = ephem.Sun()
    dates = [(2024, m, d) for m in range(1, 13) for d in (1, 21)]
    for lat in list(range(-64, 66, 5)) + [66]:
        for lon in range(-180, 181, 20):
            o = observer(lat, lon)
            for y, m, d in dates:
                start = ephem.Date((y, m, d))
                for flag in (1, 0):
                    o.date = start
                    try:
                        t = o.next_rising(sun) if flag else o.next_setting(sun)
                    except ephem.AlwaysUpError:
                        print("E", lat, lon, y, m, d, flag, "above", 0)
                        continue
                    except ephem.NeverUpError:
                        print("E", lat, lon, y, m, d, flag, "below", 0)
                        continue
                    secs = (t - start) * 86400
                    print("E", lat, lon, y, m, d, flag, "at" if secs < 86400 else "none", "%.1f" % secs)


def nights():
    rng = random.Random(5)
    sun = ephem.Sun()
    for _ in range(4000):
        lat = rng.uniform(-64, 66)
        lon = rng.uniform(-180, 180)
        epoch = rng.randrange(1704067200, 1735689600)
        o = observer(lat, lon)
        o.date = ephem.Date(EPOCH0 + epoch / 86400)
        sun.compute(o)
        margin = math.degrees(sun.alt + sun.radius) + 34 / 60
        print("N", epoch, "%.6f" % lat, "%.6f" % lon, "%.4f" % margin)


def margin_at(o, sun, epoch):
    o.date = ephem.Date(EPOCH0 + epoch / 86400)
    sun.compute(o)
    return math.degrees(sun.alt + sun.radius) + 34 / 60


def crossings(path):
    sun = ephem.Sun()
    with open(path) as f:
        for line in f:
            lat, lon, epoch, window = line.split()
            o = observer(lat, lon)
            signs = {margin_at(o, sun, float(epoch) + dt) > 0 for dt in range(-int(window), int(window) + 1, 10)}
            print("C", lat, lon, epoch, 1 if len(signs) == 2 else 0)


if __name__ == "__main__":
    if sys.argv[1:2] == ["crossings"]:
        crossings(sys.argv[2])
    elif sys.argv[1:] == ["events"]:
        events()
    else:
        nights()
