"""The catalogue: element symbols, natural isotopic compositions and nuclide masses
(generated/catalogue.inc)."""

import csv
import os
import re
import sys
from decimal import ROUND_HALF_EVEN, Decimal

from .common import DATA, GENERATED, HEADER, open_input, write_text

ELEMENT_SYMBOLS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se "
    "Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy "
    "Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf "
    "Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og"
).split()
assert len(ELEMENT_SYMBOLS) == 118
Z_OF = {s: z for z, s in enumerate(ELEMENT_SYMBOLS, start=1)}

# Natural isotopic compositions (atom fractions): element, nuclide, fraction as written, with the
# source cited at the top of the file.
NATURAL_ABUNDANCES_FILE = os.path.join(DATA, "natural_abundances.csv")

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


def natural_abundances(path=NATURAL_ABUNDANCES_FILE):
    """[(element, [(nuclide, fraction text)])] in the file's order (elements by Z, isotopes by
    mass number); the fractions stay text, written into the catalogue as they stand."""
    out = []
    with open_input(path, encoding="ascii", newline="") as f:
        rows = csv.DictReader(line for line in f if not line.startswith("#"))
        for row in rows:
            sym, name, value = row["element"], row["nuclide"], row["atom_fraction"]
            if not out or out[-1][0] != sym:
                out.append((sym, []))
            out[-1][1].append((name, value))
    return out


def read_ame2020(path):
    """Atomic masses in u as exact decimal strings, keyed by (Z, A)."""
    masses = {}
    with open_input(path, encoding="ascii") as f:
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


def write_catalogue(abund, masses, out_dir=GENERATED):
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
    write_text(os.path.join(out_dir, "catalogue.inc"), "\n".join(out) + "\n")
