"""The point-kernel side of a Monte Carlo comparison of the ANSI/ANS-6.4.3 GP build-up factors.

Run:  python examples/gp_buildup.py

- Infinite medium: `BuildupModel.ans643(medium).evaluate(mfp, energy_ev)` is the standard's
  exposure build-up factor at `mfp` mean free paths counted without coherent scattering. A Monte
  Carlo factor to set beside it is the total exposure (air kerma) at radius r over the uncollided
  one, exp(-mu r) / (4 pi r^2) with mu the attenuation coefficient without coherent scattering,
  at mfp = mu r.
- Finite sphere: `calculate_dose(layers, source, geometry, BuildupModel.ans643())` gives the dose
  at the outer surface with the factor of the outermost material; compare its `dose` with the
  Monte Carlo total dose at that surface.
"""
import corvane_core as cc

MATERIALS = {
    "water": cc.Material({"H2O": 1.0}, 1.0),
    "iron": cc.Material.named("iron"),
    "lead": cc.Material.named("lead"),
    # The standard's own ordinary concrete (2.3 g/cm^3), not the compendium's NIST concrete.
    "concrete": cc.Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                             "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3),
}


def infinite_medium_buildup(medium, energy_ev, depths_mfp):
    """The standard's exposure build-up factors of a tabulated medium at the given depths."""
    model = cc.BuildupModel.ans643(medium)
    return [model.evaluate(x, energy_ev) for x in depths_mfp]


def sphere_dose(material, radius_cm, energy_ev, geometry="AP"):
    """Dose per source photon at the surface of a solid sphere with a point source at its centre."""
    result = cc.calculate_dose([cc.Layer(radius_cm, material)], cc.Source("photon", energy_ev), geometry,
                               cc.BuildupModel.ans643())
    return result.dose, result.buildup_factor


def main():
    depths = [1, 2, 4, 6, 8]
    print("exposure build-up at 1 MeV, infinite medium:  " + "  ".join(f"{x:>5} mfp" for x in depths))
    for medium in MATERIALS:
        print(f"{medium:45s} " + "  ".join(f"{b:9.3f}" for b in infinite_medium_buildup(medium, 1e6, depths)))
    print("solid spheres, 20 cm (lead 5 cm), AP dose per source photon:")
    for name, energy_ev in (("water", 0.662e6), ("water", 1.25e6), ("iron", 1e6), ("lead", 1e6),
                            ("concrete", 1.25e6)):
        radius = 5.0 if name == "lead" else 20.0
        dose, b = sphere_dose(MATERIALS[name], radius, energy_ev)
        print(f"  {name:9s} {energy_ev / 1e6:5.3f} MeV  r = {radius:4.1f} cm  dose = {dose:.4e} Sv  B = {b:.3f}")


if __name__ == "__main__":
    main()
