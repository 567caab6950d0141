"""A unit and its modules from Python, against the simulated crate."""
import os

import pytest

import thermivex
from conftest import inside_private_network, start_simulator, stop

KINDS = ["tempm0", "tempm1", "sspdm0", "sspdm1", "heaterm0", "sisbiasm0", "sislinem0"]


@pytest.fixture(scope="module")
def unit(simulator):
    return thermivex.Unit(simulator)


def test_scan_finds_every_kind(unit):
    modules = unit.scan(last=8)
    assert [module["kind"] for module in modules] == KINDS
    assert modules[1]["address"] == 1
    assert modules[1]["deviceType"].startswith("KM6TDM1") or modules[1]["modification"] == "M1"
    assert all(module["udid"] for module in modules)


def test_module_takes_its_kind_from_its_identity(unit):
    modules = [unit.module(address) for address in range(len(KINDS))]
    assert [module.kind for module in modules] == KINDS
    assert "params" in modules[2].names() and "init" in modules[2].names()


@pytest.mark.parametrize("name, value", [
    ("paramFloat0", 1.5),                                 # a float entry
    ("params.paramFloat1", -2.25),                        # a field of a record
    ("params", {"paramFloat0": 0.5, "paramFloat1": 4.0}),  # a record given in part
])
def test_set_then_get(unit, name, value):
    sspd = unit.module(2)
    sspd.set(name, value)
    read = sspd.get(name)
    if isinstance(value, dict):
        assert {field: read[field] for field in value} == value
    else:
        assert read == value


def altered(value):
    """Another value of the same shape: every number moved, every flag
    turned; None for what has none (texts, names)."""
    if isinstance(value, bool):
        return not value
    if isinstance(value, int):
        return value + 1 if value < 100 else value - 1
    if isinstance(value, float):
        return value + 0.5
    if isinstance(value, dict):
        changed = {field: altered(item) for field, item in value.items()}
        return None if None in changed.values() else changed
    if isinstance(value, list):
        changed = [altered(item) for item in value]
        return None if not changed or None in changed else changed
    return None


def same(read, written):
    """Equal as the module keeps values: floats in single precision."""
    if isinstance(written, dict):
        return read.keys() == written.keys() and all(same(read[k], written[k]) for k in written)
    if isinstance(written, list):
        return len(read) == len(written) and all(map(same, read, written))
    if isinstance(written, float):
        return read == pytest.approx(written, rel=1e-6)
    return read == written


@pytest.mark.parametrize("address, kind", enumerate(KINDS))
def test_every_setting_of_every_kind_round_trips(unit, address, kind):
    """Each value a module keeps, read, changed, written, read back as
    written, and put back."""
    module = unit.module(address, kind=kind)
    settings = [described["name"] for described in module.properties()
                if described["readable"] and described["writable"] and not described["live"]]
    round_trips = 0
    for name in settings:
        before = module.get(name)
        changed = altered(before)
        if changed is None:
            continue
        try:
            module.set(name, changed)
        except ValueError:
            continue  # past what the value may be; the next test has those
        assert same(module.get(name), changed), name
        module.set(name, before)
        assert same(module.get(name), before), name
        round_trips += 1
    assert round_trips > 0


def test_record_is_a_dict_by_field(unit):
    temperature = unit.module(1).get("temperature")
    assert isinstance(temperature, dict)
    assert all(isinstance(kelvin, float) for kelvin in temperature.values())
    # A float is a float also where its value is whole, an unsigned an int.
    sspd = unit.module(2)
    sspd.set("params", {"paramFloat1": 0, "paramUint": 3})
    params = sspd.get("params")
    assert type(params["paramFloat1"]) is float and params["paramFloat1"] == 0
    assert type(params["paramUint"]) is int and params["paramUint"] == 3
    assert type(sspd.get("params.paramFloat1")) is float


def test_plain_values_are_attributes(unit):
    sspd = unit.module(2)
    sspd.paramFloat0 = 2.5
    assert sspd.paramFloat0 == 2.5 == sspd.get("params")["paramFloat0"]
    assert "paramFloat0" in dir(sspd)
    # Records, commands and what the kind lacks are not.
    assert not hasattr(sspd, "params") and not hasattr(sspd, "init")
    with pytest.raises(AttributeError, match="paramFloat9"):
        sspd.paramFloat9 = 1
    with pytest.raises(ValueError):
        sspd.paramFloat0 = "warm"


def test_command_runs(unit):
    unit.module(3).run("init")


@pytest.mark.parametrize("call, error, match", [
    (lambda m: m.get("paramFloat9"), KeyError, "paramFloat9"),
    (lambda m: m.get("params.paramFloat9"), KeyError, "params.paramFloat9"),
    (lambda m: m.run("enterBootloader"), KeyError, "enterBootloader"),
    (lambda m: m.run("params"), KeyError, "params"),
    (lambda m: m.set("paramFloat0", "cold"), ValueError, "paramFloat0"),
    (lambda m: m.set("params", {"paramFloat9": 1}), ValueError, "params"),
    (lambda m: m.set("paramFloat0", object()), ValueError, "object"),
])
def test_bad_names_and_values_raise(unit, call, error, match):
    with pytest.raises(error, match=match):
        call(unit.module(2))


