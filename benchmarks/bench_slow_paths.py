"""Costs that used to grow faster than the problem, as ratios measured in one run.

Run:  python benchmarks/bench_slow_paths.py            (all sections)
      python benchmarks/bench_slow_paths.py secondary  (one section: secondary, spline, spectrum, scan)

Every figure is CPU time (time.process_time) of the best of three repeats, so that other jobs
on a shared machine disturb it as little as possible. Each section prints its figures, the ratio
and the target it is held to. The spline fit prints its wall time (time.perf_counter) besides:
its LU factorisation runs on several threads from 256 points, which shortens the wall time but
not the CPU time (the sum over the threads). Its target is wall time; read it with the machine's
load (printed), as a busy core stretches it.
"""
import math
import os
import random
import resource
import sys
import time

import corvane_core as cc

CONCRETE_COMPOSITION = {"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                        "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}
CONCRETE = cc.Material(CONCRETE_COMPOSITION, 2.3)
WATER = cc.Material({"H2O": 1.0}, 1.0)
IRON = cc.Material({"Fe": 1.0}, 7.874)


def cpu_time(fn, repeat=3, number=1):
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        for _ in range(number):
            fn()
        best = min(best, (time.process_time() - start) / number)
    return best


def cpu_and_wall_time(fn, repeat=3):
    """The best CPU time and the best wall time of `repeat` calls."""
    best_cpu = best_wall = float("inf")
    for _ in range(repeat):
        wall, cpu = time.perf_counter(), time.process_time()
        fn()
        best_cpu = min(best_cpu, time.process_time() - cpu)
        best_wall = min(best_wall, time.perf_counter() - wall)
    return best_cpu, best_wall


def per_call(fn, seconds=0.3):
    """CPU seconds per call, with enough calls per repeat to last about `seconds`."""
    number = 1
    while cpu_time(fn, repeat=1, number=number) * number < seconds / 4 and number < 1 << 20:
        number *= 4
    return cpu_time(fn, number=number)


def verdict(ok):
    return "ok" if ok else "MISSED"


def split_concrete(n, distinct):
    """A 100 cm concrete shield split into n layers, one Material per layer or one shared."""
    if distinct:
        return [cc.Layer(100.0 / n, cc.Material(CONCRETE_COMPOSITION, 2.3)) for _ in range(n)]
    return [cc.Layer(100.0 / n, CONCRETE) for _ in range(n)]


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def bench_secondary():
    print("== secondary gamma: 2 MeV neutrons, 100 cm of concrete in n layers, AP")
    neutron = cc.Source("neutron", 2e6)
    before = peak_rss_mb()
    cc.calculate_secondary_photon_dose(split_concrete(400, True), neutron, "AP")
    grown = peak_rss_mb() - before
    print(f"  peak memory growth, 400 distinct layers {grown:7.1f} MB    target < 100 MB  {verdict(grown < 100)}")
    times = {}
    for n in (5, 50, 100, 200):
        for distinct in (False, True):
            layers = split_concrete(n, distinct)
            times[n, distinct] = per_call(lambda: cc.calculate_secondary_photon_dose(layers, neutron, "AP"))
            kind = "distinct" if distinct else "shared"
            print(f"  {n:4d} layers, {kind:8s} materials  {times[n, distinct] * 1e3:9.3f} ms")
    ratio = times[100, False] / times[5, False]
    print(f"  100 / 5 layers (shared)            {ratio:9.2f} x   target <= 5     {verdict(ratio <= 5)}")
    ratio = max(times[n, True] / times[n, False] for n in (5, 50, 100, 200))
    print(f"  distinct / shared (worst n)        {ratio:9.2f} x   target <= 1.5   {verdict(ratio <= 1.5)}")

    for distinct in (False, True):
        layers = split_concrete(100, distinct)
        quantity = cc.Quantity.secondary_photon_dose("AP")
        t = cpu_time(lambda: cc.build_weight_windows_maybe(layers, neutron, quantity, "photon"), repeat=1)
        kind = "distinct" if distinct else "shared"
        print(f"  100-layer secondary-photon plan, {kind:8s} {t:7.3f} s    target < 0.5 s  {verdict(t < 0.5)}")


def spline_data(n, constant_axis):
    rng = random.Random(17)
    points, results = [], []
    for _ in range(n):
        p = {"steel_cm": rng.uniform(0.0, 10.0), "concrete_cm": rng.uniform(10.0, 100.0),
             "water_cm": rng.uniform(0.0, 30.0)}
        b = math.exp(0.03 * p["steel_cm"] + 0.02 * p["concrete_cm"] + 0.04 * p["water_cm"])
        if constant_axis:
            p["lead_cm"] = 2.0
        r = cc.BuildupResult()
        r.buildup = {"dose-AP-photon": b * (1.0 + rng.gauss(0.0, 0.02))}
        r.pk = {"dose-AP-photon": 1e-14}
        r.mc_std_dev = {"dose-AP-photon": 0.02e-14 * b}
        points.append(p)
        results.append(r)
    return points, results


