#!/usr/bin/env python3
"""Build the compiled-in nuclear data tables of corvane_core from evaluated data files.

Run by hand from the repository root:

    python data/build_tables.py --inputs ../shared/data            # write data/generated/
    python data/build_tables.py --inputs ../shared/data --check    # cross-check the tables

Outputs (all under data/generated/, byte-for-byte reproducible from the same inputs):

    catalogue.inc   element symbols, natural isotopic compositions, nuclide masses
    tables.bin      one little-endian array of 64-bit floats holding every grid and value
    tables.inc      the keyed indexes into tables.bin (keys, offsets and lengths)
    provenance.csv  the evaluation behind every neutron and photon-production key

See data/README.md for what each table holds and where its numbers come from.
"""

import argparse
import bisect
import csv
import math
import os
import re
import struct
import sys
from decimal import Decimal, ROUND_HALF_EVEN

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATED = os.path.join(HERE, "generated")

# --------------------------------------------------------------------------------------------
# Catalogue
# --------------------------------------------------------------------------------------------

ELEMENT_SYMBOLS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se "
    "Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy "
    "Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf "
    "Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og"
).split()
assert len(ELEMENT_SYMBOLS) == 118
Z_OF = {s: z for z, s in enumerate(ELEMENT_SYMBOLS, start=1)}

# Natural isotopic compositions (atom fractions), IUPAC representative values as used by the
# module. Elements in order of Z, isotopes in ascending mass number.
NATURAL_ABUNDANCES_TEXT = """\
H: H1 0.999885, H2 0.000115
He: He3 0.00000134, He4 0.99999866
Li: Li6 0.0759, Li7 0.9241
Be: Be9 1.0
B: B10 0.199, B11 0.801
C: C12 0.9893, C13 0.0107
N: N14 0.99636, N15 0.00364
O: O16 0.99757, O17 0.00038, O18 0.00205
F: F19 1.0
Ne: Ne20 0.9048, Ne21 0.0027, Ne22 0.0925
Na: Na23 1.0
Mg: Mg24 0.7899, Mg25 0.1, Mg26 0.1101
Al: Al27 1.0
Si: Si28 0.92223, Si29 0.04685, Si30 0.03092
P: P31 1.0
S: S32 0.9499, S33 0.0075, S34 0.0425, S36 0.0001
Cl: Cl35 0.7576, Cl37 0.2424
Ar: Ar36 0.003336, Ar38 0.000629, Ar40 0.996035
K: K39 0.932581, K40 0.000117, K41 0.067302
Ca: Ca40 0.96941, Ca42 0.00647, Ca43 0.00135, Ca44 0.02086, Ca46 0.00004, Ca48 0.00187
Sc: Sc45 1.0
Ti: Ti46 0.0825, Ti47 0.0744, Ti48 0.7372, Ti49 0.0541, Ti50 0.0518
V: V50 0.0025, V51 0.9975
Cr: Cr50 0.04345, Cr52 0.83789, Cr53 0.09501, Cr54 0.02365
Mn: Mn55 1.0
Fe: Fe54 0.05845, Fe56 0.91754, Fe57 0.02119, Fe58 0.00282
Co: Co59 1.0
Ni: Ni58 0.68077, Ni60 0.26223, Ni61 0.0114, Ni62 0.03634, Ni64 0.00926
Cu: Cu63 0.6915, Cu65 0.3085
Zn: Zn64 0.4917, Zn66 0.2773, Zn67 0.0404, Zn68 0.1845, Zn70 0.0061
Ga: Ga69 0.60108, Ga71 0.39892
Ge: Ge70 0.2057, Ge72 0.2745, Ge73 0.0775, Ge74 0.365, Ge76 0.0773
As: As75 1.0
Se: Se74 0.0089, Se76 0.0937, Se77 0.0763, Se78 0.2377, Se80 0.4961, Se82 0.0873
Br: Br79 0.5069, Br81 0.4931
Kr: Kr78 0.00355, Kr80 0.02286, Kr82 0.11593, Kr83 0.115, Kr84 0.56987, Kr86 0.17279
Rb: Rb85 0.7217, Rb87 0.2783
Sr: Sr84 0.0056, Sr86 0.0986, Sr87 0.07, Sr88 0.8258
Y: Y89 1.0
Zr: Zr90 0.5145, Zr91 0.1122, Zr92 0.1715, Zr94 0.1738, Zr96 0.028
Nb: Nb93 1.0
Mo: Mo92 0.14649, Mo94 0.09187, Mo95 0.15873, Mo96 0.16673, Mo97 0.09582, Mo98 0.24292, Mo100 0.09744
Ru: Ru96 0.0554, Ru98 0.0187, Ru99 0.1276, Ru100 0.126, Ru101 0.1706, Ru102 0.3155, Ru104 0.1862
Rh: Rh103 1.0
Pd: Pd102 0.0102, Pd104 0.1114, Pd105 0.2233, Pd106 0.2733, Pd108 0.2646, Pd110 0.1172
Ag: Ag107 0.51839, Ag109 0.48161
Cd: Cd106 0.0125, Cd108 0.0089, Cd110 0.1249, Cd111 0.128, Cd112 0.2413, Cd113 0.1222, Cd114 0.2873, Cd116 0.0749
In: In113 0.0429, In115 0.9571
Sn: Sn112 0.0097, Sn114 0.0066, Sn115 0.0034, Sn116 0.1454, Sn117 0.0768, Sn118 0.2422, Sn119 0.0859, Sn120 0.3258, Sn122 0.0463, Sn124 0.0579
Sb: Sb121 0.5721, Sb123 0.4279
Te: Te120 0.0009, Te122 0.0255, Te123 0.0089, Te124 0.0474, Te125 0.0707, Te126 0.1884, Te128 0.3174, Te130 0.3408
I: I127 1.0
Xe: Xe124 0.000952, Xe126 0.00089, Xe128 0.019102, Xe129 0.264006, Xe130 0.04071, Xe131 0.212324, Xe132 0.269086, Xe134 0.104357, Xe136 0.088573
Cs: Cs133 1.0
Ba: Ba130 0.00106, Ba132 0.00101, Ba134 0.02417, Ba135 0.06592, Ba136 0.07854, Ba137 0.11232, Ba138 0.71698
La: La138 0.00089, La139 0.99911
Ce: Ce136 0.00185, Ce138 0.00251, Ce140 0.8845, Ce142 0.11114
Pr: Pr141 1.0
Nd: Nd142 0.27152, Nd143 0.12174, Nd144 0.23798, Nd145 0.08293, Nd146 0.17189, Nd148 0.05756, Nd150 0.05638
Sm: Sm144 0.0307, Sm147 0.1499, Sm148 0.1124, Sm149 0.1382, Sm150 0.0738, Sm152 0.2675, Sm154 0.2275
Eu: Eu151 0.4781, Eu153 0.5219
Gd: Gd152 0.002, Gd154 0.0218, Gd155 0.148, Gd156 0.2047, Gd157 0.1565, Gd158 0.2484, Gd160 0.2186
Tb: Tb159 1.0
Dy: Dy156 0.00056, Dy158 0.00095, Dy160 0.02329, Dy161 0.18889, Dy162 0.25475, Dy163 0.24896, Dy164 0.2826
Ho: Ho165 1.0
Er: Er162 0.00139, Er164 0.01601, Er166 0.33503, Er167 0.22869, Er168 0.26978, Er170 0.1491
Tm: Tm169 1.0
Yb: Yb168 0.00123, Yb170 0.02982, Yb171 0.1409, Yb172 0.2168, Yb173 0.16103, Yb174 0.32026, Yb176 0.12996
Lu: Lu175 0.97401, Lu176 0.02599
Hf: Hf174 0.0016, Hf176 0.0526, Hf177 0.186, Hf178 0.2728, Hf179 0.1362, Hf180 0.3508
Ta: Ta180 0.0001201, Ta181 0.9998799
W: W180 0.0012, W182 0.265, W183 0.1431, W184 0.3064, W186 0.2843
Re: Re185 0.374, Re187 0.626
Os: Os184 0.0002, Os186 0.0159, Os187 0.0196, Os188 0.1324, Os189 0.1615, Os190 0.2626, Os192 0.4078
Ir: Ir191 0.373, Ir193 0.627
Pt: Pt190 0.00012, Pt192 0.00782, Pt194 0.32864, Pt195 0.33775, Pt196 0.25211, Pt198 0.07356
Au: Au197 1.0
Hg: Hg196 0.0015, Hg198 0.0997, Hg199 0.1687, Hg200 0.231, Hg201 0.1318, Hg202 0.2986, Hg204 0.0687
Tl: Tl203 0.2952, Tl205 0.7048
Pb: Pb204 0.014, Pb206 0.241, Pb207 0.221, Pb208 0.524
Bi: Bi209 1.0
Th: Th232 1.0
U: U234 0.000054, U235 0.007204, U238 0.992742
"""

