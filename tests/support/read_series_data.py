#!/usr/bin/env python3
"""Reads a series data file as a quality system would and prints each row as
kind,index,x,y,value,error,step with every number given as the bits of the
IEEE single it reads back as, so a test can tell that the singles survived.

    read_series_data.py csv FILE      Python's csv module
    read_series_data.py pandas FILE   pandas.read_csv (exit 77 when pandas is missing)
"""
import csv
import struct
import sys

COLUMNS = ["time", "station", "series", "kind", "index", "x", "y", "value", "error", "step"]


def single_bits(text):
    return "" if text == "" else str(struct.unpack("<I", struct.pack("<f", float(text)))[0])


def by_csv(path):
    with open(path, newline="", encoding="ascii") as file:
        reader = csv.DictReader(file)
        assert reader.fieldnames == COLUMNS, reader.fieldnames
        for row in reader:
            yield [row["kind"], row["index"]] + [single_bits(row[c]) for c in ("x", "y", "value")] + [
                row["error"], row["step"]]


def by_pandas(path):
    try:
        import numpy
        import pandas
    except ImportError:
        sys.exit(77)
    # The numbers as singles; the whole numbers nullable, since a column is
    # empty in the rows of other kinds.
    frame = pandas.read_csv(path, dtype={"x": "float32", "y": "float32", "value": "float32",
                                         "index": "Int64", "error": "Int64", "step": "Int64",
                                         "series": "string"})
    assert list(frame.columns) == COLUMNS, list(frame.columns)
    times = pandas.to_datetime(frame["time"], format="%Y-%m-%dT%H:%M:%S.%fZ", utc=True)
    assert times.is_monotonic_increasing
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
