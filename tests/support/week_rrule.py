"""Reference occurrences of random weekly schedule items from python3-dateutil.

For each case prints "R <item JSON>", then "W <start> <end>" per occurrence in
2024 (local texts), then "E". rrule expands the chosen weekdays from the start
date; month-day ranges [start, end) in the day's own year and exclude ranges
[start, end) of whole dates are applied here, as the schedule applies them.
"""
import datetime as dt
import json
import random
import sys

from dateutil.rrule import DAILY, rrule, weekday

NAMES = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]  # dateutil's order
MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "okt", "nov", "dec"]


def case(rng):
    days = sorted(rng.sample(range(7), rng.randint(1, 7)))
    hours = sorted(rng.sample(range(5, 23), rng.randint(1, 3)))
    windows = []
    for h in hours:
        a = rng.randrange(0, 30)
        b = a + rng.randrange(1, 30)
        windows.append((dt.time(h, a), dt.time(h, b)))
    ranges = []
    for _ in range(rng.randint(0, 2)):
        sm, em = sorted(rng.sample(range(1, 13), 2))
        ranges.append((sm, rng.randint(1, 28), em, rng.randint(1, 28)))
    excludes = []
    for _ in range(rng.randint(0, 2)):
        s = dt.date(2024, 1, 1) + dt.timedelta(days=rng.randrange(0, 360))
        excludes.append((s, s + dt.timedelta(days=rng.randint(1, 20))))
    start = dt.date(2024, 1, 1) + dt.timedelta(days=rng.randrange(0, 60))
    end = dt.date(2024, 1, 1) + dt.timedelta(days=rng.randrange(200, 400))
    item = {
        "title": "t", "description": "", "startDate": start.isoformat(), "endDate": end.isoformat(),
        "holidays": "ignore", "outputs": [], "priority": 0, "value": {"enabled": False, "value": 0},
        "excludes": {"range": [{"start": s.isoformat(), "end": e.isoformat()} for s, e in excludes], "event": []},
        "repeat": {"type": "week", "every": 1, "days": [NAMES[d] for d in days],
                   "time": [{"start": a.strftime("%H:%M:%S"), "end": b.strftime("%H:%M:%S")} for a, b in windows],
                   "range": [{"start": "%s,%d" % (MONTHS[sm - 1], sd), "end": "%s,%d" % (MONTHS[em - 1], ed)}
                             for sm, sd, em, ed in ranges]},
    }
    print("R", json.dumps(item))
    last = min(end - dt.timedelta(days=1), dt.date(2024, 12, 31))
    for d in rrule(DAILY, dtstart=dt.datetime.combine(start, dt.time()), until=dt.datetime.combine(last, dt.time()),
                   byweekday=[weekday(x) for x in days]):
        d = d.date()
        if ranges and not any(dt.date(d.year, sm, sd) <= d < dt.date(d.year, em, ed) for sm, sd, em, ed in ranges):
            continue
        if any(s <= d < e for s, e in excludes):
            continue
        for a, b in windows:
            print("W", dt.datetime.combine(d, a).isoformat(), dt.datetime.combine(d, b).isoformat())
    print("E")


if __name__ == "__main__":
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    for _ in range(int(sys.argv[2]) if len(sys.argv) > 2 else 40):
        case(rng)
