"""Time of build_weight_windows_maybe on a four-layer shield, per tally quantity.

Shield: water 20 cm, ordinary concrete 60 cm (NIST mass fractions, 2.3 g/cm3), SS304-like steel
10 cm (7.9 g/cm3), lead 5 cm (11.35 g/cm3); isotropic 2 MeV neutron point source; windows for
neutrons. Targets: flux and dose plans under 20 ms, the secondary-photon plan under 1 s.

For scale, the script also times the same number of importance evaluations made one by one
with importance_at (a fresh engine calculation on each cut stack, nothing reused), which is what a
plan would cost without the reuse across radii.

Run from the repository root after building the module into build-<name>:
    PYTHONPATH=build-<name> python3 benchmarks/bench_weight_windows.py [--repeat N]
"""
import argparse
import os
import statistics
import sys
import time

import corvane_core as cc


def shield():
    water = cc.Material({"H": 0.111894, "O": 0.888106}, 1.0)
    concrete = cc.Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                            "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
    steel = cc.Material({"Fe": 0.695, "Cr": 0.19, "Ni": 0.095, "Mn": 0.02}, 7.9)
    lead = cc.Material({"Pb": 1.0}, 11.35)
    return [cc.Layer(20.0, water), cc.Layer(60.0, concrete), cc.Layer(10.0, steel), cc.Layer(5.0, lead)]


def timed(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return result, min(times), statistics.median(times)


def describe(plan):
    if plan is None:
        return "None (skip-gate)"
    return repr(plan)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=20, help="timed runs per quantity (default 20)")
    args = parser.parse_args()

    layers = shield()
    source = cc.Source("neutron", 2e6)
    cases = [
        ("flux", cc.Quantity.flux(), 0.020),
        ("dose AP", cc.Quantity.dose("AP"), 0.020),
        ("secondary photon dose AP", cc.Quantity.secondary_photon_dose("AP"), 1.0),
    ]
    command = f"PYTHONPATH={os.environ.get('PYTHONPATH', '.')} python3 {' '.join(sys.argv)}"
    print(f"command: {command}")
    print(f"python {sys.version.split()[0]}, module {cc.__file__}")
    print("shield: water 20 cm | concrete 60 cm | steel 10 cm | lead 5 cm; source: 2 MeV neutrons")
    print()
    for name, quantity, target in cases:
        plan, best, median = timed(
            lambda: cc.build_weight_windows_maybe(layers, source, quantity, "neutron"), args.repeat)
        # One grid (reference + 1025 samples) and the two tau_total radii; the bound table adds nr.
        calls = 1028 + (0 if plan is None else len(plan.r_grid) - 1)
        radii = [95.0 * (k + 0.5) / calls for k in range(calls)]
        _, one_by_one, _ = timed(lambda: [cc.importance_at(layers, source, quantity, r) for r in radii], 1)
        verdict = "meets" if best < target else "MISSES"
        print(f"{name:26s} plan: best {best * 1e3:9.3f} ms, median {median * 1e3:9.3f} ms "
              f"(target < {target * 1e3:.0f} ms: {verdict}); {describe(plan)}")
        print(f"{'':26s} {calls} importance_at calls one by one: {one_by_one * 1e3:9.3f} ms")
    # On the shield above the secondary-photon importance ends higher than it starts (the photons
    # are born in the shield), so that plan stops at the skip-gate after its grid. A thicker
    # concrete wall brings it down by more than e^3 and the plan is built in full.
    water, concrete = layers[0], cc.Layer(250.0, layers[1].material)
    quantity = cc.Quantity.secondary_photon_dose("AP")
    plan, best, median = timed(
        lambda: cc.build_weight_windows_maybe([water, concrete], source, quantity, "photon"), args.repeat)
    print(f"{'secondary photon dose AP':26s} water 20 cm | concrete 250 cm, photon windows: best {best * 1e3:9.3f} ms, "
          f"median {median * 1e3:9.3f} ms; {describe(plan)}")
    print()
    print(f"best and median of {args.repeat} runs, wall-clock time on a shared machine")


if __name__ == "__main__":
    main()
