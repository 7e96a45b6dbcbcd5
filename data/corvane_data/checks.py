"""Cross-checks: the generated image, read back as the module reads it, against an independent
reading of the evaluated files (the `endf` package from PyPI), the reference values, and the
SHA-256 digests recorded beside the tables.

One function per family of checks; each adds its results to a Checker. `check` runs them all."""

import bisect
import math
import os
import re

from .catalogue import ELEMENT_SYMBOLS
from .common import GENERATED
from .dose import DOSE_FILE_COLUMNS
from .provenance import DIGESTS, OUTPUTS, verify_digests
from .removal import neutron_sources

CHECK_NEUTRONS = ("n1", "H1", "H2", "Li7", "B10", "C12", "O16", "Al27", "Fe56", "Cu63", "Zr90",
                  "W181", "Pb208", "U235", "U238")
CHECK_PRODUCTION = ("H2", "B10", "Na23", "Cl35", "Fe56", "Pb208", "U238")

# (table, key, energy eV, value, relative tolerance): values the tables must reproduce.
TELLING_VALUES = (
    ("neutron", "H1", 0.0253, 10.55062, 1e-7),
    ("neutron", "H1", 1e6, 2.126672, 1e-6),
    ("neutron", "H1", 2e7, 0.246611, 1e-6),
    ("neutron", "B10", 1e-5, 193393.96, 1e-7),
    ("neutron", "n1", 1e-5, 10.7521, 1e-7),
    ("neutron", "Fe56", 1e-5, 0.0, 0.0),
    ("neutron", "O16", 1e-5, 1.930778, 1e-6),     # ENDF/B-VII.1
    ("neutron", "Fe56", 1e6, 1.687174, 1e-6),     # ENDF/B-VII.1
    ("photon", "H", 1e6, 0.211105, 1e-5),
    ("photon", "Fe", 1e6, 5.551953, 1e-6),
    ("photon", "Pb", 1e6, 24.347081, 1e-6),
    ("photon dose", "AP", 1e6, 4.49, 1e-12),
    ("photon dose", "ISO", 1e6, 3.25, 1e-12),
    ("neutron dose", "AP", 1e6, 301.0, 1e-12),
    ("neutron dose", "ISO", 1e6, 137.0, 1e-12),
)


def read_generated(generated=GENERATED):
    """The tables as the module sees them: the index parsed from tables.inc, arrays from
    tables.bin and line_values.bin."""
    import numpy as np
    image = np.fromfile(os.path.join(generated, "tables.bin"), dtype="<f8")
    line_values = np.fromfile(os.path.join(generated, "line_values.bin"), dtype="<f4").astype(np.float64)
    with open(os.path.join(generated, "tables.inc"), encoding="ascii") as f:
        text = f.read()

    def body(name):
        i = text.index(name + "[")
        return text[i:text.index("};", i)]

    def arr(off, n):
        return image[int(off):int(off) + int(n)]

    xs_re = re.compile(r'\{"([^"]+)", IMG\((\d+), (\d+)\), IMG\((\d+), (\d+)\)\}')
    tables = {}
    for name, label in (("kNeutronTable", "neutron"), ("kPhotonTable", "photon"),
                        ("kPhotonDoseTable", "photon dose"), ("kNeutronDoseTable", "neutron dose")):
        tables[label] = [(k, arr(a, b), arr(c, d)) for k, a, b, c, d in xs_re.findall(body(name))]
    dists = [(float(e), arr(a, b), arr(c, d)) for a, b, c, d, e in re.findall(
        r"\{IMG\((\d+), (\d+)\), IMG\((\d+), (\d+)\), ([^}]+)\}", body("kDistributions"))]
    reactions = [(arr(a, b), arr(c, d), dists[int(f):int(f) + int(n)]) for a, b, c, d, f, n in
                 re.findall(r"\{IMG\((\d+), (\d+)\), IMG\((\d+), (\d+)\), DISTS\((\d+), (\d+)\)\}",
                            body("kReactions"))]
    windows = [tuple(map(int, w)) for w in re.findall(r"\{(\d+), (\d+), (\d+)\}", body("kLineWindows"))]

    def line_block(grid, line_energies, stored, first_window):
        # Each line's stored run back on the full grid, zero outside it.
        full = np.zeros((len(line_energies), len(grid)))
        for k, (first, count, offset) in enumerate(windows[first_window:first_window + len(line_energies)]):
            full[k, first:first + count] = stored[offset:offset + count]
        return grid, line_energies, full

    blocks = [line_block(arr(a, b), arr(c, d), line_values[int(e):int(e) + int(f)], int(w))
              for a, b, c, d, e, f, w, _ in
              re.findall(r"\{IMG\((\d+), (\d+)\), IMG\((\d+), (\d+)\), LINES\((\d+), (\d+)\), "
                         r"WINDOWS\((\d+), (\d+)\)\}", body("kLineBlocks"))]
    production = {}
    for key, first, count, _, block in re.findall(
            r'\{"([^"]+)", REACTIONS\((\d+), (\d+)\), (nullptr|&kLineBlocks\[(\d+)\])\}',
            body("kPhotonProductionTable")):
        production[key] = (reactions[int(first):int(first) + int(count)],
                           blocks[int(block)] if block else None)
    return tables, production


