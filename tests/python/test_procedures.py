"""The relay control and the recycle, whose timed steps go on while the
script sleeps, and end with the interpreter."""
import os
import subprocess
import sys
import time

import pytest

import thermivex

TEMPERATURE_M1 = 1
SSPD_ADDRESSES = (2, 3)


@pytest.fixture
def unit(simulator):
    return thermivex.Unit(simulator)


FLAG1 = 0x02


def test_relay_switches_and_reads_back(unit):
    module = unit.module(TEMPERATURE_M1)
    for relay in (0, 1):
        control = thermivex.RelayControl(module, relay)
        control.set(False)
        assert control.on is False
        control.set(True)
        assert control.on is True
        assert control.state == "Idle"


@pytest.mark.parametrize("relay, active_high, high_when_on", [
    (0, None, False), (0, True, True), (1, None, True), (1, False, False)])
def test_relay_levels_follow_the_wiring(unit, relay, active_high, high_when_on):
    module = unit.module(TEMPERATURE_M1)
    control = thermivex.RelayControl(module, relay, active_high=active_high)
    for on in (True, False):
        control.set(on)
        high = bool(module.get("relaysStatus") >> relay & 1)
        assert high == (high_when_on if on else not high_when_on)
    control.set(True)


def test_relay_comes_back_on_while_the_script_sleeps(unit):
    control = thermivex.RelayControl(unit.module(TEMPERATURE_M1), 1)
    control.off_for(300)
    assert control.on is False
    assert control.state == "TemporarilyOff"
    assert 0 < control.remaining_ms <= 300
    time.sleep(0.8)  # serves no events of the script's own
    assert control.on is True
    assert control.wait(timeout=0) is True


def test_relay_wait_and_stop(unit):
    control = thermivex.RelayControl(unit.module(TEMPERATURE_M1), 0)
    control.off_for(60000)
    assert control.wait(timeout=0.3) is False
    control.stop()
    assert control.wait(timeout=5) is True
    assert control.on is True


def test_relays_of_a_module_without_them(unit):
    with pytest.raises(TypeError, match="has no relays"):
        thermivex.RelayControl(unit.module(SSPD_ADDRESSES[0]), 0)
    with pytest.raises(ValueError):
        thermivex.RelayControl(unit.module(TEMPERATURE_M1), 2)


@pytest.mark.parametrize("make", [
    lambda module: thermivex.RelayControl(module, 0),
    lambda module: thermivex.Recycle(module),
])
def test_procedures_start_once_the_module_tells_its_kind(unit, make):
    silent = unit.module(40, kind="tempm1", timeout_ms=50, tries=1)
    with pytest.raises(thermivex.NoAnswer, match="bus 40 to the question who it is"):
        make(silent)


@pytest.mark.parametrize("call, match", [
    (lambda relay, _: relay.off_for(0), "ms must be a whole number of milliseconds from 1 to"),
    (lambda relay, _: relay.off_for(2**40), "ms must be .* to 2147483647"),
    (lambda relay, _: relay.schedule(500, 0), "off_ms must be .* from 1 to"),
    (lambda _, recycle: recycle.start(-1, 0, 0), "heating_ms must be .* from 0 to"),
    (lambda _, recycle: recycle.start(0, 2**31, 0), "thermalization_ms must be .* to 2147483647"),
])
def test_times_are_bounded_as_every_tool_bounds_them(unit, call, match):
    temperature = unit.module(TEMPERATURE_M1)
    relay = thermivex.RelayControl(temperature, 1)
    with pytest.raises(ValueError, match=match):
        call(relay, thermivex.Recycle(temperature))
    assert relay.state == "Idle"


def test_exit_leaves_the_relay_on(simulator, unit):
    """A script that ends while its relay is off for a minute leaves it on."""
    script = (
        "import thermivex\n"
        f"control = thermivex.RelayControl(thermivex.Unit({simulator!r}).module(1), 1)\n"
        "control.off_for(60000)\n"
        "assert control.on is False\n")
    subprocess.run([sys.executable, "-c", script], check=True, timeout=60,
                   env=os.environ)
    assert thermivex.RelayControl(unit.module(TEMPERATURE_M1), 1).on is True


PHASES = ["Starting Recycle", "Saving Params", "Setup SSPD", "Heating",
          "Thermalization", "Cooling Down", "Finish Recycling", "Idle"]


def test_recycle_runs_to_idle(unit):
    temperature = unit.module(TEMPERATURE_M1)
    sspd = [unit.module(address) for address in SSPD_ADDRESSES]
    for module in sspd:
        module.set("statusFlag1", False)
    before = [module.get("status") for module in sspd]
    recycle = thermivex.Recycle(temperature, sspd)
    recycle.start(300, 200, 200)
    assert recycle.running
    time.sleep(0.1)
    # The flags are held on while it runs.
    assert [module.get("status") & FLAG1 for module in sspd] == [FLAG1, FLAG1]
    assert list(recycle.states(timeout=30)) == PHASES
    assert not recycle.running
    assert recycle.wait(timeout=0) is True
    assert [module.get("status") for module in sspd] == before
    for relay in (0, 1):
        assert thermivex.RelayControl(temperature, relay).on is True


def test_recycle_aborted_and_followed_by_callback(unit):
    temperature = unit.module(TEMPERATURE_M1)
    recycle = thermivex.Recycle(temperature, [unit.module(SSPD_ADDRESSES[0])])
    recycle.start(60000, 60000, 60000)
    seen = []
    with pytest.raises(TimeoutError):
        recycle.wait(seen.append, timeout=0.5)
    assert recycle.state == "Heating"
    assert 0 < recycle.remaining_ms <= 60000
    recycle.abort()
    assert recycle.wait(seen.append, timeout=10) is False
    assert seen[-2:] == ["Process Aborted", "Idle"]
    assert "Heating" in seen
    for relay in (0, 1):
        assert thermivex.RelayControl(temperature, relay).on is True


