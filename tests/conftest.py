"""Materials shared by several test modules (import them: `from conftest import WATER`), and
pytest.approx without its absolute floor."""
import pytest

from corvane_core import Material

_pytest_approx = pytest.approx


def _approx_without_absolute_floor(expected, rel=None, abs=None, nan_ok=False):
    """pytest.approx, but with no absolute tolerance unless the test gives one.

    pytest's own default accepts anything within 1e-12 of the expected value, whatever rel says:
    every dose of this module (Sv per source particle, 1e-13 and far below) would then pass
    against any other number, zero included. Here rel alone decides (1e-6 when neither is given).
    """
    if abs is None:
        abs = 0.0
        if rel is None:
            rel = 1e-6
    return _pytest_approx(expected, rel=rel, abs=abs, nan_ok=nan_ok)


pytest.approx = _approx_without_absolute_floor

WATER = Material({"H2O": 1.0}, 1.0)
IRON = Material({"Fe": 1.0}, 7.874)
# Ordinary (Portland) concrete, mass fractions of PNNL-15870 Rev. 1, 2.3 g/cm3.
ORDINARY_CONCRETE = Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                              "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
# Stainless steel by mass (Fe 70 %, Cr 19 %, Ni 9 %, Mn 2 %), 7.9 g/cm3.
STEEL = Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.09, "Mn": 0.02}, 7.9)
