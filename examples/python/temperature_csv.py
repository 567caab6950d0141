#!/usr/bin/env python3
"""Reads the temperatures of a temperature module at an interval and writes
them to a CSV file, a row per reading, until the count is reached or Ctrl-C.

    temperature_csv.py 192.0.2.7 --bus 1 --out cooldown.csv
"""
import argparse
import csv
import sys
import time
from datetime import datetime

import thermivex


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("unit", help="the control unit's address, with :port if not 9876")
    parser.add_argument("--bus", type=int, default=1, help="the module's bus address (1)")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between rows (1)")
    parser.add_argument("--count", type=int, default=0, help="rows to write (0: until Ctrl-C)")
    parser.add_argument("--out", default="-", help="the CSV file (standard output)")
    args = parser.parse_args()

    module = thermivex.Unit(args.unit).module(args.bus)
    out = sys.stdout if args.out == "-" else open(args.out, "w", newline="")
    writer = csv.writer(out)
    channels = None
    rows = 0
    next_time = time.monotonic()
    try:
        while args.count == 0 or rows < args.count:
            try:
                temperature = module.get("temperature")
            except thermivex.NoAnswer as error:
                print(error, file=sys.stderr)
                temperature = None
            # A module of one channel gives a number, one of several a dict.
            if not isinstance(temperature, dict) and temperature is not None:
                temperature = {"temperature": temperature}
            if channels is None and temperature is not None:
                channels = sorted(temperature)
                writer.writerow(["time"] + channels)
            if channels is not None:
                writer.writerow([datetime.now().isoformat(timespec="milliseconds")]
                                + [temperature[c] if temperature else "" for c in channels])
                out.flush()
                rows += 1
            next_time += args.interval
            time.sleep(max(0.0, next_time - time.monotonic()))
    except KeyboardInterrupt:
        pass
    finally:
        if out is not sys.stdout:
            out.close()


if __name__ == "__main__":
    main()