def module_interpolate(grid, values, x):
    """The module's interpolation rule: log-log, linear where a logarithm is undefined, the
    upper side of a step, None outside."""
    n = len(grid)
    if n < 2 or not grid[0] <= x <= grid[-1]:
        return None
    i = min(bisect.bisect_right(grid, x) - 1, n - 2)
    x0, x1, y0, y1 = grid[i], grid[i + 1], values[i], values[i + 1]
    if min(x0, x1, y0, y1) <= 0:
        return y0 + (y1 - y0) * ((x - x0) / (x1 - x0))
    return math.exp(math.log(y0) + (math.log(y1) - math.log(y0))
                    * ((math.log(x) - math.log(x0)) / (math.log(x1) - math.log(x0))))


class Checker:
    def __init__(self):
        self.failures = 0
        self.checks = 0

    def expect(self, ok, what):
        self.checks += 1
        if not ok:
            self.failures += 1
            print(f"FAIL {what}")


def forward_integral_exact(f):
    """Integral over mu in [0, 1] of an `endf` Tabulated1D, interval by interval in closed form
    (histogram, lin-lin, and log-lin as an exponential)."""
    import numpy as np
    x = np.asarray(f.x)
    bounds = list(np.asarray(f.breakpoints))
    laws = list(np.asarray(f.interpolation))
    total = 0.0
    for i in range(len(x) - 1):
        lo, hi = max(x[i], 0.0), min(x[i + 1], 1.0)
        if hi <= lo:
            continue
        law = next(l for b, l in zip(bounds, laws) if i + 1 < b) if i + 1 < bounds[-1] else laws[-1]
        y0 = float(f(lo)) if lo > x[i] else float(f.y[i])
        y1 = float(f(hi)) if hi < x[i + 1] else float(f.y[i + 1])
        if law == 1:
            total += float(f.y[i]) * (hi - lo)
        elif law == 4 and y0 > 0 and y1 > 0 and y0 != y1:
            k = math.log(y1 / y0) / (hi - lo)
            total += y0 * math.expm1(k * (hi - lo)) / k
        else:
            total += 0.5 * (y0 + y1) * (hi - lo)
    return total


def check_layout(c, tables, production):
    """Keys, byte order, grid shapes and table sizes."""
    import numpy as np
    for label, rows in tables.items():
        keys = [k for k, _, _ in rows]
        c.expect(keys == sorted(keys, key=str.encode), f"{label} keys in byte order")
        for k, g, v in rows:
            c.expect(len(g) == len(v) >= 2 and np.all(np.diff(g) >= 0) and g[-2] < g[-1],
                     f"{label} {k} grid non-decreasing, last two points distinct")
            c.expect(np.all(v >= 0), f"{label} {k} values not negative")
    c.expect(len(tables["neutron"]) == 557 and len(tables["photon"]) == 100, "table sizes")
    c.expect([k for k, *_ in tables["photon dose"]] == ["AP", "ISO", "LLAT", "PA", "RLAT", "ROT"],
             "dose geometry keys")
    c.expect(all(g[0] == 1e-5 for _, g, _ in tables["neutron"]), "neutron grids start at 1e-5 eV")
    c.expect(all(g[0] == 1.0 and g[-1] == 1e11 for _, g, _ in tables["photon"]),
             "photon grids span 1 eV to 1e11 eV")
    c.expect(len(production) == 395, "395 photon-production records")


def check_telling_values(c, by_key):
    for label, key, energy, value, tol in TELLING_VALUES:
        g, v = by_key[label][key]
        got = module_interpolate(list(g), list(v), energy)
        c.expect(got is not None and abs(got - value) <= tol * abs(value) + 1e-12,
                 f"{label} {key} at {energy} eV: {got} against {value}")


