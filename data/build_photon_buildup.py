#!/usr/bin/env python3
"""Build the photon build-up data of corvane_core: GP coefficients and scattering cross sections.

Run by hand from the repository root:

    python data/build_photon_buildup.py --inputs ../shared/data           # write the tables
    python data/build_photon_buildup.py --inputs ../shared/data --check   # cross-check them

Outputs (under data/generated/, byte-for-byte reproducible from the same inputs):

    photon_buildup.inc             GP exposure build-up coefficients of ANSI/ANS-6.4.3-1991
                                   (26 media), the K-edge energy of each element medium, and the
                                   coherent (MT502), incoherent (MT504) and absorption (photo-
                                   electric plus pair production, MT522 + MT516) cross sections per
                                   atom of the elements 1 to 100, from 10 keV to 20 MeV
    photon_buildup_provenance.csv  every input file with its SHA-256 and what was read from it

The GP factors count mean free paths without coherent scattering, so the module needs the
coherent cross section beside the total; the incoherent and absorption ones give the equivalent
atomic number of a material (ratio of Compton to total attenuation). See data/README.md.
"""

import argparse
import csv
import math
import os
import sys
from decimal import Decimal

from corvane_data import catalogue, checks, common, endf6, image, photon

GP_FILE = os.path.join("buildup", "gp_exposure_ans643.csv")
OUTPUT = os.path.join(common.GENERATED, "photon_buildup.inc")
PROVENANCE = os.path.join(common.GENERATED, "photon_buildup_provenance.csv")

# The scattering tables cover the GP range (15 keV to 15 MeV) with a margin; the evaluated points
# that bracket the ends are kept, so every energy of the range interpolates between two of them.
SCATTER_LOW_EV = 1e4
SCATTER_HIGH_EV = 2e7
# (key, table, label): the coherent and incoherent cross sections, and the absorption (photo-
# electric plus pair production, MT522 + MT516) that sets the equivalent atomic number with the
# incoherent one. Taking the absorption as its own table, not as total minus scattering, keeps
# it accurate where it is a small part of the total (light elements near 1 MeV).
SCATTER_MTS = ((502, "kCoherentTable", "coherent"), (504, "kIncoherentTable", "incoherent"),
               (522, "kAbsorptionTable", "absorption"))

# The element media of the GP table and their symbols; water, air and concrete have none.
GP_ELEMENTS = {
    "beryllium": "Be", "boron": "B", "carbon": "C", "nitrogen": "N", "oxygen": "O",
    "sodium": "Na", "magnesium": "Mg", "aluminum": "Al", "silicon": "Si", "phosphorus": "P",
    "sulfur": "S", "argon": "Ar", "potassium": "K", "calcium": "Ca", "iron": "Fe",
    "copper": "Cu", "molybdenum": "Mo", "tin": "Sn", "lanthanum": "La", "gadolinium": "Gd",
    "tungsten": "W", "lead": "Pb", "uranium": "U",
}
GP_COMPOUNDS = ("air", "concrete", "water")


def photoatomic_path(inputs, z):
    sym = catalogue.ELEMENT_SYMBOLS[z - 1]
    return os.path.join(inputs, "photoatomic", f"photoat-{z:03d}_{sym}_000.endf")


def mega_ev(text):
    """MeV as written in the table to eV, exactly (0.015 MeV is 15000 eV, not 15000.000000000002)."""
    return float(Decimal(text) * 1000000)


def gp_table(inputs):
    """{medium: [(energy_ev, b, c, a, Xk, d), ...]} in the file's (ascending) energy order."""
    media = {}
    with open(os.path.join(inputs, GP_FILE), encoding="utf-8", newline="") as f:
        reader = csv.reader(f)
        assert next(reader) == ["material", "energy_MeV", "b", "c", "a", "Xk", "d"]
        for name, energy, *coefficients in reader:
            media.setdefault(name, []).append((mega_ev(energy), *map(float, coefficients)))
    assert sorted(media) == sorted([*GP_ELEMENTS, *GP_COMPOUNDS]), sorted(media)
    for name, rows in media.items():
        energies = [r[0] for r in rows]
        assert energies == sorted(set(energies)), name  # strictly ascending, no shared energy
        assert energies[0] == 15e3 and energies[-1] == 15e6, name
    return media


