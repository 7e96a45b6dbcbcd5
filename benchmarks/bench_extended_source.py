"""Time of an extended-source calculation: a volume source of 10^5 quadrature points (rays) behind
three shields, one and two photon lines, including the Python call; and of the adaptive order
(tolerance=0.01) for a far detector and one 2 cm from the source.

Run:  python benchmarks/bench_extended_source.py
"""
import time

import corvane_core as cc

WATER = cc.Material({"H2O": 1.0}, 1.0)
STEEL = cc.Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.09, "Mn": 0.02}, 7.9)
CONCRETE = cc.Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                        "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)


def best_of(fn, rounds=5):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    shields = [cc.Shield.cylinder(WATER, (0, 0, 0), (0, 0, 200), 100), cc.Shield.slab(STEEL, 120, 122),
               cc.Shield.slab(CONCRETE, 200, 250)]
    order = 47  # 47^3 = 103,823 rays
    for lines in ([(1.25e6, 1.0)], [(1.173e6, 1.0), (1.333e6, 1.0)]):
        source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, lines)
        for name, model in (("no build-up", None), ("ans643", cc.BuildupModel.ans643())):
            t = best_of(lambda: cc.calculate_extended_dose(shields, source, [(300, 0, 100)], buildup=model,
                                                           order=order))
            rays = order**3
            print(f"{rays:,} rays x {len(lines)} line(s), {name:11s}: {t * 1e3:7.1f} ms "
                  f"({t / rays / len(lines) * 1e9:5.0f} ns per ray and line)")
    # The adaptive order: a detector 2 cm from the tank's side doubles from 16 until two orders
    # agree to 1 %; every order it tries is traced afresh.
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, [(1.173e6, 1.0), (1.333e6, 1.0)])
    for detector in ((300, 0, 100), (102, 0, 100)):
        [r] = cc.calculate_extended_dose(shields, source, [detector], buildup=cc.BuildupModel.ans643(),
                                         tolerance=0.01)
        t = best_of(lambda: cc.calculate_extended_dose(shields, source, [detector], buildup=cc.BuildupModel.ans643(),
                                                       tolerance=0.01), rounds=3)
        print(f"tolerance 0.01 at {detector}: order {r.order} ({'converged' if r.converged else 'not converged'}), "
              f"{t * 1e3:7.1f} ms")


if __name__ == "__main__":
    main()