# Nuclides with a mass but no natural abundance (fuel, actinides, fission products, tritium).
EXTRA_MASS_KEYS = ("H3 Tc99 Pm147 Th230 Pa231 Pa233 U233 U236 Np237 Pu238 Pu239 Pu240 Pu241 "
                   "Pu242 Am241 Am243 Cm244 Cm245 Cm246").split()

# Masses fixed by the module's reference rows; they agree with AME2020 rounded to six decimals
# and are written exactly as given.
REFERENCE_MASSES = {
    "H1": "1.007825", "H2": "2.014102", "H3": "3.016049", "He4": "4.002603",
    "O16": "15.994915", "Fe56": "55.934936", "Pb208": "207.976652", "U238": "238.050788",
    "Cm246": "246.067224",
}

NAME_RE = re.compile(r"^([A-Z][a-z]?)(\d+)(_m\d+)?$")


def split_name(name):
    m = NAME_RE.match(name)
    if not m:
        raise ValueError(f"bad nuclide name {name!r}")
    return m.group(1), int(m.group(2)), m.group(3) or ""


def natural_abundances():
    out = []
    for line in NATURAL_ABUNDANCES_TEXT.strip().splitlines():
        sym, rest = line.split(":", 1)
        isotopes = []
        for item in rest.split(","):
            name, value = item.split()
            isotopes.append((name, value))
        out.append((sym, isotopes))
    return out


def read_ame2020(path):
    """Atomic masses in u as exact decimal strings, keyed by (Z, A)."""
    masses = {}
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("1N-Z")) + 2
    for line in lines[start:]:
        if len(line) < 120:
            continue
        z = int(line[9:14])
        a = int(line[14:19])
        whole, micro = line[106:109].strip(), line[110:123].strip().replace("#", ".")
        masses[(z, a)] = Decimal(whole) + Decimal(micro) / Decimal(1000000)
    return masses


def catalogue(inputs):
    ame = read_ame2020(os.path.join(inputs, "masses", "mass_1.mas20.txt"))
    abund = natural_abundances()
    assert len(abund) == 83
    keys = [name for _, iso in abund for name, _ in iso] + EXTRA_MASS_KEYS
    assert len(keys) == 287 + 19 == len(set(keys))
    keys.sort(key=lambda n: (Z_OF[split_name(n)[0]], split_name(n)[1]))
    masses = []
    for name in keys:
        sym, a, _ = split_name(name)
        value = ame[(Z_OF[sym], a)].quantize(Decimal("0.000001"), rounding=ROUND_HALF_EVEN)
        text = str(value)
        if name in REFERENCE_MASSES:
            if REFERENCE_MASSES[name] != text:
                print(f"note: {name} AME2020 {text}, reference row {REFERENCE_MASSES[name]} used",
                      file=sys.stderr)
            text = REFERENCE_MASSES[name]
        masses.append((name, text))
    return abund, masses


