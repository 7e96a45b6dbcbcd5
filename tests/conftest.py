"""Materials shared by several test modules (import them: `from conftest import WATER`)."""
from corvane_core import Material

WATER = Material({"H2O": 1.0}, 1.0)
IRON = Material({"Fe": 1.0}, 7.874)
# Ordinary (Portland) concrete, mass fractions of PNNL-15870 Rev. 1, 2.3 g/cm3.
ORDINARY_CONCRETE = Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                              "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
# Stainless steel by mass (Fe 70 %, Cr 19 %, Ni 9 %, Mn 2 %), 7.9 g/cm3.
STEEL = Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.09, "Mn": 0.02}, 7.9)
