"""Time of the calculation functions on everyday shields, including the Python call.

Run:  python benchmarks/bench_calculations.py
"""
import time
import timeit

import corvane_core as cc
from common import CONCRETE, IRON, STEEL, WATER, per_call


def main():
    layers = [cc.Layer(10, WATER), cc.Layer(30, CONCRETE), cc.Layer(5, IRON)]
    taylor = cc.BuildupModel.taylor(10.0, -0.1, 0.05)
    photon = cc.Source("photon", 1.25e6)
    neutron = cc.Source("neutron", 2e6)
    spectrum = cc.Source("neutron", [(2e5 * (i + 1), 1.0) for i in range(10)])
    rows = [
        ("calculate_dose photon 1.25 MeV, 3 layers, Taylor",
         lambda: cc.calculate_dose(layers, photon, "AP", taylor), 2.0),
        ("calculate_dose neutron 2 MeV, 3 layers", lambda: cc.calculate_dose(layers, neutron, "AP"), 2.0),
        ("calculate_dose neutron 10-line spectrum", lambda: cc.calculate_dose(layers, spectrum, "AP"), 10.0),
    ]
    print("calculation                                          time/call      target")
    for label, fn, target in rows:
        print(f"{label:52s} {per_call(fn) * 1e6:8.2f} us   < {target:g} us")
    # Repeated calls reuse each material's memo of cross sections at an energy already seen; a
    # scan over energies pays for the table lookups on every call.
    fresh_sources = [cc.Source("neutron", 1.0e6 + 1.0 * i) for i in range(20_000)]
    start = time.perf_counter()
    for s in fresh_sources:
        cc.calculate_dose(layers, s, "AP")
    t = (time.perf_counter() - start) / len(fresh_sources)
    print(f"{'calculate_dose neutron, a new energy every call':52s} {t * 1e6:8.2f} us")
    gp_against_taylor(layers, taylor, photon)
    coupled = [cc.Layer(50, CONCRETE), cc.Layer(10, STEEL), cc.Layer(20, WATER)]
    t = per_call(lambda: cc.calculate_secondary_photon_dose(coupled, neutron, "AP"))
    print(f"{'calculate_secondary_photon_dose 2 MeV, 3 layers':52s} {t * 1e3:8.3f} ms   < 2 ms")


def gp_against_taylor(layers, taylor, photon):
    """GP build-up (ANSI/ANS-6.4.3) against Taylor on the same photon dose: target within 2x.
    The two are timed in alternation and the best of five rounds is kept, so that the load of a
    shared machine falls on both alike."""
    outer_concrete = [cc.Layer(5, IRON), cc.Layer(30, CONCRETE)]
    cases = [
        ("ans643('concrete')", layers, cc.BuildupModel.ans643("concrete")),
        ("ans643(), outermost iron", layers, cc.BuildupModel.ans643()),
        ("ans643(), outermost concrete (Z_eq)", outer_concrete, cc.BuildupModel.ans643()),
        ("ans643(rule='broder'), 3 layers (Z_eq)", layers, cc.BuildupModel.ans643(rule="broder")),
    ]

    def best_of_rounds(time_one):
        best = [float("inf"), float("inf")]
        for _ in range(5):
            for k, model in enumerate((taylor, gp_model)):
                best[k] = min(best[k], time_one(model))
        return best

    print("photon dose 1.25 MeV, GP against Taylor              time/call      ratio (target < 2)")
    for label, stack, gp_model in cases:  # noqa: B007 (best_of_rounds reads gp_model)
        t_taylor, t_gp = best_of_rounds(
            lambda m: min(timeit.repeat(lambda: cc.calculate_dose(stack, photon, "AP", m), number=2000,
                                        repeat=3)) / 2000)
        print(f"{label:52s} {t_gp * 1e6:8.2f} us   {t_gp / t_taylor:5.2f}")
    # A new energy on every call: no memo helps either model, every table lookup is paid.
    for label, stack, gp_model in cases[:3]:  # noqa: B007 (best_of_rounds reads gp_model)
        def scan(m, offset=[0.0]):  # noqa: B006 (the default list counts the calls)
            offset[0] += 0.5  # never an energy seen before
            sources = [cc.Source("photon", 1.0e6 + offset[0] + 1.0 * i) for i in range(2_000)]
            start = time.perf_counter()
            for s in sources:
                cc.calculate_dose(stack, s, "AP", m)
            return (time.perf_counter() - start) / len(sources)
        t_taylor, t_gp = best_of_rounds(scan)
        print(f"{label + ', new energy':52s} {t_gp * 1e6:8.2f} us   {t_gp / t_taylor:5.2f}")


if __name__ == "__main__":
    main()
