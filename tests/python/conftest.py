"""The simulated example crate that the tests script, served on loopback
inside the test's network namespace."""
import os
import re
import socket
import subprocess
import threading
import time

import pytest

import thermivex


# This host's address inside the network namespace that scripts/netns-run.sh
# makes for every test: what broadcasts, or answers broadcasts, runs only
# where it is.
PRIVATE_HOST = "192.0.2.1"

# Where the tests' thermivexd listens: the namespace's loopback is free.
SERVICE = "http://127.0.0.1:9731"


def inside_private_network():
    with socket.socket() as probe:
        try:
            probe.bind((PRIVATE_HOST, 0))
            return True
        except OSError:
            return False


def start_simulator(*options):
    """thermivex-sim with the example crate on a free loopback port; the
    process and its "address:port"."""
    process = subprocess.Popen(
        [os.environ["THERMIVEX_SIM"], "--crate",
         os.path.join(os.environ["THERMIVEX_EXAMPLES"], "full-crate.json"),
         "--listen", "127.0.0.1", "--port", "0",
         "--cooldown-seconds", "0", "--seed", "7", *options],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    address = None
    for line in process.stdout:
        serving = re.search(r"Serving on (\S+) port (\d+)", line)
        if serving:
            address = f"{serving.group(1)}:{serving.group(2)}"
            break
    if address is None:
        process.kill()
        pytest.fail("thermivex-sim did not serve the crate")
    # Read on, or a full pipe would stop the simulator mid-test.
    threading.Thread(target=process.stdout.read, daemon=True).start()
    return process, address


def stop(process):
    process.terminate()
    process.wait(timeout=10)


class ControlledSimulator:
    """thermivex-sim with --control: its standard input mutes and unmutes
    modules, its standard output answers, its log goes to standard
    error."""

    def __init__(self):
        self.process = subprocess.Popen(
            [os.environ["THERMIVEX_SIM"], "--crate",
             os.path.join(os.environ["THERMIVEX_EXAMPLES"], "full-crate.json"),
             "--listen", "127.0.0.1", "--port", "0", "--cooldown-seconds", "0",
             "--seed", "7", "--no-discovery", "--control"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        self.address = None
        for line in self.process.stderr:
            serving = re.search(r"Serving on (\S+) port (\d+)", line)
            if serving:
                self.address = f"{serving.group(1)}:{serving.group(2)}"
                break
        if self.address is None:
            self.process.kill()
            pytest.fail("thermivex-sim did not serve the crate")
        threading.Thread(target=self.process.stderr.read, daemon=True).start()

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "ok"

    def mute(self, address):
        self.command(f"mute {address}")

    def unmute(self, address):
        self.command(f"unmute {address}")


@pytest.fixture
def controlled():
    """A crate of its own whose modules a test may mute."""
    simulator = ControlledSimulator()
    yield simulator
    stop(simulator.process)


@pytest.fixture(scope="session")
def simulator():
    process, address = start_simulator("--no-discovery")
    yield address
    stop(process)


@pytest.fixture(scope="session")
def service(simulator, tmp_path_factory):
    """thermivexd sharing the simulated unit, once its crate is polled; the
    token it made."""
    directory = tmp_path_factory.mktemp("service")
    token_file = directory / "token"
    process = subprocess.Popen(
        [os.environ["THERMIVEXD"], "--unit", simulator, "--listen", SERVICE[len("http://"):],
         "--token-file", str(token_file), "--journal-dir", str(directory / "journal")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in process.stdout:
        if "serving " in line:
            break
    else:
        pytest.fail("thermivexd did not start")
    threading.Thread(target=process.stdout.read, daemon=True).start()
    client = thermivex.ServiceClient(SERVICE)
    deadline = time.monotonic() + 30
    while len(client.scan()) < 7:
        assert time.monotonic() < deadline, "the service found no crate"
        time.sleep(0.2)
    yield token_file.read_text().strip(), token_file
    stop(process)
