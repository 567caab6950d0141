#!/usr/bin/env python3
"""Times one get() of a float from Python against the C++ readSync() it
rests on, in interleaved rounds of the same run against the simulated crate:
each round reads an SSPD module's paramFloat0 COUNT times from C++
(bench_readsync), as C++ programs run by default and with Qt's own event
dispatcher that the Python module's thread uses (QT_NO_GLIB=1), and then
from Python. Prints the medians over the rounds and the ratios, "name:
value" a line. Run inside the network namespace:

    ./scripts/netns-run.sh python3 benchmarks/bench_python.py [--build build]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUS = 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--count", type=int, default=2000, help="reads per round and side")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import thermivex

    simulator = subprocess.Popen(
        [os.path.join(args.build, "simulator", "thermivex-sim"), "--crate",
         os.path.join(ROOT, "examples", "full-crate.json"), "--listen", "127.0.0.1",
         "--port", "0", "--no-discovery", "--cooldown-seconds", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        for line in simulator.stdout:
            serving = re.search(r"Serving on (\S+) port (\d+)", line)
            if serving:
                unit = f"{serving.group(1)}:{serving.group(2)}"
                break
        else:
            sys.exit("thermivex-sim did not serve the crate")
        # Read on, or a full pipe would stop the simulator.
        threading.Thread(target=simulator.stdout.read, daemon=True).start()
        module = thermivex.Unit(unit).module(BUS, kind="sspdm0")
        for _ in range(50):
            module.get("paramFloat0")

        native = {"readsync": [], "readsync_qt_dispatcher": []}
        python = []
        for _ in range(args.rounds):
            for name, times in native.items():
                environment = dict(os.environ)
                environment.pop("QT_NO_GLIB", None)
                if name == "readsync_qt_dispatcher":
                    environment["QT_NO_GLIB"] = "1"
                run = subprocess.run(
                    [os.path.join(args.build, "benchmarks", "bench_readsync"), unit, str(BUS),
                     str(args.count)], check=True, capture_output=True, text=True,
                    env=environment)
                times.append(float(re.search(r"readsync_mean_us: (\S+)", run.stdout).group(1)))
            start = time.perf_counter_ns()
            for _ in range(args.count):
                module.get("paramFloat0")
            python.append((time.perf_counter_ns() - start) / 1000 / args.count)
    finally:
        simulator.terminate()
        simulator.wait()

    get = statistics.median(python)
    rounds = lambda times: ", ".join(f"{t:.1f}" for t in times)
    print(f"python_get_mean_us: {get:.1f} (rounds {rounds(python)})")
    for name, times in native.items():
        print(f"{name}_mean_us: {statistics.median(times):.1f} (rounds {rounds(times)})")
        print(f"python_get_over_{name}: {get / statistics.median(times):.2f}")

if __name__ == "__main__":
    main()
