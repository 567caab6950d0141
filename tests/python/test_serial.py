"""The unit's RS-485 bus and the firmware loader, through two
pseudo-terminals joined as by a cable, the simulated crate at one end."""
import os
import subprocess
import time

import pytest

import thermivex
from conftest import start_simulator, stop

MARKER = b"thermivex-firmware-version="
BOOTLOADER_ADDRESS = 2


@pytest.fixture
def serial_line(tmp_path):
    """The script's end of the line; the simulator serves the other, its
    module at BOOTLOADER_ADDRESS playing its bootloader when told."""
    ends = [str(tmp_path / "a"), str(tmp_path / "b")]
    socat = subprocess.Popen(
        ["socat", *(f"pty,raw,echo=0,link={end}" for end in ends)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not all(os.path.exists(end) for end in ends):
        assert time.monotonic() < deadline, "socat made no pseudo-terminals"
        time.sleep(0.05)
    received = tmp_path / "received"
    received.mkdir()
    simulator, _ = start_simulator(
        "--no-discovery", "--serial", ends[1], "--bootloader", str(BOOTLOADER_ADDRESS),
        "--firmware-out", str(received))
    yield ends[0], received
    stop(simulator)
    socat.terminate()
    socat.wait(timeout=10)


def test_serial_unit_reads_and_writes(serial_line):
    port, _ = serial_line
    unit = thermivex.Unit(serial=port, gpio="none")
    assert [found["kind"] for found in unit.scan(0, 6)] == [
        "tempm0", "tempm1", "sspdm0", "sspdm1", "heaterm0", "sisbiasm0", "sislinem0"]
    sspd = unit.module(3)
    sspd.set("paramFloat2", -0.75)
    assert sspd.get("paramFloat2") == -0.75


def test_firmware_loads_with_its_progress(serial_line):
    port, received = serial_line
    image = bytearray(b"\x5a" * 700)
    image[100:100 + len(MARKER) + 4] = MARKER + b"4.2\0"
    path = received.parent / "module.bin"
    path.write_bytes(bytes(image))

    progress, lines = [], []
    thermivex.FirmwareLoader(port, gpio="none").load(str(path), progress.append, lines.append)
    assert progress and progress[-1] == 100
    assert progress == sorted(progress)
    assert lines
    [written] = received.iterdir()
    assert written.read_bytes()[:len(image)] == bytes(image)
    module = thermivex.Unit(serial=port, gpio="none").module(BOOTLOADER_ADDRESS)
    assert module.get("firmwareVersion") == "4.2"


def test_loader_and_line_refusals(serial_line, tmp_path):
    port, _ = serial_line
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    loader = thermivex.FirmwareLoader(port, gpio="none")
    with pytest.raises(ValueError):
        loader.load(str(empty))
    with pytest.raises(ValueError):
        loader.load(str(tmp_path / "missing.bin"))
    with pytest.raises(ValueError, match="direction line"):
        thermivex.Unit(serial=port, gpio=str(tmp_path / "no-gpio"))
    with pytest.raises(ConnectionError, match="cannot open serial port"):
        thermivex.Unit(serial=str(tmp_path / "no-port"), gpio="none")


def test_firmware_load_names_the_port_it_cannot_open(tmp_path):
    image = tmp_path / "module.bin"
    image.write_bytes(b"\x5a" * 300)
    port = tmp_path / "no-such-port"
    loader = thermivex.FirmwareLoader(str(port), gpio="none")
    with pytest.raises(RuntimeError) as raised:
        loader.load(str(image))
    assert f"cannot open serial port {port}: No such file or directory" in str(raised.value)