def write_catalogue(abund, masses):
    out = [HEADER,
           "// Element symbols by atomic number; index 0 is empty.",
           f"inline constexpr std::string_view kElementSymbols[{len(ELEMENT_SYMBOLS) + 1}] = {{",
           '    "",']
    for i in range(0, len(ELEMENT_SYMBOLS), 12):
        out.append("    " + " ".join(f'"{s}",' for s in ELEMENT_SYMBOLS[i:i + 12]))
    out.append("};")
    out.append("")
    out.append("// Natural isotopic compositions: rows of (nuclide, atom fraction), grouped by element.")
    rows = [(name, value) for _, iso in abund for name, value in iso]
    out.append(f"inline constexpr CatalogueAbundanceRow kAbundanceRows[{len(rows)}] = {{")
    for name, value in rows:
        out.append(f'    {{"{name}", {value}}},')
    out.append("};")
    out.append(f"inline constexpr CatalogueElementEntry kAbundanceElements[{len(abund)}] = {{")
    first = 0
    for sym, iso in abund:
        out.append(f'    {{"{sym}", {first}, {len(iso)}}},')
        first += len(iso)
    out.append("};")
    out.append("")
    out.append("// Atomic masses (u), AME2020 rounded to six decimals, in order of Z then mass number.")
    out.append(f"inline constexpr CatalogueMassRow kNuclideMasses[{len(masses)}] = {{")
    for name, text in masses:
        out.append(f'    {{"{name}", {text}}},')
    out.append("};")
    write_text(os.path.join(GENERATED, "catalogue.inc"), "\n".join(out) + "\n")


# --------------------------------------------------------------------------------------------
# ENDF-6 reading
# --------------------------------------------------------------------------------------------


def endf_float(field):
    text = field.strip()
    if not text:
        return 0.0
    try:
        return float(text)
    except ValueError:
        pass
    text = text.replace(" ", "")
    # FORTRAN shorthand without the exponent letter: 1.234567+5, -2.5-3.
    for i in range(len(text) - 1, 0, -1):
        if text[i] in "+-" and text[i - 1] not in "eE":
            return float(text[:i] + "e" + text[i:])
    return float(text)


def endf_int(field):
    text = field.strip()
    return int(text) if text else 0


class Tab1:
    """An ENDF TAB1 record: C1, C2, L1, L2, interpolation regions and (x, y) pairs."""

    __slots__ = ("c1", "c2", "l1", "l2", "nbt", "laws", "x", "y")

    def __init__(self, c1, c2, l1, l2, nbt, laws, x, y):
        self.c1, self.c2, self.l1, self.l2 = c1, c2, l1, l2
        self.nbt, self.laws, self.x, self.y = nbt, laws, x, y

    def law_of_interval(self, i):
        """Interpolation law of the interval between points i and i+1 (0-based)."""
        for nbt, law in zip(self.nbt, self.laws):
            if i + 1 < nbt:  # NBT is the 1-based index of the last point of the region
                return law
        return self.laws[-1]

    def at(self, x, side="right", outside=0.0):
        """The value at x; on a repeated abscissa the first point for side "left", the last
        for side "right"."""
        if side == "left" and self.x and self.x[0] <= x <= self.x[-1]:
            k = bisect.bisect_left(self.x, x)
            if self.x[k] == x:
                return self.y[k]
        return self(x, outside)

    def __call__(self, x, outside=0.0):
        """The value at x by the record's own interpolation laws; on a repeated abscissa the
        later point (upper side of the step); `outside` beyond the ends."""
        xs = self.x
        n = len(xs)
        if n == 0 or x < xs[0] or x > xs[-1]:
            return outside
        i = bisect.bisect_right(xs, x) - 1
        if i >= n - 1:
            # x equals the last point: take its value (the last of any repeated points).
            return self.y[-1]
        return interpolate_law(self.law_of_interval(i), xs[i], xs[i + 1], self.y[i], self.y[i + 1], x)


def interpolate_law(law, x0, x1, y0, y1, x):
    if x == x0 or x1 == x0:
        return y0
    if law == 1:
        return y0
    if law == 2:
        return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    if law == 3 and x0 > 0 and x > 0:
        return y0 + (y1 - y0) * math.log(x / x0) / math.log(x1 / x0)
    if law == 4 and y0 > 0 and y1 > 0:
        return y0 * math.exp(math.log(y1 / y0) * (x - x0) / (x1 - x0))
    if law == 5 and x0 > 0 and x > 0 and y0 > 0 and y1 > 0:
        return y0 * math.exp(math.log(y1 / y0) * math.log(x / x0) / math.log(x1 / x0))
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0)


class Section:
    """Sequential reader over the 66-column data part of one ENDF section."""

    def __init__(self, lines):
        self.lines = lines
        self.pos = 0

    def _line(self):
        line = self.lines[self.pos]
        self.pos += 1
        return line

    def cont(self):
        line = self._line()
        return (endf_float(line[0:11]), endf_float(line[11:22]), endf_int(line[22:33]),
                endf_int(line[33:44]), endf_int(line[44:55]), endf_int(line[55:66]))

    def _numbers(self, count, convert):
        values = []
        while len(values) < count:
            line = self._line()
            for k in range(6):
                if len(values) == count:
                    break
                values.append(convert(line[11 * k:11 * k + 11]))
        return values

    def _regions(self, nr):
        pairs = self._numbers(2 * nr, endf_int)
        return pairs[0::2], pairs[1::2]

    def tab1(self):
        c1, c2, l1, l2, nr, npts = self.cont()
        nbt, laws = self._regions(nr)
        xy = self._numbers(2 * npts, endf_float)
        return Tab1(c1, c2, l1, l2, nbt, laws, xy[0::2], xy[1::2])

    def tab2(self):
        c1, c2, l1, l2, nr, nz = self.cont()
        self._regions(nr)
        return c1, c2, l1, l2, nz

    def list_record(self):
        c1, c2, l1, l2, npl, n2 = self.cont()
        return (c1, c2, l1, l2, npl, n2), self._numbers(npl, endf_float)


