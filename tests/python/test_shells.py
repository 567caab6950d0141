"""The module in IPython and in a Jupyter kernel, as a physicist uses it:
a relay switched off for a while comes back on while the shell idles."""
import os
import subprocess

import pytest

CELL = """
import time, thermivex
control = thermivex.RelayControl(thermivex.Unit({unit!r}).module(1), 1)
control.off_for(300)
assert control.on is False
time.sleep(0.8)
print("relay back on:", control.on)
"""


@pytest.fixture(autouse=True)
def own_profile(tmp_path, monkeypatch):
    """IPython's profile and Jupyter's connection files in the test's own
    directory, not the user's."""
    monkeypatch.setenv("IPYTHONDIR", str(tmp_path / "ipython"))
    monkeypatch.setenv("JUPYTER_RUNTIME_DIR", str(tmp_path / "jupyter"))


def test_ipython(simulator):
    run = subprocess.run(["ipython3", "--quick", "--no-banner", "--colors=NoColor",
                          "-c", CELL.format(unit=simulator)],
                         capture_output=True, text=True, timeout=60, env=os.environ)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "relay back on: True" in run.stdout


def test_jupyter_kernel(simulator):
    manager_module = pytest.importorskip("jupyter_client.manager")
    manager, client = manager_module.start_new_kernel(kernel_name="python3")
    try:
        output = []
        reply = client.execute_interactive(
            CELL.format(unit=simulator), timeout=60,
            output_hook=lambda message: output.append(message["content"].get("text", "")))
        assert reply["content"]["status"] == "ok", reply["content"]
        assert "relay back on: True" in "".join(output)
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)