def k_edge(inputs, symbol):
    """The K edge in eV: the highest energy that MT501 repeats (a photo-electric step)."""
    z = catalogue.Z_OF[symbol]
    sec = endf6.Section(endf6.read_endf(photoatomic_path(inputs, z), {23})[(23, 501)])
    sec.cont()
    xs = sec.tab1().x
    return max(xs[i] for i in range(len(xs) - 1) if xs[i] == xs[i + 1])


def edge_step(rows, edge):
    """The energy where the module steps from the row below a K edge to the row above it, or 0
    when the edge lies below the table. The table gives two rows beside each edge in its range;
    its edge energy may differ from the evaluation's by a few eV (molybdenum: 20.000 keV in the
    table, 20.006 keV in ENDF/B-VIII.1), so the step is the evaluated edge moved into the pair of
    rows where b jumps (the interval holding the edge or a neighbour of it)."""
    energies = [r[0] for r in rows]
    if edge <= energies[0]:
        return 0.0
    i = max(k for k, e in enumerate(energies) if e < edge)
    pairs = [k for k in (i - 1, i, i + 1) if 0 <= k < len(rows) - 1]
    k = max(pairs, key=lambda k: abs(math.log(rows[k + 1][1] / rows[k][1])))
    assert rows[k + 1][1] > 1.5 * rows[k][1], (rows[k], rows[k + 1])  # b jumps at a K edge
    return min(max(edge, energies[k] * (1 + 1e-12)), energies[k + 1])


def within(xs, ys, low, high):
    """The evaluated points inside [low, high] and the two that bracket it."""
    first = max(k for k, x in enumerate(xs) if x <= low)
    last = min(k for k, x in enumerate(xs) if x >= high)
    return xs[first:last + 1], ys[first:last + 1]


def evaluated(inputs, z, mt):
    """The lin-lin evaluation as (energies, values): MT502 or MT504 as read; for 522 the sum of
    MT522 and MT516 on the union of their grids (a sum of lin-lin tables is lin-lin there), with
    the photo-electric edges kept as repeated energies."""
    sections = endf6.read_endf(photoatomic_path(inputs, z), {23})

    def tab1(number):
        sec = endf6.Section(sections[(23, number)])
        sec.cont()
        table = sec.tab1()
        assert all(law == 2 for law in table.laws), (z, number)
        return table

    if mt != 522:
        table = tab1(mt)
        return table.x, table.y
    photo, pair = tab1(522), tab1(516)
    points = [(x, i, y) for i, (x, y) in enumerate(zip(photo.x, photo.y))]
    known = set(photo.x)
    points += [(x, len(points) + i, photo(x)) for i, x in enumerate(pair.x) if x not in known]
    points.sort()
    return [x for x, _, _ in points], [y + pair(x) for x, _, y in points]


def scatter_record(inputs, z, mt):
    xs, ys = evaluated(inputs, z, mt)
    cut = within(xs, ys, SCATTER_LOW_EV, SCATTER_HIGH_EV)
    assert all(y > 0 for y in cut[1]), (z, mt)
    return (xs, ys), cut


def scatter_table(inputs, mt):
    """[(symbol, (grid, values))] sorted by symbol: the lin-lin evaluation on [10 keV, 20 MeV],
    thinned to a grid whose log-log interpolation reproduces it within the total's tolerance."""
    records = []
    for z in range(1, 101):
        _, (xs, ys) = scatter_record(inputs, z, mt)
        xs, ys = photon.refine_linlin(xs, ys, photon.PHOTON_TOLERANCE)
        kept = photon.thin_loglog(xs, ys, photon.PHOTON_TOLERANCE)
        records.append((catalogue.ELEMENT_SYMBOLS[z - 1], ([xs[k] for k in kept], [ys[k] for k in kept])))
    records.sort(key=lambda r: r[0].encode())
    return records


def c_row(values):
    return ", ".join(image.c_double(v) for v in values)


