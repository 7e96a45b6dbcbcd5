"""Dose rate 1 m from a 1 GBq Cs-137 point source behind 5 cm of lead and 30 cm of concrete,
then the coupled neutron and secondary-gamma dose of a 2 MeV neutron source.

Run:  python examples/quickstart.py
"""
import corvane_core as cc

ACTIVITY_BQ = 1e9           # 1 GBq
GAMMA_YIELD = 0.851         # 661.7 keV photons per Cs-137 decay (via Ba-137m)
ENERGY_EV = 661.7e3
GEOMETRY = "AP"             # antero-posterior irradiation of the ICRP 116 phantom
SV_PER_S_TO_USV_PER_H = 3600.0 * 1e6

# Materials of the PNNL compendium (PNNL-15870 Rev. 2) by name; Material.library() lists them.
lead = cc.Material.named("lead")
concrete = cc.Material.named("ordinary concrete")
steel = cc.Material.named("ss304")
layers = [
    cc.Layer(20.0),             # air gap treated as void
    cc.Layer(5.0, lead),
    cc.Layer(30.0, concrete),
    cc.Layer(45.0),             # void up to the dose point
]
source = cc.Source("photon", ENERGY_EV)
photons_per_second = ACTIVITY_BQ * GAMMA_YIELD

print(f"Cs-137, {ACTIVITY_BQ / 1e9:g} GBq ({photons_per_second:.3e} photons/s of {ENERGY_EV / 1e3:.1f} keV), "
      f"5 cm lead + 30 cm concrete")
print(f"effective dose rate (ICRP 116, {GEOMETRY} geometry):")
for label, buildup in [
    ("uncollided", None),
    ("linear build-up B = 1 + mu*t", cc.BuildupModel.linear(1.0)),
    ("ANSI/ANS-6.4.3 GP build-up", cc.BuildupModel.ans643()),
]:
    result = cc.calculate_dose(layers, source, GEOMETRY, buildup).scale(photons_per_second)
    print(f"  {label:30s} at {result.total_distance_cm:.0f} cm: tau = {result.optical_thickness:5.2f}  "
          f"B = {result.buildup_factor:5.2f}  {result.dose * SV_PER_S_TO_USV_PER_H:.3e} uSv/h")

neutrons_per_second = 1e8
coupled = cc.calculate_secondary_photon_dose(
    [cc.Layer(50.0, concrete), cc.Layer(10.0, steel)], cc.Source("neutron", 2e6), GEOMETRY,
).scale(neutrons_per_second)
print(f"\n2 MeV neutrons, {neutrons_per_second:.0e} n/s, 50 cm concrete + 10 cm steel, "
      f"at {coupled.total_distance_cm:.0f} cm, effective dose rate (ICRP 116, {GEOMETRY}):")
print(f"  neutrons (uncollided, removal cross sections) {coupled.neutron_dose * SV_PER_S_TO_USV_PER_H:.3e} uSv/h")
print(f"  secondary gamma rays born in the shield       "
      f"{coupled.secondary_photon_dose * SV_PER_S_TO_USV_PER_H:.3e} uSv/h")
print(f"  total                                         {coupled.total_dose * SV_PER_S_TO_USV_PER_H:.3e} uSv/h")
print("The neutron figure is the uncollided removal estimate, exp(-sum of removal cross section x thickness)\n"
      "over 4 pi R^2: it holds no build-up for scattered neutrons unless one is given (neutron_buildup).")
