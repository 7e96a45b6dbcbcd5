"""Dose rate 1 m from a 1 GBq Cs-137 point source behind 5 cm of lead and 30 cm of concrete.

Run:  python examples/quickstart.py
"""
import corvane_core as cc

ACTIVITY_BQ = 1e9           # 1 GBq
GAMMA_YIELD = 0.851         # 661.7 keV photons per Cs-137 decay (via Ba-137m)
ENERGY_EV = 661.7e3

lead = cc.Material({"Pb": 1.0}, 11.35)
concrete = cc.Material(
    {"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
     "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014},
    2.3,
)
layers = [
    cc.Layer(20.0),             # air gap treated as void
    cc.Layer(5.0, lead),
    cc.Layer(30.0, concrete),
    cc.Layer(45.0),             # to the dose point at 100 cm
]
source = cc.Source("photon", ENERGY_EV)

photons_per_second = ACTIVITY_BQ * GAMMA_YIELD
for label, buildup in [
    ("uncollided", None),
    ("linear build-up B = 1 + mu*t", cc.BuildupModel.linear(1.0)),
    ("ANSI/ANS-6.4.3 GP build-up", cc.BuildupModel.ans643()),
]:
    result = cc.calculate_dose(layers, source, "AP", buildup).scale(photons_per_second)
    usv_per_h = result.dose * 3600.0 * 1e6
    print(f"{label:30s} tau = {result.optical_thickness:6.2f}  B = {result.buildup_factor:5.2f}  "
          f"dose rate = {usv_per_h:.3e} uSv/h (AP)")

neutron = cc.Source("neutron", 2e6)
coupled = cc.calculate_secondary_photon_dose(
    [cc.Layer(50.0, concrete), cc.Layer(10.0, cc.Material({"Fe": 0.7, "Cr": 0.19, "Ni": 0.09, "Mn": 0.02}, 7.9))],
    neutron, "AP").scale(1e8)
print(f"2 MeV neutrons, 1e8 n/s behind 50 cm concrete + 10 cm steel: "
      f"neutron {coupled.neutron_dose * 3.6e9:.3e} uSv/h, secondary gamma "
      f"{coupled.secondary_photon_dose * 3.6e9:.3e} uSv/h, total {coupled.total_dose * 3.6e9:.3e} uSv/h")