def read_endf(path, wanted):
    """Sections of an ENDF-6 file as {(MF, MT): [data lines]} for the MF numbers in `wanted`."""
    sections = {}
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            if len(line) < 75:
                continue
            mf = line[70:72].strip()
            mt = line[72:75].strip()
            if not mf or not mt:
                continue
            mf, mt = int(mf), int(mt)
            if mt == 0 or mf not in wanted:
                continue
            sections.setdefault((mf, mt), []).append(line[:66])
    return sections


def mf3(sections, mt):
    """The MF3 cross section of a reaction as a Tab1, or None."""
    lines = sections.get((3, mt))
    if lines is None:
        return None
    sec = Section(lines)
    sec.cont()
    return sec.tab1()


# --------------------------------------------------------------------------------------------
# Neutron removal cross sections
# --------------------------------------------------------------------------------------------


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
    with open(os.path.join(inputs, "neutrons", "SOURCES.csv"), encoding="ascii") as f:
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


# --------------------------------------------------------------------------------------------
# Photon cross sections (total per atom, MT501)
# --------------------------------------------------------------------------------------------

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


def photon_table(inputs):
    records = []
    provenance = {}
    for z in range(1, 101):
        sym = ELEMENT_SYMBOLS[z - 1]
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


# --------------------------------------------------------------------------------------------
# ICRP 116 dose coefficients
# --------------------------------------------------------------------------------------------

DOSE_FILE_COLUMNS = ("AP", "PA", "LLAT", "RLAT", "ROT", "ISO")


def dose_tables(inputs, particle):
    path = os.path.join(inputs, "dose", f"icrp116_{particle}s.txt")
    grid, columns = [], {g: [] for g in DOSE_FILE_COLUMNS}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 7 or not re.match(r"^[0-9.]", parts[0]):
                continue
            grid.append(float(Decimal(parts[0]) * 1000000))
            for g, text in zip(DOSE_FILE_COLUMNS, parts[1:]):
                columns[g].append(float(text))
    return grid, sorted(columns.items(), key=lambda kv: kv[0].encode())


# --------------------------------------------------------------------------------------------
# The binary image and its index
# --------------------------------------------------------------------------------------------


class Image:
    """One flat array of little-endian 64-bit floats; identical arrays are stored once."""

    def __init__(self):
        self.chunks = []
        self.size = 0
        self.known = {}

    def add(self, values):
        data = struct.pack(f"<{len(values)}d", *values)
        found = self.known.get(data)
        if found is not None:
            return found
        ref = (self.size, len(values))
        self.known[data] = ref
        self.chunks.append(data)
        self.size += len(values)
        return ref

    def bytes(self):
        return b"".join(self.chunks)


def span(ref):
    return f"IMG({ref[0]}, {ref[1]})"


def c_double(x):
    text = repr(float(x))
    return text if ("e" in text or "." in text or "n" in text) else text + ".0"


KEY_CODE_BYTES = 8


def key_codes(table, keys):
    """Each key's bytes as one big-endian integer, zero-padded to 8 bytes: integer order is the
    byte-wise key order, so the lookup bisects over integers and compares one key at the end."""
    assert keys == sorted(keys, key=str.encode)
    rows = []
    for key in keys:
        raw = key.encode("ascii")
        assert 0 < len(raw) <= KEY_CODE_BYTES and b"\0" not in raw, key
        rows.append(f"    0x{int.from_bytes(raw.ljust(KEY_CODE_BYTES, bytes(1)), 'big'):016x}u,")
    return [f"constinit const std::uint64_t {table}Codes[{max(len(keys), 1)}] = {{", *rows, "};", ""]


