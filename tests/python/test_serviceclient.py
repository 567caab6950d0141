"""The same Module interface through the service that owns the unit."""
import json
import urllib.request

import pytest

import thermivex
from conftest import SERVICE


def test_scan_lists_what_the_service_serves(service, simulator):
    served = thermivex.ServiceClient(SERVICE).scan()
    direct = thermivex.Unit(simulator).scan()
    assert served == direct


@pytest.mark.parametrize("scan", [
    lambda simulator: thermivex.Unit(simulator).scan(last=8),
    lambda simulator: thermivex.ServiceClient(SERVICE).scan(),
])
def test_scan_keys_are_those_of_the_api(service, simulator, scan):
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open(SERVICE + "/api/v1/modules", timeout=10) as answer:
        api = json.load(answer)["modules"]
    for listed, found in zip(api, scan(simulator)):
        assert set(found) == {"address", "kind"} | set(listed["identity"])
        assert found["deviceType"] == listed["identity"]["deviceType"]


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


def test_relays_and_recycles_stay_with_the_service(service):
    module = thermivex.ServiceClient(SERVICE).module(1)
    with pytest.raises(TypeError, match="/api/v1/modules/1/relays"):
        thermivex.RelayControl(module, 0)
    with pytest.raises(TypeError, match="/api/v1/modules/1/recycle"):
        thermivex.Recycle(module)
