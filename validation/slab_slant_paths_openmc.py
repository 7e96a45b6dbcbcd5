"""A point source in front of a slab, detectors behind it 0 to 75 degrees off the normal: the
point kernel's photon build-up along slant paths through a finite slab, against OpenMC.

    python validation/slab_slant_paths_openmc.py --monte-carlo OUT.json [--scale S]   # OpenMC's Python (>= 3.12)
    python validation/slab_slant_paths_openmc.py OUT.json       # corvane_core's Python: writes
                                                                # results/slab_slant_paths_openmc.{md,json}

validation/slab_slant_paths_openmc.json holds the recorded OpenMC runs (seeds 31 to 38, one per case).

Problem: an isotropic point source at the origin (Cs-137: 0.6617 MeV; Co-60: 1.1732 and 1.3325
MeV, equal shares per photon); a slab of NIST ordinary concrete (2.3 g/cm^3, without its 1 %
potassium, which has no neutron file here; the module gets the same composition) or iron
(7.874 g/cm^3) between x = 20 and x = 20 + t, laterally 500 cm in radius; void elsewhere.
Detectors on the plane x = 20 + t + 30 at 0, 30, 45, 60 and 75 degrees off the slab's normal
through the source. By the symmetry about the x axis each detector is a ring about that axis:
a void torus of square section, side 0.12 R (R the distance from the source; on the axis a
cylinder 0.12 R long and 0.12 R in radius), whose track-length ICRP 116 AP dose (OpenMC's coefficients, log-log as the
module interpolates them) is the ring's mean. The point kernel is averaged over the same section
(4 x 4 Gauss-Legendre points in x and r, weighted by r), so the ring's size biases nothing.
Photons leave the source into the half space towards the slab only and the tallies are halved:
a photon going the other way meets nothing and never comes back, so this is the isotropic
source exactly. "Uncollided": no collision and the energy of a source line (fluorescence
photons start with no collision too).

OpenMC 0.16 with the ENDF/B-VIII.0 photo-atomic data of /work/shared/data/openmc, thick-target
bremsstrahlung, no variance reduction. Photon-only runs: every element is carried by one of its
nuclides that has a neutron file here (a stand-in for none is needed); photon transport reads
the element files only, so this changes nothing.

The point kernel takes the dose along the straight ray with `calculate_extended_dose`: the
uncollided dose (buildup=None) and the standard GP build-up (BuildupModel.ans643, Broder rule)
at the slant path's depth; beside them, three ways of taking the build-up of a finite slab that
the literature offers, computed here from the module's numbers (point_kernel, compare): the GP
factor at the slab's normal depth; that depth's scattered dose shared out over the angle as
photons leave a scattering half-space; and the slant factor times the slab's own
normal-incidence ratio MC/PK (the most any finite-slab correction that does not depend on the
angle could give). Nothing is fitted to these runs.

Recorded (1e6 photons at t = 10 and 3.5 cm, 2e6 at 20 and 7 cm; PK/MC of the standard build-up):
up to 45 degrees 1.12 to 1.42 (conservative, as the infinite medium's backscatter counts);
at 60 degrees 0.65 to 1.51; at 75 degrees 0.011 to 1.09: at grazing angles the photons that
reach the detector crossed the slab nearly along its normal and scattered near its exit face,
a path far shorter than the ray's, which no factor on the ray's own depth sees.
The single-scatter dose (`scatter="single"`: first Compton collisions over the slab, the GP
factor on the leg from each to the detector): 1.03-1.35 at 0 to 60 degrees, 0.44-1.29 at 75
(0.44-0.75 behind the thicker slabs, about 4 mean free paths).
"""
import json
import math
import os
import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
DATA = pathlib.Path("/work/shared/data/openmc")
ANGLES = [0.0, 30.0, 45.0, 60.0, 75.0]
FRONT = 20.0  # source to the slab's front face, cm
GAP = 30.0  # slab's back face to the detector plane, cm
SECTION = 0.12  # side of a ring's square section over its distance from the source
SLAB_RADIUS = 500.0
SOURCES = {"Cs-137": [(0.6617e6, 1.0)], "Co-60": [(1.1732e6, 0.5), (1.3325e6, 0.5)]}
# (material, source, thickness cm, million photons): about 2 and 4 mean free paths at 0.662 MeV.
CASES = [("concrete", "Cs-137", 10.0, 1), ("concrete", "Cs-137", 20.0, 2),
         ("iron", "Cs-137", 3.5, 1), ("iron", "Cs-137", 7.0, 2),
         ("concrete", "Co-60", 10.0, 1), ("concrete", "Co-60", 20.0, 2),
         ("iron", "Co-60", 3.5, 1), ("iron", "Co-60", 7.0, 2)]