def write_tables(dose, photon, neutron, production):
    image = Image()
    out = [HEADER,
           "// Keyed indexes into tables.bin; IMG(offset, count) names a run of doubles there.",
           "// Every table is sorted by byte-wise key order and searched by bisection.", ""]

    def xs_table(name, records):
        rows = []
        for key, (grid, values) in records:
            rows.append(f'    {{"{key}", {span(image.add(grid))}, {span(image.add(values))}}},')
        return [f"constinit const CrossSectionView {name}[{len(records)}] = {{", *rows, "};",
                *key_codes(name, [key for key, _ in records])]

    sizes = []
    mark = 0

    def measure(label):
        nonlocal mark
        sizes.append((label, image.size - mark))
        mark = image.size

    for particle, (grid, columns) in dose:
        out += xs_table(f"k{particle.capitalize()}DoseTable",
                        [(g, (grid, values)) for g, values in columns])
    measure("dose coefficients (2 x 6 records)")
    out += xs_table("kPhotonTable", photon)
    measure(f"photon cross sections ({len(photon)} records)")
    out += xs_table("kNeutronTable", neutron)
    measure(f"neutron removal cross sections ({len(neutron)} records)")

    # Photon production: distributions and reactions first, records last.
    distributions, reactions, blocks, records = [], [], [], []
    continuum_size = [0]
    for key, record in production:
        first_reaction = len(reactions)
        for grid, xs, dists in record["continuum"]:
            first_dist = len(distributions)
            for incident, energies, values in dists:
                distributions.append(f"    {{{span(image.add(energies))}, {span(image.add(values))}, "
                                     f"{c_double(incident)}}},")
            reactions.append(f"    {{{span(image.add(grid))}, {span(image.add(xs))}, "
                             f"DISTS({first_dist}, {len(dists)})}},")
        continuum_size[0] += image.size - mark
        mark = image.size
        lines = record["lines"]
        if lines is None:
            block = "nullptr"
        else:
            grid, energies, per_line = lines
            flat = [v for values in per_line for v in values]
            block = f"&kLineBlocks[{len(blocks)}]"
            blocks.append(f"    {{{span(image.add(grid))}, {span(image.add(energies))}, "
                          f"{span(image.add(flat))}}},")
        if lines is not None:
            sizes.append(("discrete lines", image.size - mark))
            mark = image.size
        records.append(f'    {{"{key}", REACTIONS({first_reaction}, '
                       f'{len(reactions) - first_reaction}), {block}}},')

    def array(type_name, name, rows):
        # Zero-length arrays are not C++: keep one unused element.
        if not rows:
            return [f"constinit const {type_name} {name}[1] = {{}};", ""]
        return [f"constinit const {type_name} {name}[{len(rows)}] = {{", *rows, "};", ""]

    out += array("OutgoingDistributionView", "kDistributions", distributions)
    out += array("ContinuumReactionView", "kReactions", reactions)
    out += array("DiscreteLinesView", "kLineBlocks", blocks)
    out += array("PhotonProductionView", "kPhotonProductionTable", records)
    out += key_codes("kPhotonProductionTable", [key for key, _ in production])
    out.insert(4, f"inline constexpr std::size_t kPhotonProductionRecords = {len(records)};")
    out.insert(4, f"inline constexpr std::size_t kImageDoubles = {image.size};")
    out.insert(6, 'extern "C" const double corvane_tables_image[kImageDoubles];\n')
    lines_size = sum(n for label, n in sizes if label == "discrete lines")
    sizes = [(label, n) for label, n in sizes if label != "discrete lines"]
    sizes.append((f"photon production, discrete lines ({len(blocks)} blocks)", lines_size))
    sizes.append((f"photon production, continuum ({len(reactions)} reactions, "
                  f"{len(distributions)} spectra)", continuum_size[0]))
    for label, n in sizes:
        print(f"{label}: {n} doubles, {n * 8 / 1e6:.2f} MB")
    data = image.bytes()
    with open(os.path.join(GENERATED, "tables.bin"), "wb") as f:
        f.write(data)
    write_text(os.path.join(GENERATED, "tables.inc"), "\n".join(out) + "\n")
    return image.size


def write_provenance(neutron_prov, photon_prov, production_prov):
    lines = ["table,key,evaluation,file,taken_from_key"]
    for table, prov in (("neutron", neutron_prov), ("photon", photon_prov),
                        ("photon_production", production_prov)):
        for key in sorted(prov, key=lambda k: k.encode()):
            evaluation, file, source = prov[key]
            lines.append(f"{table},{key},{evaluation},{file},{source}")
    write_text(os.path.join(GENERATED, "provenance.csv"), "\n".join(lines) + "\n")


# --------------------------------------------------------------------------------------------
# Neutron-induced photon production (MF12, MF13, MF15, with MF3 for MF12 multiplicities)
# --------------------------------------------------------------------------------------------

# The nuclides that carry a photon-production record (an empty one when the evaluation has no
# photon-production data or the key has no evaluation of its own).
PHOTON_PRODUCTION_KEYS = """
    Ac225 Ac226 Ac227 Ag107 Ag108 Ag109 Ag111 Ag112 Ag113 Ag114 Ag115 Ag116 Ag118_m1 Al26_m1
    Al27 Am240 Am241 Am243 Ar37 Ar39 Ar40 Ar41 As73 As74 As75 Au197 B10 B11 Ba131 Ba133 Ba139
    Be7 Be9 Bi209 Bi210_m1 Bk245 Bk246 Bk247 Bk248 Bk249 Bk250 Br80 C12 Ca41 Ca45 Ca47 Cd106
    Cd107 Cd109 Cd111 Cd115_m1 Ce136 Ce137 Ce137_m1 Ce138 Ce139 Ce143 Cf246 Cf247 Cf248 Cf249
    Cf250 Cf251 Cf252 Cf253 Cf254 Cl35 Cl36 Cl37 Cm240 Cm241 Cm242 Cm243 Cm244 Cm245 Cm246 Cm247
    Cm248 Cm249 Cm250 Co58 Co59 Cr50 Cr51 Cr52 Cr53 Cr54 Cs133 Cu63 Cu64 Cu65 Dy155 Dy156 Dy157
    Dy158 Dy160 Dy161 Dy162 Dy163 Dy164 Er162 Er163 Er164 Er165 Er166 Er167 Er168 Er169 Er170
    Es251 Es252 Es253 Es254 Es254_m1 Es255 Eu153 Eu157 F19 Fe54 Fe55 Fe56 Fe57 Fe58 Fm255 Ga70
    Gd152 Gd153 Gd154 Gd155 Gd156 Gd157 Gd158 Gd159 Gd160 Ge70 Ge71 Ge72 Ge73 Ge74 Ge75 Ge76 H2
    Hf174 Hf175 Hf176 Hf177 Hf178 Hf179 Hf180 Hf181 Hf182 Hg196 Hg197 Hg197_m1 Hg198 Hg199 Hg200
    Hg201 Hg202 Hg203 Hg204 Ho165 Ho166_m1 I127 I128 I130 I132 I132_m1 I133 I134 In114 Ir191
    Ir192 Ir193 Ir194_m1 K39 K40 K41 Kr78 Kr79 Kr81 Kr85 La140 Li6 Li7 Mg24 Mg25 Mg26 Mn54 Mn55
    Mo92 Mo93 Mo94 Mo95 Mo96 Mo97 Mo98 N14 N15 Na23 Nb93 Nd142 Nd143 Nd144 Nd145 Nd146 Nd147
    Nd148 Nd149 Nd150 Ne20 Ne21 Ne22 Ni58 Ni59 Ni60 Ni61 Ni62 Ni63 Ni64 Np234 Np235 Np236
    Np236_m1 Np237 Np238 Np239 O16 Os185 Os191 P31 Pa229 Pa230 Pa231 Pa232 Pa233 Pb205 Pb208
    Pd102 Pd103 Pd104 Pd105 Pd106 Pd108 Pd109 Pd110 Pm143 Pm144 Pm145 Pm146 Pm150 Pm151 Po208
    Po209 Po210 Pr141 Pr142 Pt190 Pt191 Pt192 Pt193 Pt194 Pt195 Pt196 Pt197 Pt198 Pu236 Pu237
    Pu239 Pu240 Pu241 Pu242 Pu243 Pu244 Pu245 Pu246 Rb86 Re185 Re186_m1 Re187 Rh103 Rh104 Ru101
    Ru97 S32 S33 S34 S35 S36 Sb122 Sb126 Sc45 Se75 Se81 Si28 Si29 Si30 Si31 Si32 Sm144 Sm145
    Sm146 Sm147 Sm148 Sm149 Sm150 Sm151 Sm152 Sm153 Sm154 Sn113 Sn120 Sn121_m1 Sn125 Sr84 Sr85
    Ta180 Ta181 Tb158 Tb160 Tb161 Tc98 Tc99 Te121 Te121_m1 Te131 Te131_m1 Te132 Th227 Th228
    Th229 Th230 Th231 Th232 Th233 Th234 Ti46 Ti47 Ti48 Ti49 Ti50 Tl203 Tl204 Tl205 Tm168 Tm169
    Tm170 Tm171 U230 U231 U232 U233 U234 U235 U236 U237 U238 U239 U240 U241 V49 V51 W180 W181
    W182 W183 W184 W185 W186 Xe123 Xe124 Xe125 Xe127 Xe131 Y89 Y90 Yb168 Yb169 Yb170 Yb171 Yb172
    Yb173 Yb174 Yb175 Yb176 Zn69 Zr90 Zr91 Zr92 Zr93 Zr94 Zr95 Zr96
""".split()

