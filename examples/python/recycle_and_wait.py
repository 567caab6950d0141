#!/usr/bin/env python3
"""Runs a recycle of the cryostat and waits for it, printing each state as it
comes; Ctrl-C aborts it (the relays on, the SSPD modules' flags back).

    recycle_and_wait.py 192.0.2.7 --bus 1 --sspd 2 3 --heating 1800 \\
        --thermalization 1200 --cooling 2400
"""
import argparse
import sys
from datetime import datetime

import thermivex


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("unit", help="the control unit's address, with :port if not 9876")
    parser.add_argument("--bus", type=int, default=1,
                        help="the temperature module (modification 1) with the relays (1)")
    parser.add_argument("--sspd", type=int, nargs="*", default=[],
                        help="bus addresses of the SSPD modules whose flag 1 is held")
    for phase in ("heating", "thermalization", "cooling"):
        parser.add_argument(f"--{phase}", type=float, required=True, help=f"{phase} time, seconds")
    args = parser.parse_args()

    unit = thermivex.Unit(args.unit)
    recycle = thermivex.Recycle(unit.module(args.bus), [unit.module(bus) for bus in args.sspd])
    recycle.start(*(round(seconds * 1000)
                    for seconds in (args.heating, args.thermalization, args.cooling)))
    try:
        for state in recycle.states():
            print(f"{datetime.now().isoformat(timespec='seconds')}\t{state}\t"
                  f"{recycle.progress:.0%}", flush=True)
    except KeyboardInterrupt:
        recycle.abort()
        recycle.wait()
        print("recycle aborted", file=sys.stderr)
        return 1
    return 0 if recycle.wait() else 1


if __name__ == "__main__":
    sys.exit(main())
