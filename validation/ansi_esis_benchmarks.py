"""The published photon benchmark problems in mR/h: ANSI/ANS-6.6.1 problems I.1 and II.1 and the
ESIS problems 1 and 2, against their reference values.

Run:  python validation/ansi_esis_benchmarks.py      (writes results/ansi_esis_benchmarks.{md,json})

The module answers with the "exposure" response (photon exposure: collision air kerma of NIST
mu_en/rho of dry air over W/e = 33.97 J/C) and the GP exposure build-up of ANSI/ANS-6.4.3-1991 for
the build-up medium each problem names, through `calculate_extended_dose` with air (1.22e-3
g/cm^3) filling the space; `DetectorDose.dose_rate("mR/h")` gives the rate for sources in
photons per second.

Problem statements and reference values as the ZapMeNot project gathered them (its
`benchmarks/` folder: the problem texts, MCNP5 inputs and outputs and MicroShield 7 reports):
- ANSI/ANS-6.6.1-1979 (R1998) reference problems: acceptable ranges in rad/yr (of air),
  converted here to mR/h with 8766 h/yr and 0.876 rad/R (the MCNP inputs' factor); MicroShield
  results in mrad/h, divided by 0.876; MCNP5 results (ICRP 51 air-dose function, the same
  0.876) in mR/h as printed.
- ESIS problems (shielding benchmark problems of the Engineering Shielding Information System):
  acceptable ranges and results in R/h, MicroShield in R/h; given here in mR/h.
"""
import json
import math
import platform
import sys
import time
from pathlib import Path

import corvane_core as cc

HERE = Path(__file__).resolve().parent
RESULTS = HERE / "results"
CM_PER_FT = 30.48
RAD_PER_R = 0.876
HOURS_PER_YEAR = 8766.0

AIR = cc.Material({"C": 0.000124, "N": 0.755268, "O": 0.231781, "Ar": 0.012827}, 1.22e-3)
WATER = cc.Material({"H2O": 1.0}, 1.0)
STEEL = cc.Material({"Fe": 1.0}, 7.8)
# NIST "Concrete, Ordinary" mass fractions at the problems' 2.4 g/cm3.
CONCRETE = cc.Material({"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                        "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}, 2.4)
# ESIS source: photons/s per cm^3 of tank water at each energy (MeV).
ESIS_LINES = [(0.4e6, 4.0e6), (0.8e6, 7.0e6), (1.3e6, 2.8e6), (1.7e6, 8.2e6), (2.2e6, 4.0e4),
              (2.5e6, 3.0e4), (3.5e6, 1.2e1)]


def rad_per_year_to_mr_per_h(x):
    return x * 1e3 / HOURS_PER_YEAR / RAD_PER_R


def mrad_per_h_to_mr_per_h(x):
    return x / RAD_PER_R


def problem_i1():
    """6.2 MeV point source, 1 photon/s, in air; dose points 57 ft below the source, 200 to 5000 ft
    away horizontally; air build-up."""
    source = cc.ExtendedSource.point((0, 0, 0), 6.2e6)
    cases = [  # ft, ANSI range rad/yr, MicroShield mrad/h, MCNP5 mR/h
        (200, (8.0e-11, 1.2e-10), 1.042e-11, 1.20669e-11),
        (1000, (2.0e-12, 3.0e-12), 2.909e-13, 3.39801e-13),
        (3000, (4.5e-14, 7.5e-14), 7.941e-15, 9.41314e-15),
        (5000, (3.5e-15, 5.8e-15), 6.091e-16, 7.22653e-16),
    ]
    detectors = [(ft * CM_PER_FT, 0.0, -57 * CM_PER_FT) for ft, *_ in cases]
    doses = cc.calculate_extended_dose([], source, detectors, geometry="exposure",
                                       buildup=cc.BuildupModel.ans643(medium="air"), medium=AIR)
    for (ft, ansi, ms, mcnp), d in zip(cases, doses):
        yield {"problem": "ANSI/ANS-6.6.1 I.1", "point": f"{ft} ft", "buildup": "air",
               "range": [rad_per_year_to_mr_per_h(a) for a in ansi], "mcnp": mcnp,
               "microshield": mrad_per_h_to_mr_per_h(ms), "module": d.dose_rate("mR/h"), "order": d.order}


