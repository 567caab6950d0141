"""The example scripts, run as a person runs them."""
import csv
import os
import subprocess
import sys

import thermivex
from conftest import SERVICE

EXAMPLES = os.path.join(os.environ["THERMIVEX_EXAMPLES"], "python")


def run_example(name, *arguments):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *arguments],
                          check=True, timeout=60, capture_output=True, text=True)


def test_temperature_csv_example(simulator, tmp_path):
    out = tmp_path / "temperature.csv"
    run_example("temperature_csv.py", simulator, "--bus", "1", "--interval", "0.2",
                "--count", "3", "--out", str(out))
    rows = list(csv.reader(out.open()))
    assert rows[0][0] == "time" and len(rows[0]) == 5
    assert len(rows) == 4
    assert all(float(kelvin) > 0 for row in rows[1:] for kelvin in row[1:])


def test_sspd_sweep_example_directly_and_through_the_service(simulator, service, tmp_path):
    _, token_file = service
    for source in ([simulator], ["--service", SERVICE, "--token-file", str(token_file)]):
        before = thermivex.Unit(simulator).module(3).get("dataFloat0")
        out = tmp_path / "sweep.csv"
        run_example("sspd_sweep.py", *source, "--bus", "3", "--from", "1", "--to", "3",
                    "--step", "0.5", "--settle", "0.05", "--out", str(out))
        rows = list(csv.reader(out.open()))
        assert rows[0] == ["bias_set_uA", "dataFloat1", "dataFloat2", "dataFloat3"]
        assert [float(row[0]) for row in rows[1:]] == [1, 1.5, 2, 2.5, 3]
        assert thermivex.Unit(simulator).module(3).get("dataFloat0") == before


def test_recycle_and_wait_example(simulator):
    run = run_example("recycle_and_wait.py", simulator, "--bus", "1", "--sspd", "2", "3",
                      "--heating", "0.3", "--thermalization", "0.2", "--cooling", "0.2")
    states = [line.split("\t")[1] for line in run.stdout.splitlines()]
    assert states[0] == "Starting Recycle" and states[-1] == "Idle"
    assert {"Heating", "Thermalization", "Cooling Down"} <= set(states)
