"""Neutron removal cross sections: total less the forward-scattered part of elastic."""

import csv
import os

from .catalogue import split_name
from .common import open_input
from .endf6 import Section, Tab1, interpolate_law, mf3, read_endf


def legendre_at_zero(n):
    """P_n(0): zero for odd n, (-1)^k (2k-1)!!/(2k)!! for n = 2k."""
    if n % 2:
        return 0.0
    value = 1.0
    for k in range(1, n // 2 + 1):
        value *= -(2 * k - 1) / (2 * k)
    return value


def forward_fraction_legendre(coefficients):
    """Integral over mu in [0, 1] of f(mu) = sum_l (2l+1)/2 a_l P_l(mu), a_0 = 1.
    (2l+1)/2 * int_0^1 P_l = (P_{l-1}(0) - P_{l+1}(0)) / 2 for l >= 1."""
    total = 0.5
    for l, a in enumerate(coefficients, start=1):
        if l % 2:
            total += a * (legendre_at_zero(l - 1) - legendre_at_zero(l + 1)) / 2.0
    return total


def forward_fraction_table(table):
    """Integral over mu in [0, 1] of a tabulated angular distribution, by its own laws."""
    xs, ys = table.x, table.y
    total = 0.0
    for i in range(len(xs) - 1):
        a, b = xs[i], xs[i + 1]
        lo, hi = max(a, 0.0), min(b, 1.0)
        if hi <= lo:
            continue
        law = table.law_of_interval(i)
        if law == 1:
            total += ys[i] * (hi - lo)
        elif law == 2 or (law in (3, 5) and a <= 0.0):  # log-x laws need mu > 0
            y_lo = interpolate_law(2, a, b, ys[i], ys[i + 1], lo)
            y_hi = interpolate_law(2, a, b, ys[i], ys[i + 1], hi)
            total += 0.5 * (y_lo + y_hi) * (hi - lo)
        else:  # logarithmic laws: Simpson on a fine subdivision (the integrand is smooth)
            steps = 64
            h = (hi - lo) / steps
            acc = 0.0
            for k in range(steps + 1):
                w = 1 if k in (0, steps) else (4 if k % 2 else 2)
                acc += w * interpolate_law(law, a, b, ys[i], ys[i + 1], lo + k * h)
            total += acc * h / 3.0
    return total


def elastic_forward_fractions(sections):
    """[(E, F(E))] on the MF4/MT2 incident grid (both ranges when LTT=3)."""
    sec = Section(sections[(4, 2)])
    _, _, _, ltt, _, _ = sec.cont()
    _, _, li, _, _, _ = sec.cont()
    out = []
    if li == 1:
        return None
    if ltt in (1, 3):
        *_, ne = sec.tab2()
        for _ in range(ne):
            (_, energy, _, _, _, _), coefficients = sec.list_record()
            out.append((energy, forward_fraction_legendre(coefficients)))
    if ltt in (2, 3):
        *_, ne = sec.tab2()
        for _ in range(ne):
            table = sec.tab1()
            out.append((table.c2, forward_fraction_table(table)))
    return out


def removal_cross_section(path, free_neutron=False):
    """removal(E) = sigma_MT1(E) - F(E) sigma_MT2(E), never below 0.

    The grid is the union of the MF4/MT2 incident energies (both ranges when LTT=3) and the
    MF3 energies of MT1 and MT2, so that neither the angular data nor the cross-section
    structure is lost; F is interpolated linearly between MF4 energies. An energy that any of
    the three repeats is kept twice where the removal cross section steps there: left limits
    on the first, right limits on the second point."""
    sections = read_endf(path, {3, 4})
    total = mf3(sections, 1)
    elastic = mf3(sections, 2)
    fractions = elastic_forward_fractions(sections)
    if free_neutron:
        fractions = [(e, 0.5) for e, _ in fractions]  # identical particles: both hemispheres alike
    forward = Tab1(0, 0, 0, 0, [len(fractions)], [2], [e for e, _ in fractions],
                   [f for _, f in fractions])
    lo, hi = total.x[0], total.x[-1]
    multiplicity = {}
    for xs in (total.x, elastic.x, forward.x):
        seen = {}
        for x in xs:
            if lo <= x <= hi:
                seen[x] = seen.get(x, 0) + 1
        for x, count in seen.items():
            multiplicity[x] = max(multiplicity.get(x, 0), min(count, 2))
    grid, values = [], []
    for x in sorted(multiplicity):
        sides = ("left", "right") if multiplicity[x] == 2 else ("right",)
        for side in sides:
            value = (total.at(x, side) - clamped(forward, x, side) * elastic.at(x, side))
            value = value if value > 0.0 else 0.0
            if side == "right" and len(sides) == 2 and value == values[-1]:
                continue  # no step in the removal cross section after all
            grid.append(x)
            values.append(value)
    return grid, values


def clamped(table, x, side):
    """A table's value at x, held constant beyond its ends."""
    if x <= table.x[0]:
        return table.y[0] if side == "left" else table.at(table.x[0], side)
    if x >= table.x[-1]:
        return table.at(table.x[-1], side)
    return table.at(x, side)


def neutron_sources(inputs):
    """[(key, file or '', evaluation)] from neutrons/SOURCES.csv in byte order of the key."""
    with open_input(os.path.join(inputs, "neutrons", "SOURCES.csv"), encoding="ascii") as f:
        rows = [(r["key"], r["file"], r["evaluation"]) for r in csv.DictReader(f)]
    rows.sort(key=lambda r: r[0].encode())
    return rows


def stand_in_for(key, evaluated):
    """The nearest evaluated isotope of the same element: nearest mass number, the lighter on
    a tie, a ground state before a metastable state of the same mass number."""
    sym, a, _ = split_name(key)
    best = None
    for other in evaluated:
        if other == "n1":
            continue
        osym, oa, om = split_name(other)
        if osym != sym:
            continue
        rank = (abs(oa - a), oa, om)
        if best is None or rank < best[0]:
            best = (rank, other)
    if best is None:
        raise ValueError(f"no evaluated isotope of {sym} to stand in for {key}")
    return best[1]


def neutron_table(inputs):
    rows = neutron_sources(inputs)
    assert len(rows) == 557
    evaluated = {key: (file, evaluation) for key, file, evaluation in rows if file}
    records, provenance = {}, {}
    for key, file, evaluation in rows:
        if not file:
            continue
        path = os.path.join(inputs, "neutrons", file)
        records[key] = removal_cross_section(path, free_neutron=(key == "n1"))
        provenance[key] = (evaluation, file, "")
    for key, file, _ in rows:
        if file:
            continue
        source = stand_in_for(key, evaluated)
        records[key] = records[source]
        provenance[key] = (evaluated[source][1], evaluated[source][0], source)
    return [(key, records[key]) for key, _, _ in rows], provenance
