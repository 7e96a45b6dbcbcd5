"""A 6.2 MeV point source in air out to 5000 ft: the point kernel with GP build-up against OpenMC.

    python validation/air_point_source_openmc.py --monte-carlo OUT.json          # OpenMC's Python (>= 3.12)
    python validation/air_point_source_openmc.py OUT.json [TABLE.md]            # corvane_core's Python

validation/results/air_point_source_openmc.json holds the recorded OpenMC run (seed 18) and
validation/results/air_point_source_openmc.md the table made from it.

Problem (examples/air_point_source_6mev.py): an isotropic 6.2 MeV photon point source at the
centre of a sphere of dry air (C 0.000124, N 0.755268, O 0.231781, Ar 0.012827 by mass,
1.205e-3 g/cm^3) of radius 10,000 ft, void beyond: every detector radius (200 to 5000 ft) has at
least 4.5 mean free paths of air behind it, so the air is infinite for it. Detectors: thin
spherical shells (r +- 2 %) about the centre, whose track-length flux weighted by OpenMC's
ICRP 116 AP coefficients is the effective dose at r (the 1/r^2 exp(-mu r) curvature over +- 2 %
changes the shell mean by less than 0.1 %); the same tally restricted to photons that have not
collided (CollisionFilter 0) and keep the source energy (annihilation and other secondary photons
also start with no collision) is the uncollided dose. OpenMC 0.16 with the ENDF/B-VIII.0
photo-atomic data of /work/shared/data/openmc, thick-target bremsstrahlung, photons followed
down to 10 keV (ICRP 116 starts there), one thread.

Photon transport reads only the element files; OpenMC still loads an incident-neutron file for
each nuclide. The air is given as atom densities of one nuclide per element (C12, N14, O16,
Ar40), and Ar40, which the library lacks, is a stand-in: H1.h5 renamed (Z 18, A 40), as
/work/shared/data/openmc/README says, for this photon-only run.

The module: `calculate_extended_dose` of a point source with `medium=` the air and the GP
exposure build-up of air (`BuildupModel.ans643(medium="air")`), the dose the ICRP 116 AP effective
dose. Nothing is fitted.

Recorded (1.5e6 photons, 141 s): the uncollided doses agree within 0.3 %; with the GP build-up of
air the point kernel is 0.985 of OpenMC at 200 ft, 0.942 at 1000 ft and 0.927 +- 0.004 at 5000 ft
(the exposure build-up factor applied to effective dose; results/air_point_source_openmc.md).
"""
import json
import math
import pathlib
import sys
import tempfile
import time

ENERGY = 6.2e6
FEET = [200, 500, 1000, 2000, 3000, 5000]
CM_PER_FOOT = 30.48
AIR_RADIUS_FT = 10_000
SHELL = 0.02  # half-width of each tally shell, relative to its radius
DENSITY = 1.205e-3
MASS_FRACTIONS = {"C": 0.000124, "N": 0.755268, "O": 0.231781, "Ar": 0.012827}
NUCLIDE = {"C": "C12", "N": "N14", "O": "O16", "Ar": "Ar40"}
ATOMIC_WEIGHT = {"C": 12.011, "N": 14.007, "O": 15.999, "Ar": 39.948}  # IUPAC standard, g/mol
AVOGADRO = 6.02214076e23
PARTICLES = 1_500_000  # about 90 us each on one core: 2.5 minutes
BATCHES = 20
SEED = 18
DATA = pathlib.Path("/work/shared/data/openmc")


def radii_cm():
    return [ft * CM_PER_FOOT for ft in FEET]


def stand_in_neutron_file(work, nuclide, z, a, awr):
    """H1.h5 under another nuclide's name, for a photon-only run (README of the data)."""
    import shutil

    import h5py

    path = work / f"{nuclide}.h5"
    shutil.copy(DATA / "neutron" / "H1.h5", path)
    with h5py.File(path, "r+") as f:
        f.move("H1", nuclide)
        group = f[nuclide]
        group.attrs["Z"] = z
        group.attrs["A"] = a
        group.attrs["metastable"] = 0
        group.attrs["atomic_weight_ratio"] = awr
    return path