# Discrete-level reaction families: MT of the ground state of the residual nucleus; level i of
# the family is MT ground + i. Cascades run within one family.
LEVEL_FAMILIES = ((50, 91), (600, 649), (650, 699), (700, 749), (750, 799), (800, 849), (875, 891))


def level_family(mt):
    for ground, continuum in LEVEL_FAMILIES:
        if ground < mt < continuum:
            return ground
    return None


def read_yield_sections(sec):
    """The NK subsections (Tab1 each) of an MF12 LO=1 or MF13 section after its HEAD."""
    sec.pos = 0
    _, _, _, _, nk, _ = sec.cont()
    if nk > 1:
        sec.tab1()  # total over the subsections
    return [sec.tab1() for _ in range(nk)]


def cascade_yields(levels, start):
    """Photon yields {E_gamma: photons per reaction} of the cascade that starts on level
    energy `start`. `levels` maps a level energy to its transitions [(final level, TP, GP)]."""
    population = {start: 1.0}
    yields = {}
    energies = sorted(levels)
    while population:
        level = max(population)
        p = population.pop(level)
        transitions = levels.get(level)
        if transitions is None:
            # A final level the evaluation does not describe: match it within 1e-6 relative.
            near = [e for e in energies if abs(e - level) <= 1e-6 * max(level, 1.0)]
            transitions = levels[near[0]] if near else []
        for final, tp, gp in transitions:
            egamma = level - final
            if egamma > 0 and tp * gp > 0:
                yields[egamma] = yields.get(egamma, 0.0) + p * tp * gp
            if final > 0 and final < level:
                population[final] = population.get(final, 0.0) + p * tp
    return yields


# Relative width of the ramp that stands for the jump of a histogram at a bin edge.
STEP_WIDTH = 1e-9


def histogram_as_steps(table):
    """A tabulated spectrum as points for log-log/linear interpolation. An interval with the
    histogram law becomes a flat run that ends just below the next bin edge (at edge *
    (1 - STEP_WIDTH)), so the energies stay strictly ascending, every point can be evaluated
    on either side of a jump, and the integral is the histogram's. The value a histogram gives
    its last point is never used, so that point closes the last bin."""
    xs, ys = [], []
    n = len(table.x)
    for i in range(n):
        x, y = table.x[i], table.y[i]
        if i > 0 and table.law_of_interval(i - 1) == 1:
            previous = table.y[i - 1]
            if i == n - 1:
                y = previous
            elif previous != y and x * (1.0 - STEP_WIDTH) > xs[-1]:
                xs.append(x * (1.0 - STEP_WIDTH))
                ys.append(previous)
        xs.append(x)
        ys.append(y)
    return xs, ys


def product_on_grid(grid, factors):
    return [math.prod(f(e) for f in factors) for e in grid]


def union_grid(tables, lo=None, hi=None):
    points = set()
    for t in tables:
        points.update(t.x)
    return sorted(e for e in points if (lo is None or e >= lo) and (hi is None or e <= hi))


