#!/usr/bin/env python3
"""Sweeps the bias current of an SSPD module and records what it measures at
each step into a CSV file; the bias it had is set again at the end.

    sspd_sweep.py 192.0.2.7 --bus 2 --from 0 --to 20 --step 0.5 --out sweep.csv
    sspd_sweep.py --service http://192.0.2.7:9731 --bus 2 --to 20 --out sweep.csv
"""
import argparse
import csv
import sys
import time

import thermivex


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("unit", nargs="?", help="the control unit's address, with :port if not 9876")
    parser.add_argument("--service", help="the thermivexd that shares the unit, http://HOST:PORT")
    parser.add_argument("--token-file", help="the service's token (its default file)")
    parser.add_argument("--bus", type=int, default=2, help="the SSPD module's bus address (2)")
    parser.add_argument("--from", dest="start", type=float, default=0.0, help="first bias, µA (0)")
    parser.add_argument("--to", dest="stop", type=float, required=True, help="last bias, µA")
    parser.add_argument("--step", type=float, default=0.5, help="bias step, µA (0.5)")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds between setting a bias and reading it, five or more time "
                        "constants of the detector's bias line (1)")
    parser.add_argument("--out", default="-", help="the CSV file (standard output)")
    args = parser.parse_args()
    if (args.unit is None) == (args.service is None):
        parser.error("give the unit's address or --service")
    if args.step <= 0:
        parser.error("--step must be positive")

    # The same module, over a link of its own or through the service.
    if args.service:
        source = thermivex.ServiceClient(args.service, token_file=args.token_file)
    else:
        source = thermivex.Unit(args.unit)
    sspd = source.module(args.bus)
    if not sspd.kind.startswith("sspd"):
        sys.exit(f"the module at bus {args.bus} is a {sspd.kind}, no SSPD module")

    out = sys.stdout if args.out == "-" else open(args.out, "w", newline="")
    writer = csv.writer(out)
    measured = [name for name in sspd.get("data") if name.startswith("dataFloat") and name != "dataFloat0"]
    writer.writerow(["bias_set_uA", *measured])
    before = sspd.get("dataFloat0")
    steps = int(round((args.stop - args.start) / args.step)) + 1
    try:
        for index in range(steps):
            bias = args.start + index * args.step
            sspd.set("dataFloat0", bias)
            time.sleep(args.settle)
            data = sspd.get("data")
            writer.writerow([f"{bias:g}", *(f"{data[name]:g}" for name in measured)])
            out.flush()
    except KeyboardInterrupt:
        print("sweep interrupted", file=sys.stderr)
        return 1
    finally:
        sspd.set("dataFloat0", before)
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