def check_dose(c, by_key, inputs):
    """The dose tables against the ICRP 116 files, value for value."""
    import numpy as np
    for particle in ("photon", "neutron"):
        raw = np.loadtxt(os.path.join(inputs, "dose", f"icrp116_{particle}s.txt"), skiprows=3)
        for col, geometry in enumerate(DOSE_FILE_COLUMNS, start=1):
            g, v = by_key[f"{particle} dose"][geometry]
            c.expect(np.allclose(g, raw[:, 0] * 1e6, rtol=1e-15) and np.array_equal(v, raw[:, col]),
                     f"{particle} dose {geometry} against ICRP 116")


def check_photon(c, by_key, inputs):
    """Log-log of the table against MT501 (lin-lin as evaluated) at every evaluated point and
    midpoint from 1 keV, and every absorption edge kept as a step."""
    import endf
    import numpy as np
    worst = (0.0, "")
    for z in range(1, 101):
        sym = ELEMENT_SYMBOLS[z - 1]
        mat = endf.Material(os.path.join(inputs, "photoatomic", f"photoat-{z:03d}_{sym}_000.endf"))
        total = mat.section_data[23, 501]["sigma"]
        x, y = np.asarray(total.x), np.asarray(total.y)
        g, v = by_key["photon"][sym]
        gl, vl = list(g), list(v)
        edges = x[:-1][x[:-1] == x[1:]]
        c.expect(all(np.count_nonzero(g == e) == 2 for e in edges), f"photon {sym} edges kept")
        probes = [(xi, yi) for xi, yi in zip(x, y)]
        probes += [(0.5 * (x[k] + x[k + 1]), 0.5 * (y[k] + y[k + 1])) for k in range(len(x) - 1)
                   if x[k] < x[k + 1]]
        for xi, yi in probes:
            if xi < 1e3:
                continue
            k = np.searchsorted(x, xi)
            if k < len(x) and x[k] == xi and k + 1 < len(x) and x[k + 1] == xi:
                yi = y[k + 1]  # at an edge the table gives the upper side
            err = abs(module_interpolate(gl, vl, xi) / yi - 1.0)
            if err > worst[0]:
                worst = (err, f"{sym} at {xi:g} eV")
    c.expect(worst[0] < 1e-3, f"photon tables within 0.1 % of MT501 from 1 keV (worst {worst})")
    print(f"photon: worst relative deviation from MT501 above 1 keV {worst[0]:.2e} ({worst[1]})")


def reference_forward_fractions(mf4, free_neutron):
    """([E], [F(E)]) of an `endf` MF4/MT2 section: Gauss-Legendre quadrature of the Legendre
    series, closed-form integrals of the tabulated distributions."""
    import numpy as np
    energies, fractions = [], []
    if "legendre" in mf4:
        for e, a in zip(mf4["legendre"]["E"], mf4["legendre"]["a_l"]):
            coef = np.concatenate(([1.0], np.asarray(a)))
            weights = (2 * np.arange(len(coef)) + 1) / 2 * coef
            mu, w = np.polynomial.legendre.leggauss(64)
            mu, w = 0.5 * (mu + 1), 0.5 * w  # Gauss points on [0, 1]
            energies.append(e)
            fractions.append(float(np.sum(w * np.polynomial.legendre.legval(mu, weights))))
    if "tabulated" in mf4:
        for e, f in zip(mf4["tabulated"]["E"], mf4["tabulated"]["mu"]):
            energies.append(e)
            fractions.append(forward_integral_exact(f))
    if free_neutron:
        fractions = [0.5] * len(fractions)
    return energies, fractions


def reference_removal(mat, grid, free_neutron):
    """max(sigma_MT1 - F sigma_MT2, 0) on the table's grid, F linear between the MF4 energies
    (the later one where an energy repeats)."""
    import numpy as np
    s1, s2 = mat.section_data[3, 1]["sigma"], mat.section_data[3, 2]["sigma"]
    energies, fractions = reference_forward_fractions(mat.section_data[4, 2], free_neutron)
    ref = []
    for e in grid:
        k = bisect.bisect_right(energies, e) - 1
        k = min(max(k, 0), len(energies) - 1)
        if k + 1 < len(energies) and energies[k + 1] > energies[k] and e > energies[k]:
            t = (e - energies[k]) / (energies[k + 1] - energies[k])
            f = fractions[k] + t * (fractions[k + 1] - fractions[k])
        else:
            f = fractions[k]
        ref.append(max(float(s1(e)) - f * float(s2(e)), 0.0))
    return np.asarray(ref)