NIST_CONCRETE_NO_K = {"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                      "Al": 0.019953, "Si": 0.304627, "Ca": 0.042951, "Fe": 0.006435}
# The nuclide that carries each element in OpenMC (one with a neutron file in DATA).
CARRIER = {"H": "H1", "C": "C12", "O": "O16", "Na": "Na23", "Mg": "Mg24", "Al": "Al27", "Si": "Si28",
           "Ca": "Ca40", "Fe": "Fe56"}
AVOGADRO_PER_BARN_CM = 0.602214076  # 1e24 / mol x 1e-24 cm^2 / b


def case_key(material, source, thickness):
    return f"{material} {source} {thickness:g} cm"


def ring(thickness, angle_deg):
    """(x centre, r low, r high, half length in x) of the detector ring at an angle, cm: a square
    section of side SECTION x R about the ring's centre; on the axis a cylinder of that length
    and radius."""
    x = FRONT + thickness + GAP
    r = x * math.tan(math.radians(angle_deg))
    half = 0.5 * SECTION * math.hypot(x, r)
    return x, max(r - half, 0.0), r + half if r > 0.0 else 2.0 * half, half


def mass_fractions(material):
    return NIST_CONCRETE_NO_K if material == "concrete" else {"Fe": 1.0}


def density(material):
    return 2.3 if material == "concrete" else 7.874


def monte_carlo(material, source_name, thickness, million, seed):
    import openmc
    import openmc.data

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-slant-"))
    fractions = mass_fractions(material)
    library = openmc.data.DataLibrary()
    for element in fractions:
        library.register_file(DATA / "photon" / f"{element}.h5")
        library.register_file(DATA / "neutron" / f"{CARRIER[element]}.h5")
    library.export_to_xml(work / "cross_sections.xml")
    openmc.config["cross_sections"] = str(work / "cross_sections.xml")

    shield = openmc.Material()
    for element, w in fractions.items():
        atoms = density(material) * w * AVOGADRO_PER_BARN_CM / openmc.data.atomic_weight(element)
        shield.add_nuclide(CARRIER[element], atoms)
    shield.set_density("sum")
    x0, x1 = openmc.XPlane(FRONT), openmc.XPlane(FRONT + thickness)
    lateral = openmc.XCylinder(r=SLAB_RADIUS)
    outer = openmc.Sphere(r=1000.0, boundary_type="vacuum")
    slab = +x0 & -x1 & -lateral
    rings = []
    for angle in ANGLES:
        x, r_low, r_high, half = ring(thickness, angle)
        region = +openmc.XPlane(x - half) & -openmc.XPlane(x + half) & -openmc.XCylinder(r=r_high)
        if r_low > 0.0:
            region &= +openmc.XCylinder(r=r_low)
        rings.append(openmc.Cell(region=region))
    void = openmc.Cell(region=-outer & ~slab & ~openmc.Union([c.region for c in rings]))
    cells = [openmc.Cell(fill=shield, region=slab), void] + rings
    model = openmc.Model(geometry=openmc.Geometry(cells), materials=openmc.Materials([shield]))
    lines = SOURCES[source_name]
    source = openmc.IndependentSource(
        space=openmc.stats.Point((0.0, 0.0, 0.0)),
        angle=openmc.stats.PolarAzimuthal(openmc.stats.Uniform(0.0, 1.0), openmc.stats.Uniform(0.0, 2 * math.pi),
                                          reference_uvw=(1.0, 0.0, 0.0), reference_vwu=(0.0, 1.0, 0.0)),
        energy=openmc.stats.Discrete([e for e, _ in lines], [w for _, w in lines]), particle="photon")
    batches = 20
    model.settings = openmc.Settings(run_mode="fixed source", batches=batches,
                                     particles=int(million * 1e6) // batches, source=source,
                                     photon_transport=True, electron_treatment="ttb", seed=seed)
    energies, coefficients = openmc.data.dose_coefficients("photon", "AP")
    dose_filter = openmc.EnergyFunctionFilter(energies, coefficients, interpolation="log-log")
    cell_filter = openmc.CellFilter(rings)
    photon = openmc.ParticleFilter(["photon"])
    window = []
    for e, _ in sorted(lines):
        window += [e * (1 - 1e-6), e * (1 + 1e-6)]
    line_coefficients = []
    for e, _ in sorted(lines):
        line_coefficients += [float(_log_log(energies, coefficients, e)), 0.0]
    uncollided_filter = openmc.EnergyFunctionFilter(window, line_coefficients, interpolation="histogram")
    dose = openmc.Tally(name="dose")
    dose.filters = [cell_filter, photon, dose_filter]
    dose.scores = ["flux"]
    uncollided = openmc.Tally(name="uncollided")
    uncollided.filters = [cell_filter, photon, openmc.CollisionFilter([0]), uncollided_filter]
    uncollided.scores = ["flux"]
    model.tallies = openmc.Tallies([dose, uncollided])
    cpu = os.times()
    statepoint = model.run(cwd=work, output=False, threads=1)
    cpu = os.times().children_user + os.times().children_system - cpu.children_user - cpu.children_system
    out = {"particles": model.settings.particles * batches, "seed": seed, "rings": []}
    with openmc.StatePoint(statepoint) as sp:
        out["transport_s"] = float(sp.runtime["transport"])
        tallies = {name: sp.get_tally(name=name) for name in ("dose", "uncollided")}
        for k, angle in enumerate(ANGLES):
            x, r_low, r_high, half = ring(thickness, angle)
            volume = math.pi * (r_high**2 - r_low**2) * 2 * half
            row = {"angle_deg": angle, "x": x, "r_low": r_low, "r_high": r_high, "half_length": half}
            for name, t in tallies.items():
                # Half the photons of the isotropic source go towards the slab; pSv -> Sv.
                row[name + "_sv"] = 0.5 * float(t.mean.ravel()[k]) / volume * 1e-12
                row[name + "_sv_std"] = 0.5 * float(t.std_dev.ravel()[k]) / volume * 1e-12
            out["rings"].append(row)
    out["openmc_cpu_s"] = cpu  # the OpenMC process: data loading and transport
    return out


def _log_log(x, y, at):
    import numpy as np

    i = min(int(np.searchsorted(x, at, side="right")) - 1, len(x) - 2)
    f = math.log(at / x[i]) / math.log(x[i + 1] / x[i])
    return math.exp(math.log(y[i]) + f * math.log(y[i + 1] / y[i]))


def run_monte_carlo(path, scale):
    import openmc

    results = json.loads(path.read_text()) if path.exists() else {}
    results.setdefault("meta", {"openmc_version": openmc.__version__, "scale": scale, "threads": 1})
    for k, (material, source, thickness, million) in enumerate(CASES):
        key = case_key(material, source, thickness)
        if key in results:
            continue
        results[key] = monte_carlo(material, source, thickness, million * scale, seed=31 + k)
        path.write_text(json.dumps(results, indent=2))  # each case as it ends
        print(key, f"{results[key]['transport_s']:.0f} s", flush=True)


# ---------------------------------------------------------------------------------------------
# The point kernel, averaged over each ring's section

def gauss(n, lo, hi):
    import numpy as np

    t, w = np.polynomial.legendre.leggauss(n)
    return [(lo + (hi - lo) * (ti + 1) / 2, (hi - lo) * wi / 2) for ti, wi in zip(t, w)]


def ring_points(thickness, angle, n=4):
    """Gauss-Legendre points (x, r, 0) over a ring's section and their weights (the ring mean)."""
    x, r_low, r_high, half = ring(thickness, angle)
    points, weights = [], []
    for px, wx in gauss(n, x - half, x + half):
        for pr, wr in gauss(n, r_low, r_high):
            points.append((px, pr, 0.0))
            weights.append(wx * wr * pr)
    total = sum(weights)
    return points, [w / total for w in weights]


def emergent_share(mu):
    """Intensity per unit solid angle leaving a scattering half-space at cos(angle) = mu to the
    normal, over its value along the normal: the diffusion (P1) angular flux at a free surface,
    psi(mu) ~ 1 + 3 mu / 2 (phi / 4 pi + 3 mu J / 4 pi with J = phi / 2), times the projected
    area mu (J.J. Duderstadt, L.J. Hamilton, "Nuclear Reactor Analysis", Wiley 1976, sections
    4.I and 5.II; S. Chandrasekhar, "Radiative Transfer", 1960, for the exact H-function it
    approximates)."""
    return mu * (2.0 + 3.0 * mu) / 5.0


def point_kernel(material, source_name, thickness):
    """The ring-averaged dose (Sv per source photon) at each angle, four ways:
    "uncollided"; "slant" (the standard build-up: the GP factor at the slant path's depth);
    "normal" (the GP factor at the slab's normal depth on the slant path's uncollided dose: the
    factor of the normal ray through the same slab, line by line); "emergent" (the uncollided
    dose of the slant path plus the scattered dose of the normal depth, (B(x_n) - 1) exp(-x_n)
    on the same 1 / (4 pi R^2), shared out over the angle as photons leave a scattering
    half-space, emergent_share)."""
    import corvane_core as cc

    shield = cc.Shield.slab(cc.Material(mass_fractions(material), density(material)), FRONT, FRONT + thickness)
    out = {"uncollided": [], "slant": [], "normal": [], "emergent": [], "single": []}
    normal_ray = [(FRONT + thickness + GAP, 0.0, 0.0)]
    per_line = []
    material_ = cc.Material(mass_fractions(material), density(material))
    for energy, share in SOURCES[source_name]:
        source = cc.ExtendedSource.point((0, 0, 0), [(energy, share)])
        [b] = cc.calculate_extended_dose([shield], source, normal_ray, geometry="AP", buildup="standard")
        depth = -math.log(cc.calculate_photon_transmission_fraction([cc.Layer(thickness, material_)], energy))
        per_line.append((source, b.buildup_factor, depth))
    for angle in ANGLES:
        points, weights = ring_points(thickness, angle)
        sums = dict.fromkeys(out, 0.0)
        for source, normal_factor, depth in per_line:
            none = cc.calculate_extended_dose([shield], source, points, geometry="AP", buildup=None)
            slant = cc.calculate_extended_dose([shield], source, points, geometry="AP", buildup="standard")
            single = cc.calculate_extended_dose([shield], source, points, geometry="AP", buildup="standard",
                                                scatter="single")
            for p, w, u, g, ss in zip(points, weights, none, slant, single):
                sums["single"] += w * ss.dose
                mu = p[0] / math.hypot(p[0], p[1])
                sums["uncollided"] += w * u.dose
                sums["slant"] += w * g.dose
                sums["normal"] += w * u.dose * normal_factor
                scattered = (normal_factor - 1.0) * math.exp(depth * (1.0 / mu - 1.0)) * emergent_share(mu)
                sums["emergent"] += w * u.dose * (1.0 + scattered)
        for name in out:
            out[name].append(sums[name])
    return out


def ratio(value, reference, sigma):
    return f"{value / reference:.3f} ± {value / reference * sigma / reference:.3f}"


def compare(path):
    mc = json.loads(path.read_text())
    rows = []
    lines = ["| case | angle | MC dose (Sv/photon) | MC/PK uncollided dose | MC uncollided / PK uncollided | "
             "PK slant GP (standard) / MC | PK normal-depth GP / MC | PK normal-depth GP, emergent share / MC | "
             "slant GP x MC/PK at 0 deg / MC | PK single scatter, GP on the second leg / MC |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for material, source, thickness, _ in CASES:
        key = case_key(material, source, thickness)
        if key not in mc:
            continue
        pk = point_kernel(material, source, thickness)
        rings = mc[key]["rings"]
        # The slab's own normal-incidence correction, taken from the Monte Carlo: the best any
        # finite-slab correction that depends on the slab and not on the angle could do.
        normal_correction = rings[0]["dose_sv"] / pk["slant"][0]
        for k, ring_row in enumerate(rings):
            d, s = ring_row["dose_sv"], ring_row["dose_sv_std"]
            u, us = ring_row["uncollided_sv"], ring_row["uncollided_sv_std"]
            row = {"case": key, "material": material, "source": source, "thickness_cm": thickness,
                   "angle_deg": ring_row["angle_deg"], "mc_dose_sv": d, "mc_dose_sv_std": s,
                   "mc_uncollided_sv": u, "mc_uncollided_sv_std": us,
                   "pk_uncollided_sv": pk["uncollided"][k], "pk_slant_gp_sv": pk["slant"][k],
                   "pk_normal_gp_sv": pk["normal"][k], "pk_normal_gp_emergent_sv": pk["emergent"][k],
                   "slant_gp_x_normal_correction_sv":
                   pk["slant"][k] * normal_correction, "pk_single_scatter_sv": pk["single"][k]}
            rows.append(row)
            unc = ratio(u, pk["uncollided"][k], us) if u > 0 else "no score"
            lines.append(f"| {key} | {ring_row['angle_deg']:g} | {d:.3e} ± {100 * s / d:.1f} % | "
                         f"{d / pk['uncollided'][k]:.2f} | {unc} | {ratio(pk['slant'][k], d, s)} | "
                         f"{ratio(pk['normal'][k], d, s)} | {ratio(pk['emergent'][k], d, s)} | "
                         f"{ratio(row['slant_gp_x_normal_correction_sv'], d, s)} | "
                         f"{ratio(pk['single'][k], d, s)} |")
    out = HERE / "results" / "slab_slant_paths_openmc"
    meta = mc.get("meta", {})
    cpu = sum(v["openmc_cpu_s"] for k, v in mc.items() if k != "meta")
    out.with_suffix(".json").write_text(json.dumps({"meta": meta, "rows": rows}, indent=2))
    head = ["# Point source, slab, detectors 0 to 75 degrees off the normal: the point kernel against OpenMC", "",
            f"Command: `python validation/slab_slant_paths_openmc.py validation/{path.name}`; the OpenMC runs: "
            f"`python validation/slab_slant_paths_openmc.py --monte-carlo validation/{path.name}` "
            f"(OpenMC {meta.get('openmc_version', '?')}, 1 thread, {cpu / 60:.1f} min of OpenMC process CPU time "
            "in all, data loading included).  ",
            "Geometry and scoring: the script's docstring. Ratios ± the Monte Carlo's one standard deviation. "
            "MC/PK uncollided dose: the build-up a point kernel would need. Normal-depth GP: the GP factor of "
            "the slab's normal depth on the slant path's uncollided dose. Emergent share: the slant path's uncollided "
            "dose plus the normal depth's scattered dose shared out over the angle as photons leave a diffusing "
            "half-space (emergent_share). Last column: the slant GP factor times the ratio MC/PK the same slab "
            "gives at 0 degrees. Single scatter: `scatter=\"single\"` (the uncollided ray plus the first "
            "Compton collisions, GP build-up from each scatter point to the detector).", ""]
    out.with_suffix(".md").write_text("\n".join(head + lines + [""] + summary(rows)) + "\n")
    print("\n".join(lines + [""] + summary(rows)))


def summary(rows):
    """PK/MC of each way at each angle over all cases: range and rows outside 0.85 to 1.35."""
    ways = [("pk_slant_gp_sv", "slant GP (standard)"), ("pk_normal_gp_sv", "normal-depth GP"),
            ("pk_normal_gp_emergent_sv", "normal-depth GP, emergent share"),
            ("slant_gp_x_normal_correction_sv", "slant GP x MC/PK at 0 deg"),
            ("pk_single_scatter_sv", "single scatter, GP on the second leg")]
    lines = ["PK/MC over the eight cases, lowest to highest (rows below 0.85 / above 1.35):", "",
             "| way | " + " | ".join(f"{a:g} deg" for a in ANGLES) + " |", "|---|" + "---|" * len(ANGLES)]
    for field, name in ways:
        cells = []
        for angle in ANGLES:
            r = [row[field] / row["mc_dose_sv"] for row in rows if row["angle_deg"] == angle]
            low, high = sum(v < 0.85 for v in r), sum(v > 1.35 for v in r)
            cells.append(f"{min(r):.3f}-{max(r):.3f} ({low} / {high})")
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return lines


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--monte-carlo":
        scale = float(sys.argv[sys.argv.index("--scale") + 1]) if "--scale" in sys.argv else 1.0
        run_monte_carlo(pathlib.Path(sys.argv[2]), scale)
        return
    compare(pathlib.Path(sys.argv[1]))


if __name__ == "__main__":
    main()