def monte_carlo(particles=PARTICLES):
    import numpy as np
    import openmc
    import openmc.data

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-air-point-"))
    library = openmc.data.DataLibrary()
    for element in MASS_FRACTIONS:
        library.register_file(DATA / "photon" / f"{element}.h5")
    for nuclide in ("C12", "N14", "O16"):
        library.register_file(DATA / "neutron" / f"{nuclide}.h5")
    library.register_file(stand_in_neutron_file(work, "Ar40", 18, 40, 39.6238))
    library.export_to_xml(work / "cross_sections.xml")
    openmc.config["cross_sections"] = str(work / "cross_sections.xml")

    air = openmc.Material()
    for element, w in MASS_FRACTIONS.items():
        air.add_nuclide(NUCLIDE[element], DENSITY * w * AVOGADRO / ATOMIC_WEIGHT[element] * 1e-24)
    air.set_density("sum")
    outer = openmc.Sphere(r=AIR_RADIUS_FT * CM_PER_FOOT, boundary_type="vacuum")
    cells = [openmc.Cell(fill=air, region=-outer)]
    model = openmc.Model(geometry=openmc.Geometry(cells), materials=openmc.Materials([air]))
    source = openmc.IndependentSource(space=openmc.stats.Point((0.0, 0.0, 0.0)), angle=openmc.stats.Isotropic(),
                                      energy=openmc.stats.Discrete([ENERGY], [1.0]), particle="photon")
    model.settings = openmc.Settings(run_mode="fixed source", batches=BATCHES, particles=particles // BATCHES,
                                     source=source, photon_transport=True, electron_treatment="ttb", seed=SEED,
                                     cutoff={"energy_photon": 1.0e4})
    edges = [0.0]
    for r in radii_cm():
        edges += [r * (1 - SHELL), r * (1 + SHELL)]
    mesh = openmc.SphericalMesh(r_grid=edges)
    energies, coefficients = openmc.data.dose_coefficients("photon", "AP")
    dose_filter = openmc.EnergyFunctionFilter(energies, coefficients)
    tallies = []
    # Secondary photons (annihilation, fluorescence, bremsstrahlung) start with no collision:
    # the uncollided tally also keeps to the source energy.
    uncollided = [openmc.CollisionFilter([0]), openmc.EnergyFilter([0.999 * ENERGY, 1.001 * ENERGY])]
    for name, extra in (("dose", []), ("uncollided dose", uncollided)):
        t = openmc.Tally(name=name)
        t.filters = [openmc.MeshFilter(mesh), dose_filter, *extra]
        t.scores = ["flux"]
        tallies.append(t)
    model.tallies = openmc.Tallies(tallies)
    start = time.perf_counter()
    statepoint = model.run(cwd=work, output=False, threads=1)
    seconds = time.perf_counter() - start
    out = {"openmc": openmc.__version__, "particles": particles, "seed": SEED, "seconds": round(seconds, 1),
           "air_radius_ft": AIR_RADIUS_FT, "shell_half_width": SHELL, "radii": {}}
    with openmc.StatePoint(statepoint) as sp:
        means = {name: (np.asarray(sp.get_tally(name=name).mean).ravel(),
                        np.asarray(sp.get_tally(name=name).std_dev).ravel()) for name in ("dose", "uncollided dose")}
    for i, (ft, r) in enumerate(zip(FEET, radii_cm())):
        volume = 4.0 / 3.0 * math.pi * ((r * (1 + SHELL)) ** 3 - (r * (1 - SHELL)) ** 3)
        entry = {}
        for name, key in (("dose", "dose_sv"), ("uncollided dose", "uncollided_dose_sv")):
            mean, std = means[name]
            entry[key] = float(mean[2 * i + 1]) / volume * 1e-12
            entry[key + "_std"] = float(std[2 * i + 1]) / volume * 1e-12
        out["radii"][str(ft)] = entry
    return out


def point_kernel():
    import corvane_core as cc

    air = cc.Material(MASS_FRACTIONS, DENSITY)
    source = cc.ExtendedSource.point((0, 0, 0), ENERGY)  # per source photon
    detectors = [(r, 0.0, 0.0) for r in radii_cm()]
    out = {}
    for name, model in (("none", None), ("air", cc.BuildupModel.ans643(medium="air")),
                        ("material", cc.BuildupModel.ans643(medium=air))):
        out[name] = cc.calculate_extended_dose([], source, detectors, geometry="AP", buildup=model, medium=air)
    return out


