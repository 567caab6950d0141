"""The simulated example crate that the tests script, served on loopback
inside the test's network namespace."""
import os
import re
import subprocess

import pytest


@pytest.fixture(scope="session")
def simulator():
    process = subprocess.Popen(
        [os.environ["THERMIVEX_SIM"], "--crate",
         os.path.join(os.environ["THERMIVEX_EXAMPLES"], "full-crate.json"),
         "--listen", "127.0.0.1", "--port", "0", "--no-discovery",
         "--cooldown-seconds", "0", "--seed", "7"],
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
    yield address
    process.terminate()
    process.wait(timeout=10)