def test_silent_module_raises_no_answer(unit):
    silent = unit.module(40, kind="sspdm0", timeout_ms=50, tries=1)
    with pytest.raises(thermivex.NoAnswer, match="bus 40"):
        silent.get("paramFloat0")
    with pytest.raises(thermivex.NoAnswer):
        unit.module(41, timeout_ms=50, tries=1)
    assert issubclass(thermivex.NoAnswer, TimeoutError)


@pytest.mark.parametrize("call, error, match", [
    # A heater at 4: its identity is asked before the module is handed out.
    (lambda u: u.module(4, kind="sspdm0"), ValueError,
     r"the module at bus 4 is KM6HTM0V0 M0 \(heaterm0\), not sspdm0: nothing sent"),
    # Nothing at 40 tells its kind: asked again before a write, and refused.
    (lambda u: u.module(40, kind="sspdm0", timeout_ms=50, tries=1).set("paramFloat0", 1),
     thermivex.NoAnswer, "bus 40 to the question who it is: nothing sent"),
    (lambda u: u.module(40, kind="sspdm0", timeout_ms=50, tries=1).run("init"),
     thermivex.NoAnswer, "bus 40 to the question who it is: nothing sent"),
])
def test_kind_given_is_checked_against_the_module(unit, call, error, match):
    with pytest.raises(error, match=match):
        call(unit)
    assert unit.module(4, kind="heaterm0").kind == "heaterm0"


def test_addresses_and_refusals():
    with pytest.raises(ValueError, match="host names are not looked up"):
        thermivex.Unit("cryostat.example")
    # Nothing listens on this port inside the test's namespace.
    with pytest.raises(ConnectionError):
        thermivex.Unit("127.0.0.1:1")


def test_module_keeps_its_unit(simulator):
    module = thermivex.Unit(simulator).module(2)
    # The unit made for it has no other reference; its link must live on.
    assert isinstance(module.get("paramFloat0"), float)


def library_thread():
    """The id of the thread the libraries run on, by its name."""
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/comm") as name:
            if name.read().strip() == "thermivex":
                return int(task)
    pytest.fail("no thread named thermivex")


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two processors")
def test_library_thread_runs_beside_its_caller(unit):
    module = unit.module(2)
    allowed = os.sched_getaffinity(0)
    try:
        for processor in sorted(allowed)[:2]:
            # Only the calling thread: 0 is the caller on Linux.
            os.sched_setaffinity(0, {processor})
            module.get("paramFloat0")
            assert os.sched_getaffinity(library_thread()) == {processor}
    finally:
        os.sched_setaffinity(0, allowed)


@pytest.mark.skipif(not inside_private_network(),
                    reason="needs the private network namespace of scripts/netns-run.sh")
def test_discover_lists_the_units_that_answer():
    assert thermivex.discover() == []
    process, _ = start_simulator()
    try:
        assert thermivex.discover() == ["127.0.0.1"]
    finally:
        stop(process)


@pytest.mark.parametrize("value", [
    [{"first": 1.0, "second": 2.0}],   # as get() gives a row
    [[1.0, 2.0]],                      # as a list of numbers
    lambda numpy: numpy.ones((1, 2)),  # as array() gives a row
])
def test_a_table_is_written_whole(unit, value):
    temperature = unit.module(1)
    if callable(value):
        value = value(pytest.importorskip("numpy"))
    before = temperature.get("channelTable2")
    with pytest.raises(ValueError, match="expected 100 rows"):
        temperature.set("channelTable2", value)
    assert temperature.get("channelTable2") == before


@pytest.mark.skipif(not inside_private_network(),
                    reason="needs the private network namespace of scripts/netns-run.sh")
def test_the_library_is_quiet_unless_asked(capfd):
    thermivex.discover()
    told = capfd.readouterr().err
    assert "availableControlUnits" not in told and "waiting for answers" not in told, told


def test_tables_and_temperatures_as_arrays(unit):
    numpy = pytest.importorskip("numpy")
    temperature = unit.module(1)
    kelvin = temperature.array("temperature")
    assert kelvin.shape == (4,) and kelvin.dtype == numpy.float64
    assert 1 < kelvin.min() and kelvin.max() < 400
    table = temperature.array("channelTable2")
    points = len(temperature.get("channelTable2"))
    assert table.shape == (points, 2)
    assert table[0].tolist() == pytest.approx(list(temperature.get("channelTable2")[0].values()))
    assert temperature.array("channelConstants").shape == (4, 4)

    # Written back as an array, read back alike.
    changed = table.copy()
    changed[:, 1] *= 1.5
    temperature.set("channelTable2", changed)
    assert temperature.array("channelTable2") == pytest.approx(changed.astype(numpy.float32))
    temperature.set("channelTable2", table)
    assert temperature.array("channelTable2") == pytest.approx(table)

    sspd = unit.module(2)
    sspd.set("params", numpy.array([0.5, 1.5, 2.5, 3.5, 7]))
    assert sspd.get("params") == {"paramFloat0": 0.5, "paramFloat1": 1.5, "paramFloat2": 2.5,
                                  "paramFloat3": 3.5, "paramUint": 7}
    sspd.set("paramFloat1", numpy.float32(4.25))
    assert sspd.paramFloat1 == 4.25
    with pytest.raises(ValueError, match="5 numbers, not 3"):
        sspd.set("params", numpy.zeros(3))
    with pytest.raises(ValueError):
        sspd.set("params", numpy.array([0, 0, 0, 0, 1.5]))
    with pytest.raises(TypeError, match="not all numbers"):
        sspd.array("deviceType")