def problem_ii1():
    """0.8 MeV, 37.5 photons/s/cm^3 uniform in a water tank 35 ft high, 12 ft across; dose points
    3 ft above the tank's base, 20 to 500 ft from its axis; air build-up."""
    radius, height = 6 * CM_PER_FT, 35 * CM_PER_FT
    tank = cc.Shield.cylinder(WATER, (0, 0, 0), (0, 0, height), radius)
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, height), radius, [(0.8e6, 37.5)], density=1.0)
    cases = [  # ft, ANSI range rad/yr, MicroShield mrad/h, MCNP5 mR/h
        (20, (6.0e-1, 1.2e0), 8.043e-2, 7.90023e-2),
        (50, (1.2e-1, 2.2e-1), 1.791e-2, 1.82097e-2),
        (200, (7.5e-3, 1.5e-2), 1.029e-3, 1.18191e-3),
        (500, (5.4e-4, 1.2e-3), 1.099e-4, 1.35366e-4),
    ]
    detectors = [(ft * CM_PER_FT, 0.0, 3 * CM_PER_FT) for ft, *_ in cases]
    doses = cc.calculate_extended_dose([tank], source, detectors, geometry="exposure",
                                       buildup=cc.BuildupModel.ans643(medium="air"), medium=AIR, tolerance=0.01)
    for (ft, ansi, ms, mcnp), d in zip(cases, doses):
        yield {"problem": "ANSI/ANS-6.6.1 II.1", "point": f"{ft} ft", "buildup": "air",
               "range": [rad_per_year_to_mr_per_h(a) for a in ansi], "mcnp": mcnp,
               "microshield": mrad_per_h_to_mr_per_h(ms), "module": d.dose_rate("mR/h"), "order": d.order}


def problem_esis1():
    """Water tank 308 cm across, 108.3 cm high, behind its 2.54 cm steel wall; D2 220 cm from the
    axis (iron build-up), D3 311 cm from the axis behind a concrete wall from 220 to 311 cm
    (concrete build-up)."""
    radius, height = 154.0, 108.3
    tank = cc.Shield.cylinder(WATER, (0, 0, 0), (0, 0, height), radius)
    wall = cc.Shield.cylinder(STEEL, (0, 0, -500), (0, 0, height + 500), radius + 2.54, inner_radius=radius)
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, height), radius, ESIS_LINES, density=1.0)
    concrete = cc.Shield.slab(CONCRETE, 220.0, 311.0)
    cases = [  # point, shields, detector, build-up medium, range R/h, MicroShield R/h
        ("D2", [tank, wall], (220.0, 0.0, 50.15), "iron", (45.4, 80.1), 62.9),
        ("D3", [tank, wall, concrete], (311.0, 0.0, height / 2), "concrete", (0.49e-3, 2.46e-3), 1.89e-3),
    ]
    for point, shields, detector, medium, esis, ms in cases:
        d = cc.calculate_extended_dose(shields, source, [detector], geometry="exposure",
                                       buildup=cc.BuildupModel.ans643(medium=medium), medium=AIR, tolerance=0.01)[0]
        yield {"problem": "ESIS 1", "point": point, "buildup": medium, "range": [1e3 * x for x in esis],
               "mcnp": None, "microshield": 1e3 * ms, "module": d.dose_rate("mR/h"), "order": d.order}


def problem_esis2():
    """Water tank 273 x 273 x 479.9 cm behind a 2.54 cm steel wall (x = 136.5 to 139.04 cm); D5
    at x = 228.6 cm (iron build-up), D6 at x = 320 cm behind concrete from 228.6 to 320 cm
    (concrete build-up); both at mid-height."""
    half, height = 136.5, 479.9
    tank = cc.Shield.box(WATER, (-half, -half, 0), (half, half, height))
    wall = cc.Shield.slab(STEEL, half, half + 2.54)
    source = cc.ExtendedSource.box((-half, -half, 0), (half, half, height), ESIS_LINES, density=1.0)
    concrete = cc.Shield.slab(CONCRETE, 228.6, 320.0)
    cases = [  # point, shields, detector, build-up medium, ESIS result R/h, MicroShield R/h
        ("D5", [tank, wall], (228.6, 0.0, height / 2), "iron", 1.49e2, 1.33e2),
        ("D6", [tank, wall, concrete], (320.0, 0.0, height / 2), "concrete", 3.15e-3, 3.01e-3),
    ]
    for point, shields, detector, medium, esis, ms in cases:
        d = cc.calculate_extended_dose(shields, source, [detector], geometry="exposure",
                                       buildup=cc.BuildupModel.ans643(medium=medium), medium=AIR, tolerance=0.01)[0]
        yield {"problem": "ESIS 2", "point": point, "buildup": medium, "range": [1e3 * esis],
               "mcnp": None, "microshield": 1e3 * ms, "module": d.dose_rate("mR/h"), "order": d.order}


