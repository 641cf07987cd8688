#!/usr/bin/env python3
"""Compares two recordings of the same scenario, one by the viewer and one by the console
recorder: the same header, the same sensors, items and kinds of values, the same number
of rows for each report, and every counter value once and in order in both.

compare_recordings.py VIEWER_FILE RECORDER_FILE COUNTER_SENSOR
Prints what it found; exits 1 on the first difference.
"""
import csv
import io
import re
import sys
from collections import Counter


def fail(text):
    print("DIFFERENCE: " + text)
    sys.exit(1)


def kind(value):
    if re.match(r"^-?\d+$", value):
        return "integer"
    if re.match(r"^-?\d+\.\d+(e[+-]?\d+)?$|^-?\d+e[+-]?\d+$|^NaN$|^-?Infinity$", value):
        return "real"
    if re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$", value):
        return "time"
    if value in ("true", "false"):
        return "boolean"
    return "text"


def read(path, counter_name):
    data = open(path, "rb").read()
    if not data.startswith(b"\xef\xbb\xbf") or not data.endswith(b"\r\n"):
        fail("%s: no byte-order mark or an unfinished last line" % path)
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
    shapes, counts, counters = set(), Counter(), []
    for row in rows[1:]:
        if len(row) != 5:
            fail("%s: row of %d fields: %r" % (path, len(row), row))
        time, sensor, sensor_id, item, value = row
        shapes.add((kind(time), sensor, sensor_id, item, kind(value)))
        counts[(sensor, item)] += 1
        if sensor == counter_name and item == "CUSTOM VALUE1":
            counters.append(int(value))
    if len(counters) < 20:
        fail("%s: only %d counter rows" % (path, len(counters)))
    for a, b in zip(counters, counters[1:]):
        if b != a + 1:
            fail("%s: counter %d followed by %d" % (path, a, b))
    # Every item of a sensor once a report: as many rows of each item as of the counter.
    for (sensor, item), count in counts.items():
        if sensor == counter_name and count != len(counters):
            fail("%s: %d rows of %s, %d reports" % (path, count, item, len(counters)))
    return rows[0], shapes, len(counters)


def main():
    viewer, recorder, counter_name = sys.argv[1:4]
    header_a, shapes_a, reports_a = read(viewer, counter_name)
    header_b, shapes_b, reports_b = read(recorder, counter_name)
    if header_a != header_b:
        fail("headers %r and %r" % (header_a, header_b))
    if shapes_a != shapes_b:
        fail("only the viewer's: %r; only the recorder's: %r" % (sorted(shapes_a - shapes_b), sorted(shapes_b - shapes_a)))
    print("the same %d kinds of rows; %d and %d reports" % (len(shapes_a), reports_a, reports_b))


main()