def test_recycle_is_aborted_when_it_goes(unit):
    temperature = unit.module(TEMPERATURE_M1)
    recycle = thermivex.Recycle(temperature, relay1_active_high=True)
    recycle.start(60000, 60000, 60000)
    assert thermivex.RelayControl(temperature, 1).on is False
    del recycle
    time.sleep(0.5)
    assert thermivex.RelayControl(temperature, 1).on is True


def test_recycle_needs_the_right_modules(unit):
    with pytest.raises(TypeError, match="no relays"):
        thermivex.Recycle(unit.module(SSPD_ADDRESSES[0]))
    with pytest.raises(TypeError, match="no SSPD module"):
        thermivex.Recycle(unit.module(TEMPERATURE_M1), [unit.module(4)])


def test_switch_back_not_taken_is_pending_until_the_module_answers(controlled):
    """A switch-back to a module gone silent is not done: wait() says so,
    and the relay comes back on once the module answers again."""
    temperature = thermivex.Unit(controlled.address).module(TEMPERATURE_M1, timeout_ms=50)
    control = thermivex.RelayControl(temperature, 1)
    control.off_for(200)
    controlled.mute(TEMPERATURE_M1)
    with pytest.raises(thermivex.NoAnswer, match="module 1 did not answer"):
        control.wait(timeout=5)
    assert control.state == "Idle"
    assert "module 1 did not answer" in control.pending
    controlled.unmute(TEMPERATURE_M1)
    assert control.wait(timeout=15) is True
    assert control.pending is None
    assert control.on is True


def test_switch_off_never_taken_is_no_success(controlled):
    """A switch-off to a module gone silent, replaced by a switch-back that
    the module takes once it answers again: the relay was never off, and
    wait() does not say the off_for was done."""
    temperature = thermivex.Unit(controlled.address).module(TEMPERATURE_M1, timeout_ms=50)
    control = thermivex.RelayControl(temperature, 1)
    controlled.mute(TEMPERATURE_M1)
    with pytest.raises(thermivex.NoAnswer, match="module 1 did not answer"):
        control.off_for(200)
    with pytest.raises(thermivex.NoAnswer, match="module 1 did not answer"):
        control.wait(timeout=1)
    controlled.unmute(TEMPERATURE_M1)
    with pytest.raises(thermivex.NoAnswer,
                       match="relay1 switch off not acknowledged: module 1 did not answer"):
        control.wait(timeout=15)
    assert control.pending is None
    assert control.on is True


@pytest.mark.parametrize("switch", [
    lambda control: control.set(False),
    lambda control: control.off_for(60000),
    lambda control: control.schedule(500, 1000),
])
def test_switch_to_a_muted_module_raises(controlled, switch):
    temperature = thermivex.Unit(controlled.address).module(TEMPERATURE_M1, timeout_ms=50)
    control = thermivex.RelayControl(temperature, 1)
    controlled.mute(TEMPERATURE_M1)
    with pytest.raises(thermivex.NoAnswer, match="module 1 did not answer"):
        switch(control)
    assert control.pending is not None
    controlled.unmute(TEMPERATURE_M1)
    control.stop()
    assert control.wait(timeout=15) is True


def start_recycle(recycle):
    recycle.start(60000, 60000, 60000)


@pytest.mark.parametrize("first, second, match", [
    # The same recycle started again while it heats.
    (lambda temperature: thermivex.Recycle(temperature), lambda first, _: start_recycle(first),
     "recycle"),
    # A second recycle of the same module.
    (lambda temperature: thermivex.Recycle(temperature),
     lambda _, temperature: start_recycle(thermivex.Recycle(temperature)), "recycle"),
    # A relay switched off for a while by a control while the recycle heats.
    (lambda temperature: thermivex.Recycle(temperature),
     lambda _, temperature: thermivex.RelayControl(temperature, 0).off_for(20000), "recycle"),
])
def test_one_owner_drives_the_relays_at_a_time(unit, first, second, match):
    temperature = unit.module(TEMPERATURE_M1)
    recycle = first(temperature)
    start_recycle(recycle)
    assert recycle.state == "Heating" or recycle.running
    with pytest.raises(thermivex.Refused, match=match):
        second(recycle, temperature)
    # Nothing of the refused one was sent: the recycle heats on.
    assert recycle.running
    assert thermivex.RelayControl(temperature, 0).on is False
    recycle.abort()
    assert recycle.wait(timeout=10) is False


def test_recycle_refused_while_a_relay_is_off_for_a_while(unit):
    temperature = unit.module(TEMPERATURE_M1)
    control = thermivex.RelayControl(temperature, 0)
    control.off_for(20000)
    recycle = thermivex.Recycle(temperature)
    with pytest.raises(thermivex.Refused, match="off for a while"):
        recycle.start(300, 200, 200)
    assert not recycle.running
    assert recycle.state == "Idle"
    control.stop()
    assert control.wait(timeout=5) is True


def test_recycle_that_left_a_relay_off_fails(controlled):
    temperature = thermivex.Unit(controlled.address).module(TEMPERATURE_M1, timeout_ms=50)
    recycle = thermivex.Recycle(temperature)
    recycle.start(200, 0, 0)
    controlled.mute(TEMPERATURE_M1)
    with pytest.raises(RuntimeError, match="did not answer"):
        recycle.wait(timeout=30)
    assert recycle.failed is True
    assert any("did not answer" in text for text in recycle.undone)
    controlled.unmute(TEMPERATURE_M1)
