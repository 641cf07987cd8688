#!/usr/bin/env python3
"""Reads a recording of values of every type back and checks that each is exact.

check_recording_types.py FILE SENSOR
Every row of SENSOR must hold, for its item, exactly the value the scenario of the
recording test gives it; every Time must carry this machine's offset for its instant.
Prints what it found; exits 1 on the first fault.
"""
import csv
import datetime
import decimal
import io
import math
import sys

UTC = datetime.timezone.utc
EXPECTED = {
    "CUSTOM VALUE1": ("int", -128),
    "CUSTOM VALUE2": ("int", 255),
    "CUSTOM VALUE3": ("int", -32768),
    "CUSTOM VALUE4": ("int", 65535),
    "CUSTOM VALUE5": ("int", -2147483648),
    "CUSTOM VALUE6": ("int", 4294967295),
    "CUSTOM VALUE7": ("int", -9223372036854775808),
    "CUSTOM VALUE8": ("int", 18446744073709551615),
    "CUSTOM VALUE9": ("float", 0.30000000000000004),
    "CUSTOM VALUE10": ("float", -1e-300),
    "CUSTOM VALUE11": ("nan", None),
    "CUSTOM VALUE12": ("float", math.inf),
    "CUSTOM VALUE13": ("float", -math.inf),
    "CUSTOM VALUE14": ("single", "0.1"),
    "CUSTOM VALUE15": ("decimal", decimal.Decimal("922337203685477.5807")),
    "CUSTOM VALUE16": ("decimal", decimal.Decimal("-0.0005")),
    "CUSTOM VALUE17": ("decimal", decimal.Decimal("-79228162514264337593543950335")),
    "CUSTOM VALUE18": ("decimal", decimal.Decimal("0.0000000000000000000000000001")),
    "CUSTOM VALUE19": ("time", datetime.datetime(2026, 12, 11, 11, 48, 46, 123000, tzinfo=UTC)),
    "CUSTOM VALUE20": ("time", datetime.datetime(2026, 7, 1, 10, 30, 15, 250000, tzinfo=UTC)),
    "CUSTOM VALUE21": ("text", "true"),
    "CUSTOM VALUE22": ("text", "false"),
    "CUSTOM VALUE23": ("text", "a, b caf\u00e9"),
}


def fail(text):
    print("FAULT: " + text)
    sys.exit(1)


def local_offset(instant):
    return instant.astimezone().utcoffset()


def check(item, text):
    kind, expected = EXPECTED[item]
    if kind == "int":
        ok = text.lstrip("-").isdigit() and int(text) == expected
    elif kind == "float":
        ok = float(text) == expected
    elif kind == "nan":
        ok = text == "NaN" and math.isnan(float(text))
    elif kind == "single":
        ok = text == expected
    elif kind == "decimal":
        ok = decimal.Decimal(text) == expected
    elif kind == "time":
        value = datetime.datetime.fromisoformat(text)
        ok = (len(text) == 29 and value.tzinfo is not None and value == expected
              and value.utcoffset() == local_offset(expected))
    else:
        ok = text == expected
    if not ok:
        fail("%s: %r, expected %r" % (item, text, expected))


def main():
    path, sensor = sys.argv[1:3]
    data = open(path, "rb").read()
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
    if not rows or rows[0] != ["Time", "Sensor", "Sensor ID", "Item", "Value"]:
        fail("header %r" % (rows[:1],))
    seen = {}
    for row in rows[1:]:
        if len(row) != 5:
            fail("row of %d fields: %r" % (len(row), row))
        time, name, _, item, value = row
        if name != sensor:
            continue
        stamp = datetime.datetime.fromisoformat(time)
        if len(time) != 29 or stamp.tzinfo is None or stamp.utcoffset() != local_offset(stamp):
            fail("time %r: not this machine's offset %r" % (time, local_offset(stamp)))
        if item not in EXPECTED:
            fail("unexpected item %r" % item)
        check(item, value)
        seen[item] = seen.get(item, 0) + 1
    missing = sorted(set(EXPECTED) - set(seen))
    if missing:
        fail("no rows of %s" % missing)
    print("%d rows of %d items, all exact" % (sum(seen.values()), len(seen)))


main()
