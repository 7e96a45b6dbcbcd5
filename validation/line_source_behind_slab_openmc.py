"""A line source behind an iron slab: the extended-source point kernel against OpenMC.

    python validation/line_source_behind_slab_openmc.py --monte-carlo OUT.json   # OpenMC's Python (>= 3.12)
    python validation/line_source_behind_slab_openmc.py OUT.json                 # corvane_core's Python

validation/line_source_behind_slab_openmc.json holds the recorded OpenMC run (seed 18).

Problem: an isotropic 1.25 MeV photon line source along y from -100 to 100 cm at x = 0; an iron
slab (7.874 g/cm^3) between x = 20 and x = 20 + t; void elsewhere. Detector: a void sphere of
radius 5 cm at (60, 0, 0), whose track-length flux and ICRP 116 AP dose (OpenMC's own coefficient
table) stand for the point values at its centre (the 1/R^2 curvature over 5 cm at 60 cm changes
the average by less than 1 %). OpenMC 0.16 with the ENDF/B-VIII.0 photo-atomic data of
/work/shared/data/openmc, thick-target bremsstrahlung, no variance reduction.

The point kernel integrates the line with `calculate_extended_dose` (order 32) and the GP
exposure build-up of ANSI/ANS-6.4.3 for iron along each oblique path. Nothing is fitted: the
comparison shows how a point kernel with an infinite-medium exposure build-up factor fares for a
finite slab (a slab has no backscatter from behind the detector side, so B_inf overestimates).

Recorded (4e6 and 1e7 photons):
     t (cm)   MC dose (Sv/photon)   PK uncollided/MC   PK GP/MC   PK single scatter/MC
        5.0   1.629e-17 +- 2.4 %          0.367          1.167          1.075
       10.0   2.731e-18 +- 4.3 %          0.209          1.218          1.173
Single scatter: `scatter="single"`, the GP factor on the second leg from each first collision.
"""
import json
import math
import pathlib
import sys
import tempfile

THICKNESSES = [5.0, 10.0]
PARTICLES = {5.0: 4_000_000, 10.0: 10_000_000}  # about 20 s per million on one core
ENERGY = 1.25e6
DETECTOR = (60.0, 0.0, 0.0)
DETECTOR_RADIUS = 5.0
DATA = pathlib.Path("/work/shared/data/openmc")


def monte_carlo(thickness):
    import openmc
    import openmc.data

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-line-slab-"))
    library = openmc.data.DataLibrary()
    library.register_file(DATA / "photon" / "Fe.h5")
    for a in (54, 56, 57, 58):
        library.register_file(DATA / "neutron" / f"Fe{a}.h5")
    library.export_to_xml(work / "cross_sections.xml")
    openmc.config["cross_sections"] = str(work / "cross_sections.xml")

    iron = openmc.Material()
    iron.add_element("Fe", 1.0)
    iron.set_density("g/cm3", 7.874)
    x0, x1 = openmc.XPlane(20.0), openmc.XPlane(20.0 + thickness)
    det = openmc.Sphere(x0=DETECTOR[0], r=DETECTOR_RADIUS)
    outer = openmc.Sphere(r=400.0, boundary_type="vacuum")
    cells = [openmc.Cell(fill=iron, region=+x0 & -x1 & -outer), openmc.Cell(region=-det),
             openmc.Cell(region=-outer & ~(+x0 & -x1) & +det)]
    model = openmc.Model(geometry=openmc.Geometry(cells), materials=openmc.Materials([iron]))
    source = openmc.IndependentSource(
        space=openmc.stats.CartesianIndependent(openmc.stats.Discrete([0.0], [1.0]),
                                                openmc.stats.Uniform(-100.0, 100.0),
                                                openmc.stats.Discrete([0.0], [1.0])),
        angle=openmc.stats.Isotropic(), energy=openmc.stats.Discrete([ENERGY], [1.0]), particle="photon")
    model.settings = openmc.Settings(run_mode="fixed source", batches=20, particles=PARTICLES[thickness] // 20,
                                     source=source, photon_transport=True, electron_treatment="ttb", seed=18)
    energies, coefficients = openmc.data.dose_coefficients("photon", "AP")
    flux = openmc.Tally(name="flux")
    flux.filters = [openmc.CellFilter([cells[1]])]
    flux.scores = ["flux"]
    dose = openmc.Tally(name="dose")
    dose.filters = [openmc.CellFilter([cells[1]]), openmc.EnergyFunctionFilter(energies, coefficients)]
    dose.scores = ["flux"]
    model.tallies = openmc.Tallies([flux, dose])
    statepoint = model.run(cwd=work, output=False, threads=1)
    volume = 4.0 / 3.0 * math.pi * DETECTOR_RADIUS**3
    out = {}
    with openmc.StatePoint(statepoint) as sp:
        for name, scale in (("flux", 1.0), ("dose_sv", 1e-12)):
            t = sp.get_tally(name="flux" if name == "flux" else "dose")
            out[name] = float(t.mean.ravel()[0]) / volume * scale
            out[name + "_std"] = float(t.std_dev.ravel()[0]) / volume * scale
    return out


def point_kernel(thickness):
    import corvane_core as cc

    iron = cc.Material({"Fe": 1.0}, 7.874)
    source = cc.ExtendedSource.line((0, -100, 0), (0, 100, 0), ENERGY)  # per source photon
    shields = [cc.Shield.slab(iron, 20.0, 20.0 + thickness)]
    out = {}
    for name, model in (("none", None), ("ans643", cc.BuildupModel.ans643())):
        [r] = cc.calculate_extended_dose(shields, source, [DETECTOR], geometry="AP", buildup=model, order=32)
        out[name] = r
    [out["single"]] = cc.calculate_extended_dose(shields, source, [DETECTOR], geometry="AP",
                                                 buildup=cc.BuildupModel.ans643(), order=32, scatter="single")
    return out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--monte-carlo":
        results = {str(t): monte_carlo(t) for t in THICKNESSES}
        pathlib.Path(sys.argv[2]).write_text(json.dumps(results, indent=2))
        return
    mc = json.loads(pathlib.Path(sys.argv[1]).read_text())
    print(f"{'t (cm)':>6} {'MC dose (Sv/photon)':>22} {'PK uncollided/MC':>17} {'PK GP/MC':>9} "
          f"{'PK single scatter/MC':>21}")
    for t in THICKNESSES:
        ref = mc[str(t)]
        pk = point_kernel(t)
        print(f"{t:6.1f} {ref['dose_sv']:12.4e} +- {100 * ref['dose_sv_std'] / ref['dose_sv']:4.1f}% "
              f"{pk['none'].dose / ref['dose_sv']:17.3f} {pk['ans643'].dose / ref['dose_sv']:9.3f} "
              f"{pk['single'].dose / ref['dose_sv']:21.3f}")


if __name__ == "__main__":
    main()
