"""The same Module interface through the service that owns the unit."""
import os
import subprocess
import threading
import time

import pytest

import thermivex
from conftest import stop

SERVICE = "http://127.0.0.1:9731"


@pytest.fixture(scope="module")
def service(simulator, tmp_path_factory):
    """thermivexd sharing the simulated unit, once its crate is polled; the
    token it made."""
    directory = tmp_path_factory.mktemp("service")
    token_file = directory / "token"
    process = subprocess.Popen(
        [os.environ["THERMIVEXD"], "--unit", simulator, "--listen", "127.0.0.1:9731",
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


def test_scan_lists_what_the_service_serves(service, simulator):
    served = thermivex.ServiceClient(SERVICE).scan()
    direct = thermivex.Unit(simulator).scan()
    assert served == direct


def test_a_script_runs_unchanged(service):
    token, _ = service
    client = thermivex.ServiceClient(SERVICE, token=token)
    sspd = client.module(2, timeout_ms=500, tries=2)
    assert sspd.kind == "sspdm0"
    sspd.set("paramFloat0", 1.25)
    assert sspd.get("paramFloat0") == 1.25
    assert sspd.paramFloat0 == 1.25
    sspd.set("params", {"paramUint": 6})
    assert sspd.get("params")["paramUint"] == 6
    assert sspd.get("params.paramFloat0") == 1.25
    sspd.run("init")
    temperature = client.module(1).get("temperature")
    assert all(isinstance(kelvin, float) for kelvin in temperature.values())


def test_token_from_its_file(service):
    _, token_file = service
    client = thermivex.ServiceClient(SERVICE, token_file=str(token_file))
    client.module(3).set("paramFloat1", 0.5)
    assert client.module(3).get("paramFloat1") == 0.5


def test_refusals_raise(service):
    reader = thermivex.ServiceClient(SERVICE, token="wrong")
    module = reader.module(2)
    module.get("paramFloat0")  # reading needs no token
    with pytest.raises(PermissionError, match="refused"):
        module.set("paramFloat0", 2.0)
    with pytest.raises(KeyError):
        reader.module(42)
    with pytest.raises(KeyError, match="no property"):
        module.get("nonsense")
    with pytest.raises(ValueError):
        module.set("paramUint", "many")
    with pytest.raises(ValueError, match="expected http"):
        thermivex.ServiceClient("192.0.2.7:9731")
    with pytest.raises(ConnectionError, match="cannot reach"):
        thermivex.ServiceClient("http://127.0.0.1:1").scan()