def photon_production_record(path):
    """{"continuum": [(grid, xs, [(E_in, energies, values)])], "lines": (grid, energies,
    [values per line]) or None} from one evaluation."""
    sections = read_endf(path, {3, 12, 13, 15})
    # Discrete contributions: (photon energy, [factor Tab1s]) whose product is the production
    # cross section in b; continuum contributions: (MT, [factor Tab1s]).
    discrete, continuum, notes = [], [], []
    families = {}
    lo2 = {}
    for (mf, mt), lines in sorted(sections.items()):
        if mf != 12:
            continue
        sec = Section(lines)
        _, _, lo, lg, ns, _ = sec.cont()
        if lo == 2:
            (es, _, _, _, _, nt), values = sec.list_record()
            width = lg + 1
            transitions = [(values[width * k], values[width * k + 1],
                            values[width * k + 2] if lg == 2 else 1.0) for k in range(nt)]
            family = level_family(mt)
            families.setdefault(family if family is not None else ("alone", mt), {})[es] = transitions
            lo2[mt] = (family if family is not None else ("alone", mt), es)
            continue
        xs = mf3(sections, mt)
        if xs is None:
            notes.append(f"MF12/MT{mt} has no MF3 cross section; left out")
            continue
        for sub in read_yield_sections(sec):
            if sub.l2 == 2:
                discrete.append((sub.c1, [sub, xs]))
            else:
                continuum.append((mt, [sub, xs]))
    for mt, (family, es) in sorted(lo2.items()):
        xs = mf3(sections, mt)
        if xs is None:
            notes.append(f"MF12/MT{mt} has no MF3 cross section; left out")
            continue
        for egamma, y in sorted(cascade_yields(families[family], es).items()):
            discrete.append((egamma, [Tab1(0, 0, 0, 0, [2], [2], [xs.x[0], xs.x[-1]], [y, y]), xs]))
    for (mf, mt), lines in sorted(sections.items()):
        if mf != 13:
            continue
        for sub in read_yield_sections(Section(lines)):
            if sub.l2 == 2:
                discrete.append((sub.c1, [sub]))
            else:
                continuum.append((mt, [sub]))

    lines_block = None
    if discrete:
        grid = union_grid([t for _, factors in discrete for t in factors])
        energies = sorted({e for e, _ in discrete})
        per_line = {e: [0.0] * len(grid) for e in energies}
        for egamma, factors in discrete:
            row = per_line[egamma]
            for k, value in enumerate(product_on_grid(grid, factors)):
                row[k] += value
        # A line that is zero on the whole grid (its yield lies where the evaluated cross
        # section is only a zero background) never contributes.
        energies = [e for e in energies if any(v > 0.0 for v in per_line[e])]
        if energies:
            lines_block = (grid, energies, [per_line[e] for e in energies])

    reactions = []
    for mt, factors in continuum:
        spectra = sections.get((15, mt))
        if spectra is None:
            notes.append(f"continuum of MT{mt} has no MF15 spectrum; left out")
            continue
        sec = Section(spectra)
        _, _, _, _, nc, _ = sec.cont()
        for _ in range(nc):
            probability = sec.tab1()
            *_, ne = sec.tab2()
            dists = []
            for _ in range(ne):
                g = sec.tab1()
                energies, values = histogram_as_steps(g)
                dists.append((g.c2, energies, values))
            parts = factors + [probability]
            # The production cross section on every energy of its factors, within the range
            # of the yield (the first factor).
            grid = union_grid(parts, factors[0].x[0], factors[0].x[-1])
            reactions.append((grid, product_on_grid(grid, parts), dists))
    return {"continuum": reactions, "lines": lines_block}, notes


def photon_production_table(inputs, neutron_prov):
    rows = {key: file for key, file, _ in neutron_sources(inputs)}
    records, provenance = [], {}
    for key in sorted(PHOTON_PRODUCTION_KEYS, key=lambda k: k.encode()):
        evaluation, file, stand_in = neutron_prov[key]
        if not rows[key]:
            # No evaluation of its own: the stand-in's photons would be another nuclide's.
            records.append((key, {"continuum": [], "lines": None}))
            provenance[key] = ("none", "", stand_in)
            continue
        record, notes = photon_production_record(os.path.join(inputs, "neutrons", file))
        for note in notes:
            print(f"note: {key}: {note}", file=sys.stderr)
        records.append((key, record))
        provenance[key] = (evaluation, file, "")
    assert len(records) == 393
    return records, provenance


# --------------------------------------------------------------------------------------------
# Cross-checks: the generated image, read back as the module reads it, against an independent
# reading of the evaluated files (the `endf` package from PyPI) and the reference values.
# --------------------------------------------------------------------------------------------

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


def read_generated():
    """The tables as the module sees them: the index parsed from tables.inc, arrays from
    tables.bin."""
    import numpy as np
    image = np.fromfile(os.path.join(GENERATED, "tables.bin"), dtype="<f8")
    text = open(os.path.join(GENERATED, "tables.inc"), encoding="ascii").read()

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
    blocks = [(arr(a, b), arr(c, d), arr(e, f).reshape(int(d), int(b))) for a, b, c, d, e, f in
              re.findall(r"\{IMG\((\d+), (\d+)\), IMG\((\d+), (\d+)\), IMG\((\d+), (\d+)\)\}",
                         body("kLineBlocks"))]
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