def write_inc(media, edges, scatter):
    names = sorted(media, key=str.encode)
    out = ["// Generated by data/build_photon_buildup.py from the evaluated data files; do not edit.\n",
           "// GP exposure build-up coefficients (ANSI/ANS-6.4.3-1991); coherent, incoherent and",
           "// absorption (photo-electric plus pair production) cross sections per atom",
           "// (ENDF/B-VIII.1 MT502, MT504, MT522 + MT516; barns).",
           "// SCATTER(offset, count) names a run of kScatterDoubles.", ""]
    rows, media_rows = [], []
    for name in names:
        symbol = GP_ELEMENTS.get(name, "")
        z = catalogue.Z_OF[symbol] if symbol else 0
        media_rows.append(f'    {{"{name}", "{symbol}", {z}, {image.c_double(edges.get(name, 0.0))}, '
                          f"{len(rows)}, {len(media[name])}}},")
        rows += media[name]
    out += [f"inline constexpr std::size_t kGpMediaCount = {len(names)};",
            f"constinit const GpMediumRecord kGpMedia[{len(names)}] = {{", *media_rows, "};", ""]
    out += [f"constinit const GpRow kGpRows[{len(rows)}] = {{",
            *(f"    {{{c_row(r)}}}," for r in rows), "};", ""]
    by_z = sorted((catalogue.Z_OF[GP_ELEMENTS[n]], i) for i, n in enumerate(names) if n in GP_ELEMENTS)
    out += ["// The element media in ascending atomic number: indexes into kGpMedia.",
            f"constinit const std::size_t kGpElementsByZ[{len(by_z)}] = {{",
            "    " + ", ".join(str(i) for _, i in by_z) + ",", "};", ""]
    doubles, tables = [], []
    for mt, table_name, _ in SCATTER_MTS:
        rows = []
        for symbol, (grid, values) in scatter[mt]:
            rows.append(f'    {{"{symbol}", SCATTER({len(doubles)}, {len(grid)}), '
                        f"SCATTER({len(doubles) + len(grid)}, {len(values)})}},")
            doubles += grid
            doubles += values
        tables += [f"constinit const CrossSectionView {table_name}[{len(rows)}] = {{", *rows, "};", ""]
    out += [f"constinit const double kScatterDoubles[{len(doubles)}] = {{"]
    out += ["    " + c_row(doubles[i:i + 6]) + "," for i in range(0, len(doubles), 6)]
    out += ["};", "", *tables]
    common.write_text(OUTPUT, "\n".join(out))
    return len(rows), len(doubles)


def write_provenance(inputs):
    lines = ["file,sha256,read"]
    path = os.path.join(inputs, GP_FILE)
    lines.append(f"{GP_FILE},{common.sha256(path)},GP coefficients of 26 media (ANSI/ANS-6.4.3-1991)")
    for z in range(1, 101):
        path = photoatomic_path(inputs, z)
        rel = os.path.relpath(path, inputs)
        read = "MT501 (K edge) MT502 MT504 MT516 MT522" if catalogue.ELEMENT_SYMBOLS[z - 1] in GP_ELEMENTS.values() \
            else "MT502 MT504 MT516 MT522"
        lines.append(f"{rel},{common.sha256(path)},ENDF/B-VIII.1 photo-atomic {read}")
    common.write_text(PROVENANCE, "\n".join(lines) + "\n")


def build(inputs):
    media = gp_table(inputs)
    edges = {name: edge_step(media[name], k_edge(inputs, symbol)) for name, symbol in GP_ELEMENTS.items()}
    scatter = {mt: scatter_table(inputs, mt) for mt, _, _ in SCATTER_MTS}
    write_inc(media, edges, scatter)
    write_provenance(inputs)
    points = {mt: sum(len(g) for _, (g, _) in scatter[mt]) for mt in scatter}
    print(f"photon_buildup.inc: {sum(len(r) for r in media.values())} GP rows of {len(media)} media; "
          + ", ".join(f"{label} {points[mt]} points" for mt, _, label in SCATTER_MTS))


# --------------------------------------------------------------------------------------------
# Cross-check: read the generated file back and compare it with the inputs
# --------------------------------------------------------------------------------------------

