"""Cross-section windows against the group-averaged totals of the removal-diffusion model.

Run:  python validation/window_self_shielding.py [--inputs ../shared/data]

The removal-diffusion groups attenuate with 1/E-averaged cross sections. Behind a thick shield the
neutrons that arrive are those that found the minima of the total cross section (O16's windows
near 2.35 and 3.4 MeV, Si28's, Fe56's): the transmission through x cm of one nuclide at atom
density N, averaged over a group with a flat lethargy spectrum, is <exp(-N sigma(E) x)>, and the
total that would give it, -ln<exp(-N sigma x)> / (N x), falls below the group average as x grows
(self-shielding of the transmission). Prints both for the nuclides of the validation shields at
their atom densities in those shields (10^24 / cm^3), from the evaluations' MF3 totals (for
Si28 and Fe56 the trimmed files keep only the background below their resolved-resonance limits,
1.75 and 0.85 MeV: the groups below are left out). Standard library only.
"""
import argparse
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "data"))

import build_tables as bt  # noqa: E402

GROUPS = (2.0e7, 1.4e7, 1.0e7, 7.0e6, 5.0e6, 3.5e6, 2.5e6, 1.7e6, 1.2e6, 8.0e5)
# (shield, nuclide file, lowest group bound evaluated pointwise, atom density 1e24/cm^3)
CASES = (
    ("concrete", "n-008_O_016.endf", 8.0e5, 0.0460),
    ("concrete", "n-014_Si_028.endf", 1.7e6, 0.0155),
    ("polyethylene", "n-006_C_012.endf", 8.0e5, 0.0408),
    ("iron", "n-026_Fe_056.endf", 8.0e5, 0.0790),
)
THICKNESSES = (25.0, 50.0, 100.0)
SAMPLES = 4000


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", default=os.path.join(HERE, "..", "..", "shared", "data"))
    args = parser.parse_args(argv)
    print("| shield | nuclide | group (MeV) | 1/E average (b) | "
          + " | ".join(f"effective at {x:g} cm (b)" for x in THICKNESSES) + " |")
    print("|---|---|---|---|" + "---|" * len(THICKNESSES))
    for shield, name, lowest, density in CASES:
        total = bt.mf3(bt.read_endf(os.path.join(args.inputs, "neutrons", name), {3}), 1)
        for hi, lo in zip(GROUPS, GROUPS[1:]):
            if lo < lowest:
                break
            sigma = [total(lo * (hi / lo) ** ((k + 0.5) / SAMPLES)) for k in range(SAMPLES)]
            average = sum(sigma) / SAMPLES
            effective = [-math.log(sum(math.exp(-density * s * x) for s in sigma) / SAMPLES) / (density * x)
                         for x in THICKNESSES]
            print(f"| {shield} | {name} | {lo / 1e6:g}-{hi / 1e6:g} | {average:.3f} | "
                  + " | ".join(f"{e:.3f}" for e in effective) + " |")


if __name__ == "__main__":
    main()
