"""Photon cross sections: the total per atom (MT501), thinned for log-log interpolation."""

import math
import os

from .catalogue import ELEMENT_SYMBOLS
from .endf6 import Section, read_endf

PHOTON_TOLERANCE = 5e-4  # relative, well inside the 0.1 % the table promises from 1 keV up


def loglog(x0, x1, y0, y1, x):
    return y0 * math.exp(math.log(y1 / y0) * math.log(x / x0) / math.log(x1 / x0))


def thin_loglog(xs, ys, tolerance, keep=()):
    """Indices of a sub-grid whose log-log interpolation reproduces the lin-lin table
    (its points and the midpoints between them) within `tolerance`; the ends, every point of
    a repeated energy (an absorption edge) and the indices in `keep` are always kept."""
    n = len(xs)
    fixed = {0, n - 1, *keep}
    for i in range(n - 1):
        if xs[i] == xs[i + 1]:
            fixed.update((i, i + 1))
    # Probe points: every tabulated point and the lin-lin midpoint of every interval.
    kept = [0]
    i = 0
    while i < n - 1:
        j = i + 1
        best = j
        while j < n:
            if j > i + 1 and xs[j - 1] == xs[j]:
                break
            if not _segment_ok(xs, ys, i, j, tolerance):
                break
            best = j
            if j in fixed:
                break
            j += 1
        kept.append(best)
        i = best
    return kept


def _segment_ok(xs, ys, i, j, tolerance):
    x0, x1, y0, y1 = xs[i], xs[j], ys[i], ys[j]
    if x1 == x0:
        return True
    for k in range(i, j):
        for x, y in ((xs[k], ys[k]), (0.5 * (xs[k] + xs[k + 1]),
                                      0.5 * (ys[k] + ys[k + 1]))):
            if abs(loglog(x0, x1, y0, y1, x) - y) > tolerance * y:
                return False
    return True


def refine_linlin(xs, ys, tolerance, above=1e3):
    """Insert points of the lin-lin table wherever, above `above` eV, log-log interpolation
    between two of its neighbouring points misses it (at the interval's midpoint) by more than
    `tolerance`."""
    out_x, out_y = [xs[0]], [ys[0]]
    for k in range(len(xs) - 1):
        stack = [(xs[k], ys[k], xs[k + 1], ys[k + 1])]
        while stack:
            x0, y0, x1, y1 = stack.pop()
            if x1 > x0:
                xm, ym = 0.5 * (x0 + x1), 0.5 * (y0 + y1)
                if (x1 > above and x1 - x0 > 1e-9 * x1
                        and abs(loglog(x0, x1, y0, y1, xm) - ym) > tolerance * ym):
                    stack.append((xm, ym, x1, y1))
                    stack.append((x0, y0, xm, ym))
                    continue
            out_x.append(x1)
            out_y.append(y1)
    return out_x, out_y


def photon_table(inputs, symbols=ELEMENT_SYMBOLS[:100]):
    """The records of the elements `symbols` (Z = 1 to 100 by default) in byte order of the
    symbol, and their provenance."""
    records = []
    provenance = {}
    for sym in symbols:
        z = ELEMENT_SYMBOLS.index(sym) + 1
        path = os.path.join(inputs, "photoatomic", f"photoat-{z:03d}_{sym}_000.endf")
        sec = Section(read_endf(path, {23})[(23, 501)])
        sec.cont()
        table = sec.tab1()
        xs, ys = table.x, table.y
        assert all(y > 0 for y in ys), sym
        xs, ys = refine_linlin(xs, ys, PHOTON_TOLERANCE)
        keep = [k for k, x in enumerate(xs) if math.log10(x) == round(math.log10(x))]
        kept = thin_loglog(xs, ys, PHOTON_TOLERANCE, keep)
        records.append((sym, ([xs[k] for k in kept], [ys[k] for k in kept])))
        provenance[sym] = ("ENDF/B-VIII.1 photo-atomic", os.path.basename(path), "")
    records.sort(key=lambda r: r[0].encode())
    return records, provenance