def read_generated():
    import re
    text = open(OUTPUT, encoding="ascii").read()

    def body(name):
        i = text.index(name + "[")
        return text[i:text.index("};", i)]

    numbers = [float(v) for v in re.findall(r"[-+0-9.eE]+(?:e[-+]?\d+)?",
                                            body("kScatterDoubles").split("{", 1)[1])]
    media = {}
    rows = [tuple(map(float, r.split(", "))) for r in re.findall(r"\{([^{}\"]+)\}", body("kGpRows"))]
    for name, symbol, _z, edge, first, count in re.findall(
            r'\{"(\w+)", "(\w*)", (\d+), ([^,]+), (\d+), (\d+)\}', body("kGpMedia")):
        media[name] = (symbol, float(edge), rows[int(first):int(first) + int(count)])
    scatter = {}
    for mt, table_name, _ in SCATTER_MTS:
        scatter[mt] = {k: (numbers[int(a):int(a) + int(b)], numbers[int(c):int(c) + int(d)])
                       for k, a, b, c, d in re.findall(
                           r'\{"(\w+)", SCATTER\((\d+), (\d+)\), SCATTER\((\d+), (\d+)\)\}',
                           body(table_name))}
    return media, scatter


def check(inputs):
    checker = checks.Checker()
    media, scatter = read_generated()
    expected = gp_table(inputs)
    checker.expect(sorted(media) == sorted(expected), "26 media")
    for name, rows in expected.items():
        checker.expect(media[name][2] == rows, f"GP rows of {name}")
    # The telling values of the table's README, at 1 MeV.
    for name, values in (("water", (2.103, 1.441, -0.089, 14.22, 0.0378)),
                         ("iron", (1.841, 1.25, -0.048, 19.49, 0.014)),
                         ("lead", (1.367, 0.811, 0.051, 13.67, -0.0283)),
                         ("concrete", (1.982, 1.332, -0.065, 15.38, 0.0193))):
        row = [r for r in media[name][2] if r[0] == 1e6]
        checker.expect(len(row) == 1 and row[0][1:] == values, f"{name} at 1 MeV")
    # Each K edge inside the table's range steps between the element's two edge rows: within
    # 0.1 % of the evaluated edge, b at least 1.5 times larger above it.
    stepped = []
    for name, (symbol, step, rows) in media.items():
        edge = k_edge(inputs, symbol) if symbol else 0.0
        if edge <= 15e3:
            checker.expect(step == 0.0, f"{name}: no K edge in the table's range")
            continue
        energies = [r[0] for r in rows]
        k = max(i for i, e in enumerate(energies) if e < step)
        checker.expect(abs(step - edge) <= 1e-3 * edge and rows[k + 1][1] > 1.5 * rows[k][1],
                       f"{name}: K edge step at {step} eV")
        stepped.append(name)
    checker.expect(sorted(stepped) == ["gadolinium", "lanthanum", "lead", "molybdenum", "tin",
                                       "tungsten", "uranium"], "seven media with a K edge step")
    # The scattering tables against the evaluation: every evaluated point and lin-lin interval
    # midpoint inside [10 keV, 20 MeV] within 0.1 % (log-log reproduction).
    for mt, _, label in SCATTER_MTS:
        worst = 0.0
        for z in range(1, 101):
            symbol = catalogue.ELEMENT_SYMBOLS[z - 1]
            (xs, ys), _ = scatter_record(inputs, z, mt)
            grid, values = scatter[mt][symbol]
            checker.expect(grid[0] <= SCATTER_LOW_EV and grid[-1] >= SCATTER_HIGH_EV,
                           f"{label} {symbol} covers the range")
            for k in range(len(xs) - 1):
                for x, y in ((xs[k], ys[k]), (0.5 * (xs[k] + xs[k + 1]), 0.5 * (ys[k] + ys[k + 1]))):
                    if not SCATTER_LOW_EV <= x <= SCATTER_HIGH_EV or x < 1e3 or xs[k] == xs[k + 1]:
                        continue
                    got = checks.module_interpolate(grid, values, x)
                    worst = max(worst, abs(got - y) / y)
        checker.expect(worst <= 1e-3, f"{label}: worst log-log deviation {worst:.2e} <= 1e-3")
        print(f"{label}: worst deviation from the evaluation {worst:.1e}")
    print(f"{checker.checks - checker.failures} passed, {checker.failures} failed")
    return checker.failures == 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", default=os.path.join(common.HERE, "..", "..", "shared", "data"),
                        help="folder with buildup/ and photoatomic/")
    parser.add_argument("--check", action="store_true",
                        help="cross-check the generated tables instead of writing them")
    args = parser.parse_args(argv)
    inputs = os.path.abspath(args.inputs)
    if args.check:
        sys.exit(0 if check(inputs) else 1)
    build(inputs)


if __name__ == "__main__":
    main()
