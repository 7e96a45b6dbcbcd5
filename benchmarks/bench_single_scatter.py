"""Time and convergence of the single-scatter dose (calculate_extended_dose(scatter="single")):
process CPU time per source point and line against its angular order, for a point source before a
concrete slab (detectors at 0 and 75 degrees off its normal), a line source behind iron and a
self-shielded water cylinder, beside the standard build-up along the ray.

Run:  python benchmarks/bench_single_scatter.py

CPU time of this process (time.process_time), best of 3: the machine may be shared.
"""
import math
import time

import corvane_core as cc
from common import CONCRETE, IRON, WATER


def cpu(fn, rounds=3):
    best, value = math.inf, None
    for _ in range(rounds):
        t0 = time.process_time()
        value = fn()
        best = min(best, time.process_time() - t0)
    return best, value


def main():
    slab = [cc.Shield.slab(CONCRETE, 20.0, 40.0)]
    point = cc.ExtendedSource.point((0, 0, 0), 0.6617e6)
    print("point source, 20 cm concrete slab, detector 30 cm behind it (per detector):")
    for angle in (0.0, 75.0):
        detector = (70.0, 70.0 * math.tan(math.radians(angle)), 0.0)
        t, [ray] = cpu(lambda: cc.calculate_extended_dose(slab, point, [detector]))
        print(f"  {angle:4.0f} deg  GP along the ray: {t * 1e3:8.3f} ms, dose {ray.dose:.4e} Sv")
        for order in (2, 4, 8, 16, 32):
            t, [d] = cpu(lambda: cc.calculate_extended_dose(slab, point, [detector], scatter="single",
                                                            scatter_order=order))
            print(f"           scatter_order {order:2d} ({16 * order * order:5d} directions): {t * 1e3:8.1f} ms, "
                  f"dose {d.dose:.4e} Sv")
    line = cc.ExtendedSource.line((0, -100, 0), (0, 100, 0), 1.25e6)
    iron = [cc.Shield.slab(IRON, 20.0, 30.0)]
    for order in (16, 32):
        t, [d] = cpu(lambda: cc.calculate_extended_dose(iron, line, [(60, 0, 0)], order=order, scatter="single"))
        print(f"line source, order {order}, 10 cm iron: {t * 1e3:8.1f} ms "
              f"({t / order * 1e3:.1f} ms per source point), dose {d.dose:.4e} Sv")
    tank = [cc.Shield.cylinder(WATER, (0, 0, 0), (0, 0, 60), 30)]
    cylinder = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 60), 30, 0.6617e6)
    for order in (4, 6, 8):
        t, [d] = cpu(lambda: cc.calculate_extended_dose(tank, cylinder, [(70, 0, 30)], order=order,
                                                        scatter="single"), rounds=1)
        print(f"water cylinder, order {order} ({order**3} points): {t:6.2f} s "
              f"({t / order**3 * 1e3:.1f} ms per source point), dose {d.dose:.4e} Sv")


if __name__ == "__main__":
    main()
