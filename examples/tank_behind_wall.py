"""A water tank of contaminated water behind a steel wall and a concrete slab.

Run:  python examples/tank_behind_wall.py

The tank (radius 1 m, 2 m high, axis along z) holds water with Co-60 and Cs-137 spread uniformly
through it. Beside it stand a 2 cm steel wall and, further out, a 50 cm concrete slab; the room is
full of air. Detectors stand behind the wall, behind the slab and beside the tank's top.

- The materials come by name from the PNNL compendium (`Material.named`): water, stainless
  steel 304, ordinary concrete (NIST) and dry air.
- The tank's water is the source's own `material`: photons born deep in the tank are absorbed
  on their way out (self-shielding), with no separate Shield for the tank.
- `decay_photon_lines` turns activities in Bq into photon lines (ICRP 107); with the default
  strength of 1 the doses come out per second and `dose_rate("uSv/h")` converts.
- A survey meter reads ambient dose equivalent, `geometry="H*(10)"` (ICRP 74); shielding codes
  and regulators quote exposure, `geometry="exposure"`, read here in mR/h.
- `BuildupModel.ans643(rule="broder")` adds up the GP factors of the materials in the order each
  ray meets them (Broder's rule), so the few centimetres of air before a detector count for the
  little depth they add. The default rule, "outermost", would take the air's factor for the
  whole path, because air is the last material every ray crosses here.
- `order` sets the Gauss-Legendre points per dimension (default 16).
"""
import corvane_core as cc

WATER = cc.Material.named("water")
STEEL = cc.Material.named("ss304")
CONCRETE = cc.Material.named("ordinary concrete")
AIR = cc.Material.named("air")

TANK_VOLUME_CM3 = 3.141592653589793 * 100.0**2 * 200.0
ACTIVITY_BQ_PER_CM3 = {"Co60": 50.0, "Cs137": 200.0}


def main():
    wall = cc.Shield.slab(STEEL, 120, 122)
    slab = cc.Shield.slab(CONCRETE, 200, 250)
    lines = cc.decay_photon_lines({n: a * TANK_VOLUME_CM3 for n, a in ACTIVITY_BQ_PER_CM3.items()}, progeny=True)
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, lines, material=WATER)
    detectors = {"behind the wall (x = 150 cm)": (150, 0, 100),
                 "behind the slab (x = 300 cm)": (300, 0, 100),
                 "above the tank's rim (z = 300 cm)": (0, 0, 300)}
    model = cc.BuildupModel.ans643(rule="broder")
    shields, points = [wall, slab], list(detectors.values())
    results = cc.calculate_extended_dose(shields, source, points, geometry="AP", buildup=model, medium=AIR)
    ambient = cc.calculate_extended_dose(shields, source, points, geometry="H*(10)", buildup=model, medium=AIR)
    exposure = cc.calculate_extended_dose(shields, source, points, geometry="exposure", buildup=model, medium=AIR)
    print(f"{len(lines)} photon lines, {sum(p for _, p in lines):.3e} photons/s from the tank")
    for (where, _), r, h, x in zip(detectors.items(), results, ambient, exposure):
        print(f"{where:34s} {r.dose_rate('uSv/h'):10.4g} uSv/h   build-up {r.buildup_factor:6.2f}   "
              f"H*(10) {h.dose_rate('µSv/h'):.4g} µSv/h   exposure {x.dose_rate('mR/h'):.4g} mR/h")
        # The two lines that give the most dose.
        top = sorted(zip(r.line_dose_rates("uSv/h"), r.line_energies_ev), reverse=True)[:2]
        print("    " + ", ".join(f"{e / 1e3:.0f} keV: {d:.3g} uSv/h" for d, e in top))


if __name__ == "__main__":
    main()
