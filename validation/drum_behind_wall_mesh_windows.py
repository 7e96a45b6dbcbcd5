"""A Co-60 water drum behind a concrete wall: analog OpenMC against OpenMC with the module's
point-kernel CADIS windows on a 3-D mesh, and both against the point kernel.

    python validation/drum_behind_wall_mesh_windows.py [--analog N] [--windows N] [--deep N]  # OpenMC's Python

writes results/drum_behind_wall_mesh_windows.json and .md (about 2.5 minutes of CPU time).

Problem: water (H2O, 1 g/cm^3) filling a cylinder of radius 30 cm about the z axis from z = 0 to
90 cm, Co-60 spread uniformly in it (the module's ICRP 107 lines of Co-60, one photon per OpenMC
particle drawn by intensity); a NIST ordinary-concrete wall (2.3 g/cm^3) from x = 50 cm, 1 m
thick (and 40 cm, where analog OpenMC can still reach the detector); void elsewhere. The dose is
the track-length ICRP 116 AP dose (OpenMC's coefficient table) in a void sphere of radius 20 cm
centred at (200, 0, 45); the point kernel gives it at the centre. The world is the box around the
drum, the wall's thickness and the detector widened by 60 cm, vacuum outside. ENDF/B-VIII.0
photo-atomic data of /work/shared/data/openmc, thick-target bremsstrahlung; stand-in neutron
files for the nuclides without one (photon-only runs; corvane.write_cross_sections).

Analog at 1 m is out of reach in minutes: about one photon in 1e9 reaches the detector, so the
windows are checked against analog OpenMC at 40 cm (where one in 1e4 does) and against the point
kernel at both thicknesses.

Windows: corvane.plan_mesh_weight_windows on a 60 x 36 x 42 regular mesh over the world box
(6 x 5 x 6.4 cm voxels), the default energy bins, GP build-up, upper/lower ratio 5,
corvane.attach_mesh_weight_windows's settings (checks at collisions and surface crossings,
max_split 1000), the shields cut at every x edge of the mesh so that photons crossing them
uncollided meet windows (six times the figure of merit at 40 cm and 1 m, in trial runs), spheres
of 25 to 45 cm about the detector so that photons crossing the void toward it meet windows; no
source biasing (OpenMC 0.16 scales each history's windows to the
window it is born in). Figure of merit FOM = 1 / (R^2 T), R the relative standard deviation of the
dose, T the CPU time of the transport at one thread: the user + system time of the OpenMC process
less that of the same model run for 100 particles (reading the data, building the geometry and
the windows, about three seconds, which would otherwise weigh on the short windowed runs); the
FOM with the whole CPU time is given beside it. The machine is shared, so no wall-clock time.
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

import numpy as np  # noqa: E402

import corvane_core as cc  # noqa: E402

import corvane  # noqa: E402
from corvane._openmc import openmc_executable  # noqa: E402

DATA = Path("/work/shared/data/openmc")
RADIUS, HEIGHT = 30.0, 90.0
WALL = (50.0, 150.0)        # x from, x to (cm) of the 1 m wall; --wall changes the thickness
DETECTOR = (200.0, 0.0, 45.0)
DETECTOR_RADIUS = 20.0
# Spheres about the detector that cut the void in front of it (corvane.build_extended_model).
DETECTOR_SHELLS = (25.0, 30.0, 35.0, 40.0, 45.0)
MARGIN = 60.0
MESH_DIMENSION = (60, 36, 42)
NIST_CONCRETE = {"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                 "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}


def problem(thickness=100.0):
    water = cc.Material({"H2O": 1.0}, 1.0)
    concrete = cc.Material(NIST_CONCRETE, 2.3)
    lines = cc.decay_photon_lines({"Co60": 1.0})
    drum = cc.ExtendedSource.cylinder((0.0, 0.0, 0.0), (0.0, 0.0, HEIGHT), RADIUS, lines, material=water)
    wall = cc.Shield.slab(concrete, WALL[0], WALL[0] + thickness)
    return [wall], drum, [DETECTOR]


def point_kernel(shields, source, detectors):
    photons = sum(w for _, w in source.lines)
    out = {}
    for name, buildup in (("gp", "standard"), ("uncollided", None)):
        [d] = cc.calculate_extended_dose(shields, source, detectors, geometry="AP", buildup=buildup, order=16)
        out[name] = d.dose / photons
    return out


def child_cpu(call):
    """call() and the CPU time (user + system, s) of the child processes it ran."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = call()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return result, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def run(extended, work, particles, seed):
    """One OpenMC run at one thread. Its CPU time less that of the same model run for 100
    particles (reading the data, building the geometry and the windows: a few seconds) is the
    transport's CPU time, `transport_cpu_s`, the T of the figure of merit."""
    openmc = corvane.require_openmc()
    model = extended.model
    settings = model.settings
    settings.seed = seed
    settings.electron_treatment = "ttb"
    work.mkdir(parents=True, exist_ok=True)

    def go(batches, per_batch):
        settings.batches, settings.particles = batches, per_batch
        return model.run(cwd=work, output=False, threads=1, openmc_exec=openmc_executable())

    _, setup_cpu = child_cpu(lambda: go(1, 100))
    start = time.perf_counter()
    statepoint, cpu = child_cpu(lambda: go(20, particles // 20))
    wall = time.perf_counter() - start
    with openmc.StatePoint(statepoint) as sp:
        [(dose, std)] = extended.doses(sp)
        transport = corvane.transport_time(sp.runtime)
    r = std / dose if dose > 0 else math.inf
    transport_cpu = max(cpu - setup_cpu, 1e-9)
    return {"particles": particles, "seed": seed, "dose_sv": dose, "dose_sv_std": std, "relative_error": r,
            "cpu_s": cpu, "setup_cpu_s": setup_cpu, "transport_cpu_s": transport_cpu, "wall_s": wall,
            "transport_timer_s": transport,
            "fom_cpu": 1.0 / (r * r * transport_cpu) if r > 0 else math.inf,
            "fom_cpu_with_setup": 1.0 / (r * r * cpu) if r > 0 else math.inf}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--analog", type=int, default=2_000_000, help="analog particles, 40 cm wall")
    parser.add_argument("--windows", type=int, default=1_000_000, help="particles with windows, 40 cm wall")
    parser.add_argument("--deep", type=int, default=2_000_000, help="particles with windows, 1 m wall")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--out", type=Path, default=HERE / "results" / "drum_behind_wall_mesh_windows")
    args = parser.parse_args()
    openmc = corvane.require_openmc()

    work = Path(tempfile.mkdtemp(prefix="corvane-drum-"))
    cases = [("40 cm analog", 40.0, False, args.analog), ("40 cm windows", 40.0, True, args.windows),
             ("1 m windows", 100.0, True, args.deep)]
    runs, pk = {}, {}
    for name, thickness, windows, particles in cases:
        shields, source, detectors = problem(thickness)
        key = f"{thickness:g} cm"
        if key not in pk:
            pk[key] = point_kernel(shields, source, detectors)
        extended = corvane.build_extended_model(shields, source, detectors, geometry="AP",
                                                detector_radius=DETECTOR_RADIUS, margin=MARGIN,
                                                detector_shells=DETECTOR_SHELLS)
        nuclides = sorted({n for m in extended.model.materials for n in m.get_nuclides()})
        elements = sorted({openmc.data.ATOMIC_SYMBOL[openmc.data.zam(n)[0]] for n in nuclides})
        library = corvane.write_cross_sections(nuclides, elements, DATA, work / "cross_sections.xml",
                                               transport_neutrons=False)
        openmc.config["cross_sections"] = str(work / "cross_sections.xml")
        plan_info = None
        if windows:
            low, high = extended.bounds
            # The shields cut at every x edge of the mesh (6 cm, about one mean free path in the
            # concrete): an uncollided photon meets a window at each plane.
            x_edges = np.linspace(low[0], high[0], MESH_DIMENSION[0] + 1)[1:-1]
            extended = corvane.build_extended_model(shields, source, detectors, geometry="AP",
                                                    detector_radius=DETECTOR_RADIUS, margin=MARGIN,
                                                    detector_shells=DETECTOR_SHELLS, slices=("x", x_edges))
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
        print(f"{name}: {particles} particles ...", flush=True)
        runs[name] = run(extended, work / name.replace(" ", "-"), particles, args.seed)
        runs[name]["wall_cm"] = thickness
        if plan_info:
            runs[name]["plan"] = plan_info
        runs[name]["stand_ins"] = library["stand_ins"]
        print(json.dumps({k: v for k, v in runs[name].items() if k != "plan"}), flush=True)

    analog, windows, deep = runs["40 cm analog"], runs["40 cm windows"], runs["1 m windows"]
    difference = windows["dose_sv"] - analog["dose_sv"]
    sigma = math.hypot(windows["dose_sv_std"], analog["dose_sv_std"])
    # Analog at 1 m is out of reach (a photon in 1e9 would reach the detector): its FOM is
    # estimated from the one at 40 cm by the rare-event rule R^2 T ~ 1 / (rate x p), p the
    # chance a photon reaches the detector, proportional to the dose.
    analog_deep_fom = {k: analog[k] * deep["dose_sv"] / analog["dose_sv"] for k in ("fom_cpu", "fom_cpu_with_setup")}
    summary = {
        "command": " ".join(["python", "validation/drum_behind_wall_mesh_windows.py"] + sys.argv[1:]),
        "openmc_version": str(openmc.__version__),
        "point_kernel_dose_per_photon_sv": pk,
        "runs": runs,
        "difference_in_sigma_40cm": difference / sigma,
        "fom_gain_40cm_cpu": windows["fom_cpu"] / analog["fom_cpu"],
        "fom_gain_40cm_cpu_with_setup": windows["fom_cpu_with_setup"] / analog["fom_cpu_with_setup"],
        "analog_fom_1m_estimated": analog_deep_fom,
        "fom_gain_1m_estimated_cpu": deep["fom_cpu"] / analog_deep_fom["fom_cpu"],
        "fom_gain_1m_estimated_cpu_with_setup": deep["fom_cpu_with_setup"] / analog_deep_fom["fom_cpu_with_setup"],
    }
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.with_suffix(".json").write_text(json.dumps(summary, indent=2))
    rows = []
    for case, r in runs.items():
        p = pk[f"{r['wall_cm']:g} cm"]
        rows.append(f"| {case} | {r['particles']:,} | {r['dose_sv']:.4e} | {100 * r['relative_error']:.1f} % | "
                    f"{r['transport_cpu_s']:.1f} | {r['cpu_s']:.1f} | {r['fom_cpu']:.3g} | "
                    f"{r['fom_cpu_with_setup']:.3g} | "
                    f"{p['gp'] / r['dose_sv']:.2f} |")
    text = "\n".join([
        "# Co-60 water drum behind a concrete wall: mesh weight windows from the point kernel",
        "",
        f"Command: `{summary['command']}` (OpenMC {summary['openmc_version']}, one thread).",
        "Dose: ICRP 116 AP effective dose per source photon in a 20 cm void sphere centred at (200, 0, 45) cm;",
        "wall from x = 50 cm, 40 cm or 1 m thick. PK: calculate_extended_dose at the sphere's centre (GP build-up).",
        "FOM = 1 / (R^2 T), T the CPU time of the transport (OpenMC's CPU time less that of a 100-particle run).",
        "",
        "| run | particles | dose (Sv/photon) | R | transport CPU (s) | all CPU (s) | FOM | FOM (all CPU) | PK/MC |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
        *rows,
        "",
        f"40 cm: windows vs analog {summary['difference_in_sigma_40cm']:+.2f} sigma; FOM gain "
        f"{summary['fom_gain_40cm_cpu']:.1f} (transport CPU), {summary['fom_gain_40cm_cpu_with_setup']:.1f} (all CPU).",
        f"1 m: analog FOM estimated from the 40 cm run scaled by the dose ratio, "
        f"{analog_deep_fom['fom_cpu']:.3g} (transport CPU), {analog_deep_fom['fom_cpu_with_setup']:.3g} (all CPU); "
        f"estimated gain {summary['fom_gain_1m_estimated_cpu']:.3g} (transport CPU), "
        f"{summary['fom_gain_1m_estimated_cpu_with_setup']:.3g} (all CPU).",
        f"Plans: {deep['plan']['dimension']} mesh, {len(deep['plan']['energy_bounds_ev']) - 1} energy bins, "
        f"{deep['plan']['plan_cpu_s']:.2f} s CPU (1 m).",
        "",
    ])
    args.out.with_suffix(".md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
