"""decay_photon_lines after decay and ingrowth against radioactivedecay's own solution, every nuclide.

Run:  python validation/decay_chains_vs_radioactivedecay.py
      (needs `pip install radioactivedecay==0.6.1`, which brings numpy, scipy, sympy, pandas,
      networkx and matplotlib; best in a venv of its own beside the installed module)

For each of the 1,252 ICRP 107 radionuclides, 1 Bq at t = 0, and each time of TIMES_S:
radioactivedecay 0.6.1 (A. Malins, T. Lemoine, J. Open Source Softw. 7 (2022) 3318; same ICRP 107
chains, solved by its precomputed eigenvector matrices) gives the activity of every member at t;
those activities times each member's own lines (decay_photon_lines({member: 1})) are the reference
lines, set beside decay_photon_lines({nuclide: 1}, decay_time_s=t) (Bateman's solution per chain
path in the module). Printed: the pairs compared, the worst relative difference of the photon
energy per second, and of any line above 1e-6 of the strongest reference line (and above 1e-250
photons/s, where both sides are rounding noise).
"""
import time

import radioactivedecay as rd

import corvane_core as cc

YEAR_S = 365.2422 * 86400.0
TIMES_S = [60.0, 86400.0, YEAR_S, 1e3 * YEAR_S]


def main():
    own_lines = {}

    def lines_of(name):
        if name not in own_lines:
            try:
                own_lines[name] = cc.decay_photon_lines({name: 1.0})
            except ValueError:  # a stable nuclide
                own_lines[name] = None
        return own_lines[name]

    worst_energy, worst_line, pairs = (0.0, None), (0.0, None), 0
    start = time.perf_counter()
    for name in rd.DEFAULTDATA.nuclides:
        if lines_of(name) is None:
            continue
        for t in TIMES_S:
            activities = rd.Inventory({name: 1.0}, "Bq").decay(t, "s").activities("Bq")
            reference = {}
            for member, activity in activities.items():
                for energy, yield_per_decay in lines_of(member) or []:
                    reference[energy] = reference.get(energy, 0.0) + activity * yield_per_decay
            got = dict(cc.decay_photon_lines({name: 1.0}, decay_time_s=t))
            e_ref = sum(e * p for e, p in reference.items())
            e_got = sum(e * p for e, p in got.items())
            if max(e_ref, e_got) > 1e-300:
                d = abs(e_ref - e_got) / max(e_ref, e_got)
                if d > worst_energy[0]:
                    worst_energy = (d, f"{name} at {t:.4g} s: {e_ref:.10g} / {e_got:.10g} eV/s")
            strongest = max(reference.values(), default=0.0)
            for energy, p in reference.items():
                if p > 1e-6 * strongest and p > 1e-250:
                    d = abs(got.get(energy, 0.0) - p) / p
                    if d > worst_line[0]:
                        where = f"{name} at {t:.4g} s, {energy / 1e3:.3f} keV"
                        worst_line = (d, f"{where}: {p:.10g} / {got.get(energy)}")
            pairs += 1
    print(f"{pairs} (nuclide, time) pairs in {time.perf_counter() - start:.0f} s")
    print(f"worst photon energy per second, relative: {worst_energy[0]:.2e} ({worst_energy[1]})")
    print(f"worst line, relative:                     {worst_line[0]:.2e} ({worst_line[1]})")


if __name__ == "__main__":
    main()
