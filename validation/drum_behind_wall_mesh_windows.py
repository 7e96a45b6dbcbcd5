"""A Co-60 water drum behind a 1 m concrete wall: analog OpenMC against OpenMC with the module's
point-kernel CADIS windows on a 3-D mesh, and both against the point kernel.

    python validation/drum_behind_wall_mesh_windows.py [--analog N] [--windows N]   # OpenMC's Python (>= 3.12)

writes results/drum_behind_wall_mesh_windows.json and .md.

Problem: water (H2O, 1 g/cm^3) filling a cylinder of radius 30 cm about the z axis from z = 0 to
90 cm, Co-60 distributed uniformly in it (the module's ICRP 107 lines of Co-60, one photon per
OpenMC particle drawn by intensity); a NIST ordinary-concrete wall (2.3 g/cm^3) from x = 50 to
150 cm; void elsewhere; the detector at (200, 0, 45), 50 cm behind the wall, a void sphere of
radius 10 cm scoring the track-length ICRP 116 AP dose (OpenMC's coefficient table). The world is
the box around the drum, the wall's thickness and the detector widened by 60 cm, vacuum outside
(the wall ends 90 cm either side of the drum's axis). ENDF/B-VIII.0 photo-atomic data of
/work/shared/data/openmc, thick-target bremsstrahlung; stand-in neutron files for the nuclides
without one (photon-only runs; corvane.write_cross_sections).

Windows: corvane.plan_mesh_weight_windows on a 60 x 36 x 42 regular mesh over the world box
(5 cm voxels), the default energy bins, GP build-up, upper/lower ratio 5; checked at collisions
and surface crossings; no source biasing (OpenMC 0.16 scales each history's windows to the
window it is born in). Figure of merit FOM = 1 / (R^2 T), R the relative standard deviation of
the dose, T the CPU time of the OpenMC process at one thread (user + system, from the process
accounting of the child; it includes reading the data, a few seconds); OpenMC's own transport
timer (wall clock, machine shared) is recorded beside it.
"""
import argparse
import json
import math
import resource
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import corvane_core as cc  # noqa: E402

import corvane  # noqa: E402

DATA = Path("/work/shared/data/openmc")
RADIUS, HEIGHT = 30.0, 90.0
WALL = (50.0, 150.0)
DETECTOR = (200.0, 0.0, 45.0)
DETECTOR_RADIUS = 10.0
MARGIN = 60.0
MESH_DIMENSION = (60, 36, 42)
NIST_CONCRETE = {"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                 "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}


def problem():
    water = cc.Material({"H2O": 1.0}, 1.0)
    concrete = cc.Material(NIST_CONCRETE, 2.3)
    lines = cc.decay_photon_lines({"Co60": 1.0})
    drum = cc.ExtendedSource.cylinder((0.0, 0.0, 0.0), (0.0, 0.0, HEIGHT), RADIUS, lines, material=water)
    wall = cc.Shield.slab(concrete, *WALL)
    return [wall], drum, [DETECTOR]


def point_kernel(shields, source, detectors):
    photons = sum(w for _, w in source.lines)
    out = {}
    for name, buildup in (("gp", "standard"), ("uncollided", None)):
        [d] = cc.calculate_extended_dose(shields, source, detectors, geometry="AP", buildup=buildup, order=16)
        out[name] = d.dose / photons
    return out


