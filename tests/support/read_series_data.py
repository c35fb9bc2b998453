#!/usr/bin/env python3
"""Reads a series data file as a quality system would and prints each row as
kind,index,x,y,value,error,step with every number given as the bits of the
IEEE single it reads back as, so a test can tell that the singles survived.

    read_series_data.py csv FILE      Python's csv module
    read_series_data.py pandas FILE   pandas.read_csv (exit 77 when pandas is missing)

Each reader also checks the columns that say who wrote a row: the station's
name and the instrument as texts, the process id and the index, error and step
as whole numbers, the version as x.y.z, and the times as UTC.
"""
import csv
import re
import struct
import sys

COLUMNS = ["time", "station", "pid", "version", "instrument", "series", "kind", "index", "x", "y", "value",
           "error", "step"]
KINDS = {"count", "point", "distance", "average", "deviation", "error", "fatal", "declined", "dropped", "end"}
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\Z")
VERSION = re.compile(r"\d+\.\d+\.\d+\Z")


def single_bits(text):
    return "" if text == "" else str(struct.unpack("<I", struct.pack("<f", float(text)))[0])


def by_csv(path):
    with open(path, newline="", encoding="ascii") as file:
        reader = csv.DictReader(file)
        assert reader.fieldnames == COLUMNS, reader.fieldnames
        for row in reader:
            assert TIME.match(row["time"]), row["time"]
            assert row["series"] == "" or TIME.match(row["series"]), row["series"]
            assert int(row["pid"]) > 0 and VERSION.match(row["version"]), row
            assert row["kind"] in KINDS, row["kind"]
            yield [row["kind"], row["index"]] + [single_bits(row[c]) for c in ("x", "y", "value")] + [
                row["error"], row["step"]]


def by_pandas(path):
    try:
        import numpy
        import pandas
    except ImportError:
        sys.exit(77)
    # The singles as float32; the whole numbers nullable (Int64), since a
    # column is empty in the rows of other kinds; the names as texts.
    frame = pandas.read_csv(path, keep_default_na=False,
                            na_values={c: [""] for c in ("series", "index", "x", "y", "value", "error", "step")},
                            dtype={"station": "string", "pid": "Int64", "version": "string",
                                   "instrument": "string", "series": "string", "kind": "category",
                                   "index": "Int64", "x": "float32", "y": "float32", "value": "float32",
                                   "error": "Int64", "step": "Int64"})
    assert list(frame.columns) == COLUMNS, list(frame.columns)
    times = pandas.to_datetime(frame["time"], format="%Y-%m-%dT%H:%M:%S.%fZ", utc=True)
    series = pandas.to_datetime(frame["series"], format="%Y-%m-%dT%H:%M:%S.%fZ", utc=True)
    assert str(times.dt.tz) == "UTC" and str(series.dt.tz) == "UTC"
    assert (series.isna() | (series <= times)).all()
    assert frame["pid"].notna().all() and frame["version"].str.fullmatch(r"\d+\.\d+\.\d+").all()
    assert set(frame["kind"]) <= KINDS, set(frame["kind"])
    for _, row in frame.iterrows():
        def whole(name):
            return "" if pandas.isna(row[name]) else str(int(row[name]))

        def bits(name):
            value = row[name]
            return "" if pandas.isna(value) else str(numpy.float32(value).view(numpy.uint32))
        yield [row["kind"], whole("index"), bits("x"), bits("y"), bits("value"), whole("error"), whole("step")]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("csv", "pandas"):
        sys.exit(__doc__)
    rows = by_csv(sys.argv[2]) if sys.argv[1] == "csv" else by_pandas(sys.argv[2])
    for row in rows:
        print(",".join(row))


if __name__ == "__main__":
    main()
