"""Time of the adjoint neutron plans (model="adjoint", CADIS; model="fw_cadis", FW-CADIS) against the
one-bin removal-diffusion plan (model="buildup"), per shield.

Shields: 2 MeV neutrons through 50 cm of polyethylene (0.94 g/cm3); 14.1 MeV neutrons through
100 cm of ordinary concrete (NIST mass fractions, 2.3 g/cm3); 2 MeV neutrons through the
four-layer shield of bench_weight_windows.py (water 20, concrete 60, steel 10, lead 5 cm). Neutron
dose (AP) plans for neutrons. Target: every plan well under 1 s (an adjoint plan is one adjoint
solve of the removal-diffusion model, the FW-CADIS plan a forward solve more).

Run from the repository root with the module installed (or PYTHONPATH=build/<tag>):
    python3 benchmarks/bench_adjoint_windows.py [--repeat N]
"""
import argparse
import statistics
import time

from bench_weight_windows import shield

import corvane_core as cc


def shields():
    polyethylene = cc.Material({"CH2": 1.0}, 0.94)
    concrete = cc.Material({"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                            "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}, 2.3)
    return {
        "polyethylene 50 cm, 2 MeV": ([cc.Layer(50.0, polyethylene)], cc.Source("neutron", 2e6)),
        "concrete 100 cm, 14.1 MeV": ([cc.Layer(100.0, concrete)], cc.Source("neutron", 14.1e6)),
        "four layers 95 cm, 2 MeV": (shield(), cc.Source("neutron", 2e6)),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    dose = cc.Quantity.dose("AP")
    print(f"{'shield':28s} {'model':9s} {'min ms':>9s} {'median ms':>10s}  bins (radial x energy)")
    for name, (layers, source) in shields().items():
        for model in ("buildup", "adjoint", "fw_cadis"):
            times, plan = [], None
            for _ in range(args.repeat):
                start = time.perf_counter()
                plan = cc.build_weight_windows_maybe(layers, source, dose, "neutron", model=model)
                times.append(time.perf_counter() - start)
            bins = "no plan" if plan is None else f"{len(plan.r_grid) - 1} x {len(plan.energy_bounds) - 1}"
            print(f"{name:28s} {model:9s} {min(times) * 1e3:9.2f} {statistics.median(times) * 1e3:10.2f}  {bins}")


if __name__ == "__main__":
    main()