def run(extended, work, particles, seed, windows=None):
    openmc = corvane.require_openmc()
    model = extended.model
    settings = model.settings
    settings.batches = 20
    settings.particles = particles // 20
    settings.seed = seed
    settings.electron_treatment = "ttb"
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    statepoint = model.run(cwd=work, output=False, threads=1)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    with openmc.StatePoint(statepoint) as sp:
        [(dose, std)] = extended.doses(sp)
        transport = corvane.transport_time(sp.runtime)
    r = std / dose if dose > 0 else math.inf
    return {"particles": particles, "seed": seed, "dose_sv": dose, "dose_sv_std": std, "relative_error": r,
            "cpu_s": cpu, "wall_s": wall, "transport_s": transport,
            "fom_cpu": 1.0 / (r * r * cpu) if r > 0 else math.inf,
            "fom_transport": 1.0 / (r * r * transport) if r > 0 else math.inf}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--analog", type=int, default=400_000, help="analog particles")
    parser.add_argument("--windows", type=int, default=40_000, help="particles with the mesh windows")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--out", type=Path, default=HERE / "results" / "drum_behind_wall_mesh_windows")
    args = parser.parse_args()
    openmc = corvane.require_openmc()

    shields, source, detectors = problem()
    pk = point_kernel(shields, source, detectors)
    work = Path(tempfile.mkdtemp(prefix="corvane-drum-"))
    runs = {}
    for case in ("analog", "windows"):
        extended = corvane.build_extended_model(shields, source, detectors, geometry="AP",
                                                detector_radius=DETECTOR_RADIUS, margin=MARGIN)
        nuclides = sorted({n for m in extended.model.materials for n in m.get_nuclides()})
        elements = sorted({openmc.data.ATOMIC_SYMBOL[openmc.data.zam(n)[0]] for n in nuclides})
        library = corvane.write_cross_sections(nuclides, elements, DATA, work / "cross_sections.xml",
                                               transport_neutrons=False)
        openmc.config["cross_sections"] = str(work / "cross_sections.xml")
        plan_info = None
        if case == "windows":
            low, high = extended.bounds
            mesh = openmc.RegularMesh()
            mesh.lower_left, mesh.upper_right, mesh.dimension = low, high, MESH_DIMENSION
            cpu = time.process_time()
            plan = corvane.plan_mesh_weight_windows(shields, source, detectors, mesh, geometry="AP")
            plan_cpu = time.process_time() - cpu
            corvane.attach_mesh_weight_windows(extended, plan, mesh)
            bounds = plan["lower_bounds"]
            plan_info = {"plan_cpu_s": plan_cpu, "dimension": list(plan["dimension"]),
                         "energy_bounds_ev": list(plan["energy_bounds"]),
                         "detector_dose_per_photon_sv": plan["detector_doses"][0],
                         "lowest_bound": min(bounds), "highest_bound": max(bounds)}
        particles = args.analog if case == "analog" else args.windows
        print(f"{case}: {particles} particles ...", flush=True)
        runs[case] = run(extended, work / case, particles, args.seed, windows=plan_info)
        if plan_info:
            runs[case]["plan"] = plan_info
        runs[case]["stand_ins"] = library["stand_ins"]
        print(json.dumps(runs[case], indent=1), flush=True)

    analog, windows = runs["analog"], runs["windows"]
    difference = windows["dose_sv"] - analog["dose_sv"]
    sigma = math.hypot(windows["dose_sv_std"], analog["dose_sv_std"])
    summary = {
        "command": " ".join(["python", "validation/drum_behind_wall_mesh_windows.py"] + sys.argv[1:]),
        "openmc_version": str(openmc.__version__),
        "point_kernel_dose_per_photon_sv": pk,
        "runs": runs,
        "difference_in_sigma": difference / sigma,
        "fom_gain_cpu": windows["fom_cpu"] / analog["fom_cpu"],
        "fom_gain_transport": windows["fom_transport"] / analog["fom_transport"],
        "pk_gp_over_windows": pk["gp"] / windows["dose_sv"],
    }
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.with_suffix(".json").write_text(json.dumps(summary, indent=2))
    rows = [f"| {case} | {r['particles']:,} | {r['dose_sv']:.4e} | {100 * r['relative_error']:.1f} % | "
            f"{r['cpu_s']:.1f} | {r['transport_s']:.1f} | {r['fom_cpu']:.3g} | {r['fom_transport']:.3g} |"
            for case, r in runs.items()]
    text = "\n".join([
        "# Co-60 water drum behind 1 m of concrete: mesh weight windows from the point kernel",
        "",
        f"Command: `{summary['command']}` (OpenMC {summary['openmc_version']}, one thread).",
        "Dose: ICRP 116 AP effective dose per source photon at (200, 0, 45) cm, a 10 cm void sphere.",
        "",
        "| run | particles | dose (Sv/photon) | R | CPU (s) | transport (s) | FOM (CPU) | FOM (transport) |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
        *rows,
        "",
        f"Windows vs analog: {summary['difference_in_sigma']:+.2f} sigma; "
        f"FOM gain {summary['fom_gain_cpu']:.0f} (CPU time), {summary['fom_gain_transport']:.0f} (transport timer).",
        f"Plan: {windows['plan']['dimension']} mesh, {len(windows['plan']['energy_bounds_ev']) - 1} energy bins, "
        f"{windows['plan']['plan_cpu_s']:.2f} s CPU.",
        "",
        f"Point kernel (calculate_extended_dose, order 16): GP build-up {pk['gp']:.4e} Sv/photon "
        f"({summary['pk_gp_over_windows']:.2f} x the windowed Monte Carlo), uncollided {pk['uncollided']:.4e}.",
        "",
    ])
    args.out.with_suffix(".md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
