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


# The materials of the coupled-dose Monte Carlo runs (validation/coupled_vs_mc.py): nuclides with
# OpenMC incident-neutron files only, atom fractions and densities as that script rebuilds them.
CASE3_MATERIALS = {
    "polyethylene": Material({"C12": 0.329767, "C13": 0.00356667, "H1": 0.66659, "H2": 7.66667e-05}, 0.95,
                             fraction="atom"),
    "borated PE": Material({"B10": 0.00442875, "B11": 0.0178263, "C12": 0.32242, "C13": 0.0034872,
                            "H1": 0.651763, "H2": 7.49614e-05}, 0.95, fraction="atom"),
    "water": Material({"H1": 0.66659, "H2": 7.66667e-05, "O16": 0.333207, "O17": 0.000126667}, 0.999772,
                      fraction="atom"),
    "concrete": Material({"Al27": 0.010335, "C12": 0.00285942, "C13": 3.09267e-05, "Ca40": 0.0145192,
                          "Ca42": 9.69036e-05, "Ca43": 2.02194e-05, "Ca44": 0.000312428, "Ca46": 5.99095e-07,
                          "Ca48": 2.80077e-05, "Fe54": 9.41274e-05, "Fe56": 0.0014776, "Fe57": 3.41242e-05,
                          "Fe58": 4.54131e-06, "H1": 0.306391, "H2": 3.5239e-05, "Mg24": 0.000575013,
                          "Mg25": 7.27957e-05, "Mg26": 8.01481e-05, "Na23": 0.00924498, "O16": 0.502013,
                          "O17": 0.000190837, "Si28": 0.139796, "Si29": 0.00710173, "Si30": 0.00468699},
                         2.276557, fraction="atom"),
    "iron": Material({"Fe54": 0.05845, "Fe56": 0.91754, "Fe57": 0.02119, "Fe58": 0.00282}, 7.874, fraction="atom"),
    "lead": Material({"Pb204": 0.014, "Pb206": 0.241, "Pb207": 0.221, "Pb208": 0.524}, 11.35, fraction="atom"),
}
