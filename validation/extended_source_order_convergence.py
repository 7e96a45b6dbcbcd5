"""How far the default quadrature order is from converged, on the two volume-source examples.

    python validation/extended_source_order_convergence.py [TABLE.md]

For each detector of examples/tank_behind_wall.py (Co-60 and Cs-137 in a 1 m x 2 m water tank
behind steel and concrete, air around) and of examples/water_cylinder_source.py (Co-60 in a
water drum of radius 50 cm, detectors 6 cm to 2 m from its side), the dose at orders 16 (the
default), 32 and 64 and with tolerance=0.01 (adaptive from 16), each over the dose at order 128
(2 million source points, the largest a volume allows), and the time of each call. A figure, not
a test: validation/results/extended_source_order_convergence.md keeps one run.
"""
import math
import pathlib
import sys
import time

import corvane_core as cc

WATER = cc.Material({"H2O": 1.0}, 1.0)
STEEL = cc.Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.09, "Mn": 0.02}, 7.9)
CONCRETE = cc.Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                        "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
AIR = cc.Material({"N": 0.755, "O": 0.232, "Ar": 0.013}, 0.001205)
ORDERS = [16, 32, 64]
REFERENCE_ORDER = 128


HEADER = """# Quadrature order of the volume-source examples

`python validation/extended_source_order_convergence.py OUT.md` (one core, timings of one run on a
shared machine). Doses relative to order 128; the adaptive column starts at 16 and doubles until
two orders differ by less than 1 %.
"""


def tank_behind_wall():
    """examples/tank_behind_wall.py"""
    volume = math.pi * 100.0**2 * 200.0
    lines = cc.decay_photon_lines({"Co60": 50.0 * volume, "Cs137": 200.0 * volume}, progeny=True)
    shields = [cc.Shield.cylinder(WATER, (0, 0, 0), (0, 0, 200), 100), cc.Shield.slab(STEEL, 120, 122),
               cc.Shield.slab(CONCRETE, 200, 250)]
    detectors = {"behind the wall": (150, 0, 100), "behind the slab": (300, 0, 100), "above the rim": (0, 0, 300)}
    kwargs = {"buildup": cc.BuildupModel.ans643(rule="broder"), "medium": AIR}
    return shields, cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, lines), detectors, kwargs


def water_cylinder():
    """examples/water_cylinder_source.py"""
    lines = cc.decay_photon_lines({"Co60": 1000.0 * math.pi * 50.0**2 * 100.0})
    shields = [cc.Shield.cylinder(WATER, (0, 0, 0), (0, 0, 100), 50)]
    detectors = {f"{g:g} cm from the side": (50 + g, 0, 50) for g in (6, 20, 50, 100, 200)}
    kwargs = {"buildup": cc.BuildupModel.ans643(medium="water")}
    return shields, cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 100), 50, lines), detectors, kwargs


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


def rows(name, problem):
    shields, source, detectors, kwargs = problem()
    points = list(detectors.values())
    reference, t_ref = timed(lambda: cc.calculate_extended_dose(shields, source, points, order=REFERENCE_ORDER,
                                                                **kwargs))
    fixed = {}
    seconds = {}
    for order in ORDERS:
        fixed[order], seconds[order] = timed(lambda: cc.calculate_extended_dose(shields, source, points, order=order,
                                                                                **kwargs))
    adaptive, t_adaptive = timed(lambda: cc.calculate_extended_dose(shields, source, points, tolerance=0.01,
                                                                    **kwargs))
    out = []
    for i, where in enumerate(detectors):
        ref = reference[i].dose
        cells = [f"{fixed[o][i].dose / ref:.4f}" for o in ORDERS]
        a = adaptive[i]
        out.append(f"| {name} | {where} | {ref:.4e} | " + " | ".join(cells) +
                   f" | {a.dose / ref:.4f} (order {a.order}, {'converged' if a.converged else 'not converged'}) |")
    times = ", ".join(f"{o}: {seconds[o]:.2f} s" for o in ORDERS)
    note = (f"{name}: {len(source.lines)} lines, {len(points)} detectors; time per call {times}, "
            f"{REFERENCE_ORDER}: {t_ref:.1f} s, tolerance 0.01: {t_adaptive:.2f} s")
    return out, note


def main():
    lines = [f"| problem | detector | dose at order {REFERENCE_ORDER} (Sv/s) | "
             + " | ".join(f"order {o} / {REFERENCE_ORDER}" for o in ORDERS)
             + f" | tolerance 0.01 / {REFERENCE_ORDER} |",
             "|---|---|---|" + "---|" * (len(ORDERS) + 1)]
    notes = []
    for name, problem in (("tank behind wall", tank_behind_wall), ("water cylinder", water_cylinder)):
        out, note = rows(name, problem)
        lines += out
        notes.append(note)
    text = "\n".join(lines) + "\n\n" + "\n".join(f"- {n}" for n in notes)
    print(text)
    if len(sys.argv) == 2:
        pathlib.Path(sys.argv[1]).write_text(HEADER + "\n" + text + "\n")


if __name__ == "__main__":
    main()
