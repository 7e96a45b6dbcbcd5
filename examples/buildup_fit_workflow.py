"""From Monte Carlo build-up results to a dose at an unsimulated thickness.

A neutron source of 2 MeV sits behind a water shield. "Monte Carlo" runs at five thicknesses give
tallies of the neutron dose and of the dose of the capture photons born in the shield; here the
tallies are synthetic: the point-kernel dose from `calculate_dose` times a known build-up curve, with
a few per cent of seeded statistical noise and matching standard deviations.

The workflow:
1. build one BuildupResult per thickness (mc, mc_std_dev, pk; build-up = mc / pk) and add the
   neutron + capture-photon totals with synthesize_dose_totals();
2. save the results to a JSON file and load them back (the usual cache between transport runs);
3. fit them with BuildupFit (one axis: Shin-Ishii for the neutron dose, power saturation for the
   capture photons, their sum for the total);
4. pass fit.interpolate(...) as the `buildup` argument of calculate_dose at a thickness that was
   never simulated, and scale the dose to a source strength.

Run: python3 examples/buildup_fit_workflow.py   (with corvane_core importable)
"""
import math
import pathlib
import random
import tempfile

import corvane_core as cc

GEOMETRY = "AP"
NEUTRON_KEY = f"dose-{GEOMETRY}-neutron"
PHOTON_KEY = f"dose-{GEOMETRY}-coupled-photon"
TOTAL_KEY = f"dose-{GEOMETRY}-total"

SIMULATED_THICKNESSES_CM = [10.0, 20.0, 30.0, 40.0, 50.0]
QUERY_THICKNESS_CM = 35.0
SOURCE_STRENGTH = 1.0e10  # neutrons per second


def true_neutron_buildup(t):
    """The build-up curve the synthetic tallies are drawn from (Shin-Ishii form)."""
    A, a1, a2 = 3.0, -0.04, 0.05
    return A * math.exp(-a1 * t) + (1.0 - A) * math.exp(-a2 * t)


def true_photon_ratio(t):
    """Capture-photon dose relative to the neutron point-kernel dose (zero without a shield)."""
    return 0.02 * t ** 1.1 * (1.0 - math.exp(-0.08 * t))


def synthetic_result(layers, source, t, rng):
    """One BuildupResult as a Monte Carlo run would report it, with 2-3 % relative noise."""
    pk_n = cc.calculate_dose(layers, source, GEOMETRY).dose
    rel_n, rel_p = 0.02, 0.03
    result = cc.BuildupResult()
    result.mc = {
        NEUTRON_KEY: pk_n * true_neutron_buildup(t) * (1.0 + rng.gauss(0.0, rel_n)),
        PHOTON_KEY: pk_n * true_photon_ratio(t) * (1.0 + rng.gauss(0.0, rel_p)),
    }
    result.mc_std_dev = {key: abs(value) * rel for (key, value), rel in zip(result.mc.items(), (rel_n, rel_p))}
    result.pk = {NEUTRON_KEY: pk_n}
    result.buildup = {NEUTRON_KEY: result.mc[NEUTRON_KEY] / pk_n}
    # Adds dose-AP-total and the capture-photon build-up, both relative to the neutron point kernel.
    result.synthesize_dose_totals()
    return result


def main():
    water = cc.Material.named("water")
    source = cc.Source("neutron", 2.0e6)
    rng = random.Random(20240611)

    results = [synthetic_result([cc.Layer(t, water)], source, t, rng) for t in SIMULATED_THICKNESSES_CM]

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "water_buildup.json"
        cc.BuildupResult.save(results, path)
        loaded = cc.BuildupResult.load(path)
    print(f"saved and reloaded {len(loaded)} Monte Carlo results")

    fit = cc.BuildupFit([{"water_cm": t} for t in SIMULATED_THICKNESSES_CM], loaded)
    print(fit)
    lo, hi = fit.axis_ranges["water_cm"]
    print(f"simulated range: {lo:g} cm to {hi:g} cm of water")

    layers = [cc.Layer(QUERY_THICKNESS_CM, water)]
    no_buildup = cc.calculate_dose(layers, source, GEOMETRY)
    print(f"\nat {QUERY_THICKNESS_CM:g} cm of water (not simulated), {source!r}, geometry {GEOMETRY}:")
    print(f"  uncollided neutron dose     {no_buildup.dose:.4e} Sv per source neutron")

    neutron_b = fit.interpolate(NEUTRON_KEY, water_cm=QUERY_THICKNESS_CM)
    dose = cc.calculate_dose(layers, source, GEOMETRY, buildup=neutron_b)
    print(f"  neutron build-up factor     {neutron_b.value:.4f} (curve used for the tallies: "
          f"{true_neutron_buildup(QUERY_THICKNESS_CM):.4f})")
    print(f"  neutron dose with build-up  {dose.dose:.4e} Sv per source neutron")

    # The total is relative to the neutron point kernel, so it goes into the same neutron calculation.
    total_b = fit.interpolate(TOTAL_KEY, water_cm=QUERY_THICKNESS_CM)
    total = cc.calculate_dose(layers, source, GEOMETRY, buildup=total_b)
    print(f"  total build-up factor       {total_b.value:.4f} (neutrons + capture photons)")
    print(f"  total dose                  {total.dose:.4e} Sv per source neutron")

    scaled = total.scale(SOURCE_STRENGTH)
    print(f"  total dose rate at {SOURCE_STRENGTH:.1e} n/s: {scaled.dose:.4e} Sv/s = "
          f"{scaled.dose * 3600.0 * 1e6:.4g} uSv/h")


if __name__ == "__main__":
    main()