def check(inputs):
    import numpy as np
    import endf
    tables, production = read_generated()
    c = Checker()
    by_key = {label: {k: (g, v) for k, g, v in rows} for label, rows in tables.items()}

    # Layout: keys, byte order, grid shapes.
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
    c.expect(len(production) == 393, "393 photon-production records")

    for label, key, energy, value, tol in TELLING_VALUES:
        g, v = by_key[label][key]
        got = module_interpolate(list(g), list(v), energy)
        c.expect(got is not None and abs(got - value) <= tol * abs(value) + 1e-12,
                 f"{label} {key} at {energy} eV: {got} against {value}")

    # Dose tables against the ICRP 116 files.
    for particle in ("photon", "neutron"):
        raw = np.loadtxt(os.path.join(inputs, "dose", f"icrp116_{particle}s.txt"), skiprows=3)
        for col, geometry in enumerate(DOSE_FILE_COLUMNS, start=1):
            g, v = by_key[f"{particle} dose"][geometry]
            c.expect(np.allclose(g, raw[:, 0] * 1e6, rtol=1e-15) and np.array_equal(v, raw[:, col]),
                     f"{particle} dose {geometry} against ICRP 116")

    # Photon cross sections: log-log of the table against MT501 (lin-lin as evaluated) at every
    # evaluated point and midpoint from 1 keV, and every absorption edge kept as a step.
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

    # Neutron removal against an independent evaluation of the same definition.
    sources = {k: f for k, f, _ in neutron_sources(inputs)}
    for key in CHECK_NEUTRONS:
        mat = endf.Material(os.path.join(inputs, "neutrons", sources[key]))
        s1, s2 = mat.section_data[3, 1]["sigma"], mat.section_data[3, 2]["sigma"]
        mf4 = mat.section_data[4, 2]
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
        if key == "n1":
            fractions = [0.5] * len(fractions)
        g, v = by_key["neutron"][key]
        ref = []
        for e in g:
            # F linear between the MF4 energies (the later one where an energy repeats).
            k = bisect.bisect_right(energies, e) - 1
            k = min(max(k, 0), len(energies) - 1)
            if k + 1 < len(energies) and energies[k + 1] > energies[k] and e > energies[k]:
                t = (e - energies[k]) / (energies[k + 1] - energies[k])
                f = fractions[k] + t * (fractions[k + 1] - fractions[k])
            else:
                f = fractions[k]
            ref.append(max(float(s1(e)) - f * float(s2(e)), 0.0))
        ref = np.asarray(ref)
        steps = np.zeros(len(g), dtype=bool)
        steps[:-1] |= g[:-1] == g[1:]
        steps[1:] |= g[:-1] == g[1:]
        close = np.isclose(v, ref, rtol=1e-7, atol=1e-12) | steps  # 1e-7: quadratures differ
        if not np.all(close):
            bad = np.flatnonzero(~close)[:3]
            print(key, [(g[k], v[k], ref[k]) for k in bad])
        c.expect(bool(np.all(close)), f"neutron {key} removal against an independent reading "
                 f"({np.count_nonzero(~close)} of {len(g)} points differ)")

    # Photon production: MF13 and MF12 (LO=1) discrete lines, energy balance of the level
    # cascades, continuum cross sections and spectrum normalisation.
    for key in CHECK_PRODUCTION:
        reactions, block = production[key]
        mat = endf.Material(os.path.join(inputs, "neutrons", sources[key]))
        expected_energy = None
        if block is not None:
            grid, line_energies, values = block
            expected_energy = np.zeros(len(grid))
            balance = True
            for (mf, mt) in mat.sections:
                if mf == 12:
                    d = mat.section_data[mf, mt]
                    sigma = mat.section_data[3, mt]["sigma"] if (3, mt) in mat.sections else None
                    if sigma is None:
                        continue
                    sig = np.array([float(sigma(e)) if sigma.x[0] <= e <= sigma.x[-1] else 0.0
                                    for e in grid])
                    if d["LO"] == 1:
                        for sub in d["multiplicities"]:
                            if sub["LF"] == 2:
                                y = sub["y"]
                                yy = np.array([float(y(e)) if y.x[0] <= e <= y.x[-1] else 0.0
                                               for e in grid])
                                expected_energy += sub["Eg"] * yy * sig
                    else:
                        if d["LG"] != 1:
                            balance = False
                        # Every photon of a cascade that ends on the ground state: the photon
                        # energies of one reaction add up to its level energy.
                        expected_energy += d["ES_NS"] * sig
                elif mf == 13:
                    for sub in mat.section_data[mf, mt]["photons"]:
                        if sub["LF"] == 2:
                            y = sub["sigma"]
                            expected_energy += sub["EG"] * np.array(
                                [float(y(e)) if y.x[0] <= e <= y.x[-1] else 0.0 for e in grid])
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
    print(f"{c.checks - c.failures} passed, {c.failures} failed")
    return c.failures == 0


HEADER = "// Generated by data/build_tables.py from the evaluated data files; do not edit.\n"


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


INPUT_FOLDERS = ("neutrons", "photoatomic", "dose", "masses")
INPUTS_HELP = ("data/README.md ('Inputs and provenance', 'Regenerating') lists the files each "
               "subfolder needs and where they come from")


def run(inputs, check_only):
    if check_only:
        sys.exit(0 if check(inputs) else 1)
    abund, masses = catalogue(inputs)
    write_catalogue(abund, masses)
    dose = [(p, dose_tables(inputs, p)) for p in ("photon", "neutron")]
    photon, photon_prov = photon_table(inputs)
    neutron, neutron_prov = neutron_table(inputs)
    production, production_prov = photon_production_table(inputs, neutron_prov)
    doubles = write_tables(dose, photon, neutron, production)
    write_provenance(neutron_prov, photon_prov, production_prov)
    print(f"tables.bin: {doubles} doubles, {doubles * 8} bytes")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", default=os.path.join(HERE, "..", "..", "shared", "data"),
                        help="folder with neutrons/, photoatomic/, dose/ and masses/")
    parser.add_argument("--check", action="store_true",
                        help="cross-check the generated tables instead of writing them")
    args = parser.parse_args(argv)
    inputs = os.path.abspath(args.inputs)
    missing = [d for d in INPUT_FOLDERS if not os.path.isdir(os.path.join(inputs, d))]
    if missing:
        parser.error(f"the evaluated input files are not in {inputs} (no {', '.join(d + '/' for d in missing)}): "
                     f"give their folder with --inputs; {INPUTS_HELP}")
    try:
        run(inputs, args.check)
    except FileNotFoundError as e:
        parser.error(f"input file missing: {e.filename}; {INPUTS_HELP}")


if __name__ == "__main__":
    main()
