"""The catalogue of module kinds, as the Python module gives it."""
import pytest

import thermivex


def test_kinds_are_the_library_s():
    kinds = {kind["name"]: kind for kind in thermivex.kinds()}
    assert set(kinds) == {"tempm0", "tempm1", "sspdm0", "sspdm1", "heaterm0",
                          "sisbiasm0", "sislinem0"}
    assert kinds["tempm1"]["model"] == "KM6TDM1"
    assert thermivex.__version__


def test_names_of_a_kind():
    names = thermivex.names("sspdm0")
    assert "params" in names and "paramFloat0" in names and "init" in names
    # As a module of the kind has them: what run() refuses is not named.
    assert "enterBootloader" not in names


def test_unknown_kind_is_a_key_error():
    with pytest.raises(KeyError, match="tempm9"):
        thermivex.names("tempm9")
