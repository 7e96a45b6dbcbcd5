"""A self-shielded water cylinder volume source: the extended-source point kernel against OpenMC.

    python validation/water_cylinder_source_openmc.py --monte-carlo OUT.json   # OpenMC's Python (>= 3.12)
    python validation/water_cylinder_source_openmc.py OUT.json                 # corvane_core's Python

validation/water_cylinder_source_openmc.json holds the recorded OpenMC run (seed 18).

Problem: water (H2O, 1 g/cm^3) filling a cylinder of radius R about the z axis from z = 0 to 60 cm,
with a uniform isotropic source of 0.662 MeV photons; void outside. Detector: a void sphere of
radius 5 cm at (R + 40, 0, 30), its track-length ICRP 116 AP dose (OpenMC's coefficient table)
standing for the point value at its centre. OpenMC 0.16, ENDF/B-VIII.0 photo-atomic data of
/work/shared/data/openmc, thick-target bremsstrahlung, no variance reduction.

The point kernel integrates the cylinder with `calculate_extended_dose` (default order 16): each
ray's path through the water sets its optical thickness and its GP exposure build-up for water
(ANSI/ANS-6.4.3). Nothing is fitted.

Recorded (2e6 and 4e6 photons):
     R (cm)   MC dose (Sv/photon)   PK uncollided/MC   PK GP/MC   PK single scatter/MC
       10.0   7.599e-17 +- 1.7 %          0.652          1.086          1.029
       30.0   2.783e-17 +- 1.7 %          0.525          1.169          1.127
Single scatter: `scatter="single"` at order 8, the GP factor on the second leg from each first collision.
"""
import json
import math
import pathlib
import sys
import tempfile

RADII = [10.0, 30.0]
PARTICLES = {10.0: 2_000_000, 30.0: 4_000_000}
ENERGY = 0.662e6
HEIGHT = 60.0
DETECTOR_RADIUS = 5.0
DATA = pathlib.Path("/work/shared/data/openmc")


def detector(radius):
    return (radius + 40.0, 0.0, 30.0)


def monte_carlo(radius):
    import openmc
    import openmc.data

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-water-cylinder-"))
    library = openmc.data.DataLibrary()
    for f in ("photon/H.h5", "photon/O.h5", "neutron/H1.h5", "neutron/O16.h5"):
        library.register_file(DATA / f)
    library.export_to_xml(work / "cross_sections.xml")
    openmc.config["cross_sections"] = str(work / "cross_sections.xml")

    water = openmc.Material()
    water.add_nuclide("H1", 2.0)
    water.add_nuclide("O16", 1.0)
    water.set_density("g/cm3", 1.0)
    side, bottom, top = openmc.ZCylinder(r=radius), openmc.ZPlane(0.0), openmc.ZPlane(HEIGHT)
    x, y, z = detector(radius)
    det = openmc.Sphere(x0=x, y0=y, z0=z, r=DETECTOR_RADIUS)
    outer = openmc.Sphere(z0=30.0, r=400.0, boundary_type="vacuum")
    tank = -side & +bottom & -top
    cells = [openmc.Cell(fill=water, region=tank), openmc.Cell(region=-det), openmc.Cell(region=-outer & ~tank & +det)]
    model = openmc.Model(geometry=openmc.Geometry(cells), materials=openmc.Materials([water]))
    source = openmc.IndependentSource(
        space=openmc.stats.CylindricalIndependent(r=openmc.stats.PowerLaw(0.0, radius, 1.0),
                                                  phi=openmc.stats.Uniform(0.0, 2 * math.pi),
                                                  z=openmc.stats.Uniform(0.0, HEIGHT)),
        angle=openmc.stats.Isotropic(), energy=openmc.stats.Discrete([ENERGY], [1.0]), particle="photon")
    model.settings = openmc.Settings(run_mode="fixed source", batches=20, particles=PARTICLES[radius] // 20,
                                     source=source, photon_transport=True, electron_treatment="ttb", seed=18)
    energies, coefficients = openmc.data.dose_coefficients("photon", "AP")
    dose = openmc.Tally(name="dose")
    dose.filters = [openmc.CellFilter([cells[1]]), openmc.EnergyFunctionFilter(energies, coefficients)]
    dose.scores = ["flux"]
    model.tallies = openmc.Tallies([dose])
    statepoint = model.run(cwd=work, output=False, threads=1)
    volume = 4.0 / 3.0 * math.pi * DETECTOR_RADIUS**3
    with openmc.StatePoint(statepoint) as sp:
        t = sp.get_tally(name="dose")
        return {"dose_sv": float(t.mean.ravel()[0]) / volume * 1e-12,
                "dose_sv_std": float(t.std_dev.ravel()[0]) / volume * 1e-12}


def point_kernel(radius):
    import corvane_core as cc

    water = cc.Material({"H2O": 1.0}, 1.0)
    tank = cc.Shield.cylinder(water, (0, 0, 0), (0, 0, HEIGHT), radius)
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, HEIGHT), radius, ENERGY)  # per source photon
    out = {}
    for name, model in (("none", None), ("ans643", cc.BuildupModel.ans643())):
        [r] = cc.calculate_extended_dose([tank], source, [detector(radius)], geometry="AP", buildup=model)
        out[name] = r
    # Single scattering costs about 10^4 second legs per source point: order 8 (512 points; order
    # 6 gives the same to 1.5 %).
    [out["single"]] = cc.calculate_extended_dose([tank], source, [detector(radius)], geometry="AP",
                                                 buildup=cc.BuildupModel.ans643(), order=8, scatter="single")
    return out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--monte-carlo":
        results = {str(r): monte_carlo(r) for r in RADII}
        pathlib.Path(sys.argv[2]).write_text(json.dumps(results, indent=2))
        return
    mc = json.loads(pathlib.Path(sys.argv[1]).read_text())
    print(f"{'R (cm)':>6} {'MC dose (Sv/photon)':>22} {'PK uncollided/MC':>17} {'PK GP/MC':>9} "
          f"{'PK single scatter/MC':>21}")
    for radius in RADII:
        ref = mc[str(radius)]
        pk = point_kernel(radius)
        print(f"{radius:6.1f} {ref['dose_sv']:12.4e} +- {100 * ref['dose_sv_std'] / ref['dose_sv']:4.1f}% "
              f"{pk['none'].dose / ref['dose_sv']:17.3f} {pk['ans643'].dose / ref['dose_sv']:9.3f} "
              f"{pk['single'].dose / ref['dose_sv']:21.3f}")


if __name__ == "__main__":
    main()