HEADER = """# 6.2 MeV point source in air: the point kernel against OpenMC

Monte Carlo: `air_point_source_openmc.json`, from
`python validation/air_point_source_openmc.py --monte-carlo OUT.json` under OpenMC {openmc}
({particles} photons, seed {seed}, {seconds} s on one thread). Air sphere of radius {air_ft} ft, void beyond; tally shells r +- {shell:g} %; photons followed down to 10 keV;
thick-target bremsstrahlung. Ar40 is a stand-in neutron file (H1.h5 renamed), which a photon-only
run never reads for transport.

Module: `calculate_extended_dose` of a point source, `medium=` the air, the ICRP 116 AP effective dose;
build-up `BuildupModel.ans643(medium="air")` (the tabulated air coefficients) or
`BuildupModel.ans643(medium=air)` (coefficients interpolated at the material's equivalent Z).
Doses in Sv per source photon; MC with its relative standard deviation; ratios with the one-sigma
spread from the Monte Carlo uncertainty. MC build-up: total dose over uncollided dose (photons of
the source energy that have not collided).
"""  # noqa: E501 (the text of the committed table, line for line)

FOOTER = """
The uncollided doses agree (the attenuation coefficients of the two libraries and the ICRP 116
coefficients at 6.2 MeV). The GP factors of air are exposure build-up factors, applied here to the
effective dose: the scattered photons, much softer than the source, weigh more in effective dose
than in exposure (AP effective dose over air kerma is about 1.4 at 100 keV and 0.89 at 6 MeV, from
the ICRP 116 coefficients and air's mass energy-absorption coefficients), so the effective-dose
build-up of the Monte Carlo runs 1.5 % (200 ft) to 8 % (5000 ft) above the GP exposure factor,
and the point kernel is that much low.
"""


def table(mc):
    pk = point_kernel()
    lines = ["| r (ft) | r (cm) | MC dose (Sv/photon) | MC build-up | GP build-up (air) "
             "| PK uncollided / MC uncollided | PK GP (air) / MC | PK GP (air equivalent Z) / MC |",
             "|---|---|---|---|---|---|---|---|"]
    for i, ft in enumerate(FEET):
        ref = mc["radii"][str(ft)]
        d, s = ref["dose_sv"], ref["dose_sv_std"]
        u, su = ref["uncollided_dose_sv"], ref["uncollided_dose_sv_std"]
        b_mc = d / u
        sb = b_mc * math.hypot(s / d, su / u)
        gp = pk["air"][i]

        def ratio(x, mean, sigma):
            return f"{x / mean:.4f} ± {x / mean * sigma / mean:.4f}"

        lines.append(f"| {ft} | {ft * CM_PER_FOOT:.0f} | {d:.4e} ± {100 * s / d:.2f}% | {b_mc:.3f} ± {sb:.3f} "
                     f"| {gp.dose / pk['none'][i].dose:.3f} | {ratio(pk['none'][i].dose, u, su)} "
                     f"| {ratio(gp.dose, d, s)} | {ratio(pk['material'][i].dose, d, s)} |")
    return "\n".join(lines)


def main():
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--monte-carlo":
        particles = int(sys.argv[3]) if len(sys.argv) == 4 else PARTICLES
        pathlib.Path(sys.argv[2]).write_text(json.dumps(monte_carlo(particles), indent=2) + "\n")
        return
    mc = json.loads(pathlib.Path(sys.argv[1]).read_text())
    text = table(mc)
    print(text)
    if len(sys.argv) == 3:
        head = HEADER.format(particles=mc["particles"], seed=mc["seed"], seconds=mc["seconds"], openmc=mc["openmc"],
                             air_ft=mc["air_radius_ft"], shell=100 * mc["shell_half_width"])
        pathlib.Path(sys.argv[2]).write_text(head + "\n" + text + "\n" + FOOTER)


if __name__ == "__main__":
    main()