def check_removal(c, by_key, inputs, sources):
    """The removal cross sections of CHECK_NEUTRONS against an independent evaluation of the
    same definition, point for point (the step points of a grid aside)."""
    import endf
    import numpy as np
    for key in CHECK_NEUTRONS:
        mat = endf.Material(os.path.join(inputs, "neutrons", sources[key]))
        g, v = by_key["neutron"][key]
        ref = reference_removal(mat, g, free_neutron=(key == "n1"))
        steps = np.zeros(len(g), dtype=bool)
        steps[:-1] |= g[:-1] == g[1:]
        steps[1:] |= g[:-1] == g[1:]
        close = np.isclose(v, ref, rtol=1e-7, atol=1e-12) | steps  # 1e-7: quadratures differ
        if not np.all(close):
            bad = np.flatnonzero(~close)[:3]
            print(key, [(g[k], v[k], ref[k]) for k in bad])
        c.expect(bool(np.all(close)), f"neutron {key} removal against an independent reading "
                 f"({np.count_nonzero(~close)} of {len(g)} points differ)")


def _on_grid(table, grid):
    """An `endf` Tabulated1D on a grid, 0 outside its range."""
    import numpy as np
    return np.array([float(table(e)) if table.x[0] <= e <= table.x[-1] else 0.0 for e in grid])


def expected_line_energy(mat, grid):
    """(photon energy carried by the discrete lines per incident energy on `grid`, whether every
    level cascade is given with photon fractions, so that its energies add up to the level's)
    from the evaluated MF12 and MF13 sections."""
    import numpy as np
    expected = np.zeros(len(grid))
    balance = True
    for (mf, mt) in mat.sections:
        if mf == 12:
            d = mat.section_data[mf, mt]
            if (3, mt) not in mat.sections:
                continue
            sig = _on_grid(mat.section_data[3, mt]["sigma"], grid)
            if d["LO"] == 1:
                for sub in d["multiplicities"]:
                    if sub["LF"] == 2:
                        expected += sub["Eg"] * _on_grid(sub["y"], grid) * sig
            else:
                if d["LG"] != 1:
                    balance = False
                # Every photon of a cascade that ends on the ground state: the photon
                # energies of one reaction add up to its level energy.
                expected += d["ES_NS"] * sig
        elif mf == 13:
            for sub in mat.section_data[mf, mt]["photons"]:
                if sub["LF"] == 2:
                    expected += sub["EG"] * _on_grid(sub["sigma"], grid)
    return expected, balance


def check_production(c, production, inputs, sources):
    """Photon production of CHECK_PRODUCTION: the energy the discrete lines carry against the
    evaluated MF12/MF13 sections, non-negative cross sections, spectra normalised to one."""
    import endf
    import numpy as np
    for key in CHECK_PRODUCTION:
        reactions, block = production[key]
        mat = endf.Material(os.path.join(inputs, "neutrons", sources[key]))
        if block is not None:
            grid, line_energies, values = block
            expected_energy, balance = expected_line_energy(mat, grid)
            got_energy = line_energies @ values
            ok = np.allclose(got_energy, expected_energy, rtol=1e-6,
                             atol=1e-9 * max(1.0, float(np.max(expected_energy))))
            if balance:
                c.expect(bool(ok), f"production {key}: photon energy of the lines per incident "
                         f"energy against the evaluated sections")
            c.expect(bool(np.all(values >= 0)), f"production {key}: line cross sections >= 0")
        for grid, xs, dists in reactions:
            c.expect(len(grid) == len(xs) >= 2 and np.all(xs >= 0), f"production {key} continuum xs")
            for e, energies, values in dists:
                norm = float(np.sum(0.5 * (values[1:] + values[:-1]) * np.diff(energies)))
                c.expect(abs(norm - 1.0) < 2e-2, f"production {key} spectrum at {e:g} eV "
                         f"integrates to {norm}")


def check_digests(c, inputs, generated):
    """The generated tables and the input files against the SHA-256 digests recorded when the
    tables were written."""
    results = verify_digests(inputs, generated)
    c.expect(len(results) > len(OUTPUTS), f"{DIGESTS} lists the inputs and the tables")
    for ok, what in results:
        c.expect(ok, what)


def check(inputs, generated=GENERATED):
    """Every check; prints the failures and "N passed, M failed", returns True when none failed."""
    tables, production = read_generated(generated)
    c = Checker()
    by_key = {label: {k: (g, v) for k, g, v in rows} for label, rows in tables.items()}
    sources = {k: f for k, f, _ in neutron_sources(inputs)}
    check_digests(c, inputs, generated)
    check_layout(c, tables, production)
    check_telling_values(c, by_key)
    check_dose(c, by_key, inputs)
    check_photon(c, by_key, inputs)
    check_removal(c, by_key, inputs, sources)
    check_production(c, production, inputs, sources)
    print(f"{c.checks - c.failures} passed, {c.failures} failed")
    return c.failures == 0
