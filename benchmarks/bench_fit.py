"""Time of BuildupFit construction and of one interpolate query, including the Python call.

Run:  PYTHONPATH=<build dir> python3 benchmarks/bench_fit.py

Figures: a 1D fit of 10 points and 6 quantities (five Shin-Ishii fits and one power-saturation fit,
target < 50 ms), a 3-axis spline fit of 200 points and 6 quantities (six 204 x 204 dense solves,
target < 100 ms), and one interpolate call on each (target < 5 us). Times are CPU time of the
process (time.process_time), best of five repeats, so that other work on a shared machine does not
count; on a loaded machine the wall-clock time can still be higher.
"""
import math
import random
import time
import timeit

import corvane_core as cc

QUANTITIES = ["flux-neutron", "dose-AP-neutron", "dose-AP-coupled-photon", "dose-AP-total", "dose-ISO-neutron",
              "flux-photon"]


def per_call(fn, seconds=0.5):
    """CPU seconds per call (process time: the machine may be shared), best of five repeats."""
    number = 1
    while True:
        t = timeit.timeit(fn, number=number, timer=time.process_time)
        if t > seconds:
            return min(timeit.repeat(fn, number=number, repeat=5, timer=time.process_time)) / number
        number *= 2


def result(buildup, rel_sd, rng):
    r = cc.BuildupResult()
    noisy = {k: v * (1.0 + rng.gauss(0.0, rel_sd)) for k, v in buildup.items()}
    r.buildup = noisy
    r.pk = dict.fromkeys(noisy, 1e-14)
    r.mc_std_dev = {k: rel_sd * abs(v) * 1e-14 for k, v in noisy.items()}
    return r


def one_axis_data(rng):
    points, results = [], []
    for t in [2.0 * (i + 1) for i in range(10)]:
        b = {q: (0.05 * t ** 1.2 * (1.0 - math.exp(-0.3 * t)) if q.endswith("-coupled-photon")
                 else 2.0 * math.exp(0.04 * t) - math.exp(-0.2 * t))
             for q in QUANTITIES}
        points.append({"t": t})
        results.append(result(b, 0.02, rng))
    return points, results


def three_axis_data(rng):
    points, results = [], []
    for _ in range(200):
        p = {"steel_cm": rng.uniform(0.0, 10.0), "concrete_cm": rng.uniform(10.0, 100.0),
             "water_cm": rng.uniform(0.0, 30.0)}
        base = math.exp(0.03 * p["steel_cm"] + 0.02 * p["concrete_cm"] + 0.04 * p["water_cm"])
        points.append(p)
        results.append(result({q: base * (1.0 + 0.1 * i) for i, q in enumerate(QUANTITIES)}, 0.02, rng))
    return points, results


def main():
    rng = random.Random(7)
    p1, r1 = one_axis_data(rng)
    p3, r3 = three_axis_data(rng)
    fit1 = cc.BuildupFit(p1, r1)
    fit3 = cc.BuildupFit(p3, r3)
    rows = [
        ("BuildupFit 1D, 10 points, 6 quantities", lambda: cc.BuildupFit(p1, r1), 1e3, "ms", 50.0),
        ("BuildupFit 3 axes, 200 points, 6 quantities", lambda: cc.BuildupFit(p3, r3), 1e3, "ms", 100.0),
        ("interpolate 1D (Shin-Ishii)", lambda: fit1.interpolate("dose-AP-neutron", t=7.0), 1e6, "us", 5.0),
        ("interpolate 1D composite total", lambda: fit1.interpolate("dose-AP-total", t=7.0), 1e6, "us", 5.0),
        ("interpolate 3 axes, 200-point spline",
         lambda: fit3.interpolate("dose-AP-neutron", steel_cm=5.0, concrete_cm=50.0, water_cm=15.0), 1e6, "us", 5.0),
    ]
    print("operation                                        time/call      target")
    for label, fn, factor, unit, target in rows:
        print(f"{label:48s} {per_call(fn) * factor:9.3f} {unit}   < {target:g} {unit}")


if __name__ == "__main__":
    main()
