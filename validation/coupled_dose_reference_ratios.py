"""The removal-diffusion coupled dose against the OpenMC reference ratios recorded for it.

Run:  python validation/coupled_dose_reference_ratios.py

The reference runs (OpenMC, isotropic point source at the centre of a sphere, ICRP 116 AP dose at
the surface; polyethylene with ENDF/B-VIII.0, water, concrete and iron with ENDF/B-VII.1) were
recorded as ratios of the point-kernel functions to Monte Carlo: calculate_dose for the neutron
dose, calculate_secondary_photon_dose for the photon dose, and the Monte Carlo photon share of
the total. This script turns them back into Monte Carlo doses with the same point-kernel
functions and prints calculate_coupled_dose over Monte Carlo. It is a yardstick of trends, not
a fit: the model has no parameter adjusted to these cases. The OpenMC-bridge validation suite
compares with the tallies themselves, with their uncertainties.
"""
import math

import corvane_core as cc

POLYETHYLENE = cc.Material({"H": 0.143716, "C": 0.856284}, 0.94)
WATER = cc.Material({"H2O": 1.0}, 1.0)
CONCRETE = cc.Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                        "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
IRON = cc.Material({"Fe": 1.0}, 7.874)


def watt_lines(a=0.988e6, b=2.249e-6, count=20):
    """A U-235 Watt spectrum as `count` lines, log-spaced from 0.1 to 15 MeV."""
    edges = [0.1e6 * 150 ** (k / count) for k in range(count + 1)]
    lines = []
    for lo, hi in zip(edges, edges[1:]):
        n = 50
        w = sum(math.exp(-(lo + (hi - lo) * (j + 0.5) / n) / a)
                * math.sinh(math.sqrt(b * (lo + (hi - lo) * (j + 0.5) / n)))
                for j in range(n)) * (hi - lo) / n
        lines.append((math.sqrt(lo * hi), w))
    return lines


# (label, material, thickness cm, source, neutron point kernel / MC, secondary photon / MC,
#  MC photon share of the total)
CASES = [
    ("PE 2 MeV", POLYETHYLENE, 5, 2e6, 0.82, 1 / 940, 0.0014),
    ("PE 2 MeV", POLYETHYLENE, 10, 2e6, 0.97, None, 0.03),
    ("PE 2 MeV", POLYETHYLENE, 20, 2e6, 2.2, None, 0.38),
    ("PE 2 MeV", POLYETHYLENE, 30, 2e6, 6.4, None, 0.87),
    ("PE 2 MeV", POLYETHYLENE, 50, 2e6, 120, 1 / 46000, 0.999),
    ("PE Watt", POLYETHYLENE, 5, "watt", 0.79, None, None),
    ("PE Watt", POLYETHYLENE, 10, "watt", 0.84, None, None),
    ("PE Watt", POLYETHYLENE, 20, "watt", 1.20, None, None),
    ("PE Watt", POLYETHYLENE, 30, "watt", 1.81, None, None),
    ("PE Watt", POLYETHYLENE, 50, "watt", 4.1, None, None),
    ("water 2 MeV", WATER, 10, 2e6, 0.93, 5e-4, None),
    ("water 2 MeV", WATER, 30, 2e6, 4.0, 1e-4, None),
    ("concrete 2 MeV", CONCRETE, 20, 2e6, 0.98, 0.043, None),
    ("concrete 2 MeV", CONCRETE, 50, 2e6, 8.4, 0.011, None),
    ("iron 2 MeV", IRON, 10, 2e6, 0.38, 0.91, None),
    ("iron 2 MeV", IRON, 30, 2e6, 0.084, 0.042, None),
]


def main(photon_buildup=None):
    print("case              cm   neutron/MC   photon/MC   (photon share: model, MC)")
    for label, material, t, energy, n_ratio, g_ratio, share in CASES:
        layers = [cc.Layer(t, material)]
        source = cc.Source("neutron", watt_lines() if energy == "watt" else energy)
        r = cc.calculate_coupled_dose(layers, source, "AP", photon_buildup)
        mc_neutron = cc.calculate_dose(layers, source, "AP").dose / n_ratio
        mc_photon = None
        if g_ratio is not None:
            mc_photon = cc.calculate_secondary_photon_dose(layers, source, "AP").secondary_photon_dose / g_ratio
        elif share is not None:
            mc_photon = mc_neutron * share / (1 - share)
        photon = f"{r.photon_dose / mc_photon:9.2f}" if mc_photon else "        -"
        shares = f"{r.photon_dose / r.total_dose:.3f}, {share}" if share is not None else ""
        print(f"{label:16s} {t:4d} {r.neutron_dose / mc_neutron:10.2f}  {photon}     {shares}")


if __name__ == "__main__":
    main()
