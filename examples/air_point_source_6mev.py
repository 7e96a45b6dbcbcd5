"""A 6.2 MeV point photon source in an infinite medium of air, out to 5000 ft.

Run:  python examples/air_point_source_6mev.py

An isotropic point source of 6.2 MeV photons (the 16N line of a reactor's primary coolant) stands
in dry air at sea-level density (1.205e-3 g/cm^3) that fills all space. The table gives, at 200 ft
to 5000 ft, the depth in mean free paths, the uncollided flux, the GP exposure build-up factor of
air (ANSI/ANS-6.4.3-1991, `BuildupModel.ans643(medium="air")`), the exposure per source photon and
the exposure rate of one photon per second in mR/h, the unit of the ANSI/ANS-6.6.1 reference
problem I.1 that this case follows (validation/ansi_esis_benchmarks.py puts the problem itself);
`4 pi r^2 X` takes the 1/r^2 spread out, leaving what the air does.

- `medium=AIR` fills the space outside every shield (here there is none) with air, so every ray
  runs through air only.
- `geometry="exposure"` asks for photon exposure (collision air kerma over W/e, in R) instead of
  an ICRP 116 effective dose; its ratio to the exposure without build-up is the exposure build-up
  factor, as the tables define it for an infinite medium. `dose_rate("mR/h")` converts, taking
  the strength (here 1) as photons per second.
- validation/air_point_source_openmc.py puts the same problem to OpenMC.
"""
import math

import corvane_core as cc

# Dry air near sea level, mass fractions (NIST).
AIR = cc.Material.named("air")  # dry air near sea level, PNNL-15870 Rev. 2: C, N, O, Ar; 1.205e-3 g/cm^3
ENERGY_EV = 6.2e6
FEET = [200, 500, 1000, 2000, 3000, 5000]
CM_PER_FOOT = 30.48


def main():
    source = cc.ExtendedSource.point((0, 0, 0), ENERGY_EV)
    detectors = [(ft * CM_PER_FOOT, 0.0, 0.0) for ft in FEET]
    model = cc.BuildupModel.ans643(medium="air")
    results = cc.calculate_extended_dose([], source, detectors, geometry="exposure", buildup=model, medium=AIR)
    # mu from the uncollided flux at the first detector: exp(-mu r) = 4 pi r^2 phi_0.
    r0 = detectors[0][0]
    mu = -math.log(results[0].uncollided_flux * 4 * math.pi * r0**2) / r0
    print(f"6.2 MeV point source in air ({AIR.density} g/cm3): mean free path {1 / mu:.4g} cm "
          f"= {1 / mu / CM_PER_FOOT:.4g} ft")
    print("exposure per source photon, GP build-up of air; exposure rate of 1 photon/s")
    print(f"{'ft':>6} {'cm':>9} {'mfp':>6} {'phi0 (1/cm2)':>13} {'build-up':>9} {'phi (1/cm2)':>12} "
          f"{'X (R)':>10} {'4 pi r2 X (R cm2)':>18} {'mR/h':>10}")
    for ft, (x, _, _), r in zip(FEET, detectors, results):
        print(f"{ft:6d} {x:9.0f} {mu * x:6.3f} {r.uncollided_flux:13.4e} {r.buildup_factor:9.3f} {r.flux:12.4e} "
              f"{r.dose:10.4e} {4 * math.pi * x**2 * r.dose:18.4e} {r.dose_rate('mR/h'):10.4e}")


if __name__ == "__main__":
    main()