def reference(row):
    """The value the ratio is taken against: MCNP5 where there is one, else the middle of the
    acceptable range (geometric mean) or the single published result."""
    if row["mcnp"] is not None:
        return row["mcnp"], "MCNP5"
    r = row["range"]
    return (math.sqrt(r[0] * r[1]), "range (geom. mean)") if len(r) == 2 else (r[0], "ESIS result")


def markdown(rows, seconds):
    lines = [
        "# ANSI/ANS-6.6.1 and ESIS photon benchmarks, exposure rate (mR/h)",
        "",
        "`python validation/ansi_esis_benchmarks.py` (the module only; "
        f"{seconds:.1f} s on a shared 2-core machine). The module: response \"exposure\", GP build-up of "
        "ANSI/ANS-6.4.3 for the named medium, air of 1.22e-3 g/cm3 around, `DetectorDose.dose_rate(\"mR/h\")`.",
        "",
        "| problem | point | build-up | acceptable range | MCNP5 | MicroShield | module | module / reference | "
        "module / MicroShield | in range |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for row in rows:
        ref, label = reference(row)
        r = row["range"]
        span = f"{r[0]:.3e} to {r[1]:.3e}" if len(r) == 2 else f"{r[0]:.3e} (result)"
        inside = ("yes" if r[0] <= row["module"] <= r[1] else "no") if len(r) == 2 else "-"
        mcnp = f"{row['mcnp']:.4e}" if row["mcnp"] is not None else "-"
        lines.append(f"| {row['problem']} | {row['point']} | {row['buildup']} | {span} | {mcnp} | "
                     f"{row['microshield']:.4e} | {row['module']:.4e} | {row['module'] / ref:.3f} ({label}) | "
                     f"{row['module'] / row['microshield']:.3f} | {inside} |")
    lines += [
        "",
        "- Reference of the ratio: MCNP5 where the problem has a run (I.1, II.1), else the geometric mean of",
        "  the ESIS acceptable range (problem 1) or the published ESIS result (problem 2).",
        "- ANSI ranges are rad/yr of air in the standard; converted with 8766 h/yr and 0.876 rad/R. MicroShield",
        "  reports of I.1 and II.1 are in mrad/h, divided by 0.876 here.",
        "- Geometry as the MCNP inputs pose it: I.1 dose points 57 ft below the source; II.1 points 3 ft above",
        "  the tank's base. ESIS 1: the steel wall is a cylindrical shell around the tank (2.54 cm), D2 at",
        "  z = 50.15 cm, the concrete wall from 220 to 311 cm with D3 on its outer face. ESIS 2: semi-infinite",
        "  steel and concrete slabs. Concrete: NIST ordinary concrete at 2.4 g/cm3; steel: iron at 7.8 g/cm3.",
        "- ESIS 2 D6 is titled \"concrete build-up\"; the module uses the concrete GP factors there.",
    ]
    return "\n".join(lines) + "\n"


def main():
    start = time.perf_counter()
    rows = [*problem_i1(), *problem_ii1(), *problem_esis1(), *problem_esis2()]
    seconds = time.perf_counter() - start
    text = markdown(rows, seconds)
    RESULTS.mkdir(exist_ok=True)
    (RESULTS / "ansi_esis_benchmarks.md").write_text(text)
    meta = {"command": "python validation/ansi_esis_benchmarks.py", "python": platform.python_version(),
            "seconds": round(seconds, 2), "unit": "mR/h"}
    with open(RESULTS / "ansi_esis_benchmarks.json", "w") as f:
        json.dump({"meta": meta, "rows": rows}, f, indent=2)
        f.write("\n")
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