def bench_spline():
    print("== thin-plate-spline fit, 3 axes, one quantity")
    print(f"  load average {os.getloadavg()[0]:.2f}, {os.cpu_count()} cores; CPU time counts every thread, "
          "so the threaded LU lowers the wall time only")
    cpu, wall = {}, {}
    for n in (500, 1000, 2000):
        for constant in (False, True):
            points, results = spline_data(n, constant)
            cpu[n, constant], wall[n, constant] = cpu_and_wall_time(lambda: cc.BuildupFit(points, results),
                                                                    repeat=2 if n == 2000 else 3)
            label = "+ constant 4th axis" if constant else ""
            print(f"  {n:5d} points {label:20s} {cpu[n, constant]:8.3f} s CPU {wall[n, constant]:8.3f} s wall")
    t = wall[2000, False]
    print(f"  2000 points, wall                  {t:9.3f} s   target < 0.4 s  {verdict(t < 0.4)}")
    ratio = cpu[2000, True] / cpu[2000, False]
    print(f"  constant axis / without, CPU       {ratio:9.2f} x   target <= 1     {verdict(ratio <= 1.05)}"
          "  (5 % timing noise allowed)")
    ratio = wall[2000, True] / wall[2000, False]
    print(f"  constant axis / without, wall      {ratio:9.2f} x   target <= 1     {verdict(ratio <= 1.05)}")


def bench_spectrum():
    print("== spectra: per-line cost of a 1000-line against a 20-line spectrum, 3 layers")
    layers = [cc.Layer(10, WATER), cc.Layer(30, CONCRETE), cc.Layer(5, IRON)]
    for particle, low, high in (("photon", 2e4, 1e7), ("neutron", 1e3, 1.5e7)):
        rows = {}
        for lines in (20, 1000):
            step = (high / low) ** (1.0 / (lines - 1))
            source = cc.Source(particle, [(low * step ** k, 1.0 + (k % 3)) for k in range(lines)])
            rows["dose", lines] = per_call(lambda: cc.calculate_dose(layers, source, "AP")) / lines
            rows["transmission", lines] = per_call(lambda: cc.calculate_transmission(layers, source)) / lines
        for what in ("dose", "transmission"):
            ratio = rows[what, 1000] / rows[what, 20]
            print(f"  {particle:7s} {what:12s} {rows[what, 20] * 1e9:7.1f} ns/line (20), "
                  f"{rows[what, 1000] * 1e9:7.1f} ns/line (1000)  {ratio:5.2f} x   target <= 1.5  "
                  f"{verdict(ratio <= 1.5)}")


def bench_scan():
    print("== dose against the outer layer's thickness, 10,000 points, photons 1.25 MeV, 3 layers")
    import numpy as np

    inner = [cc.Layer(10, WATER), cc.Layer(30, CONCRETE)]
    source = cc.Source("photon", 1.25e6)
    thickness = np.linspace(0.01, 30.0, 10_000)

    def batch():
        return cc.scan_dose(inner + [cc.Layer(1.0, IRON)], source, "AP", thickness, buildup=None)

    # The same curve from the closed form, each cross section and the coefficient looked up once.
    tau_inner = -math.log(cc.calculate_transmission(inner, source))
    mu = -math.log(cc.calculate_transmission([cc.Layer(1.0, IRON)], source))
    one = cc.calculate_dose(inner + [cc.Layer(1.0, IRON)], source, "AP")
    coefficient = one.dose / one.flux
    r_inner = 40.0

    def formula():
        r = r_inner + thickness
        flux = np.exp(-(tau_inner + mu * thickness)) / (4.0 * np.pi * r * r)
        return flux, coefficient * flux

    def loop():
        return [cc.calculate_dose(inner + [cc.Layer(t, IRON)], source, "AP") for t in thickness.tolist()]

    flux, dose = batch()
    assert np.allclose(np.asarray(dose), formula()[1], rtol=1e-12, atol=0.0)
    t_batch = per_call(batch)
    t_formula = per_call(formula)
    t_loop = cpu_time(loop)
    print(f"  scan_dose                          {t_batch * 1e3:9.3f} ms")
    print(f"  numpy formula                      {t_formula * 1e3:9.3f} ms")
    print(f"  Python loop of calculate_dose      {t_loop * 1e3:9.3f} ms")
    ratio = t_batch / t_formula
    print(f"  scan_dose / numpy formula          {ratio:9.2f} x   target <= 3     {verdict(ratio <= 3)}")
    ratio = t_loop / t_batch
    print(f"  Python loop / scan_dose            {ratio:9.1f} x   target >= 10    {verdict(ratio >= 10)}")


SECTIONS = {"secondary": bench_secondary, "spline": bench_spline, "spectrum": bench_spectrum, "scan": bench_scan}


def main(argv):
    chosen = argv[1:] or list(SECTIONS)
    for name in chosen:
        SECTIONS[name]()


if __name__ == "__main__":
    main(sys.argv)
