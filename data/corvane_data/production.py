"""Neutron-induced photon production (MF12, MF13, MF15, with MF3 for MF12 multiplicities)."""

import csv
import math
import os
import sys
from bisect import bisect_right

from .endf6 import Section, Tab1, mf3, open_input, read_endf
from .removal import neutron_sources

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
    Np236_m1 Np237 Np238 Np239 O16 Os185 Os191 P31 Pa229 Pa230 Pa231 Pa232 Pa233 Pb205 Pb206 Pb207 Pb208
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


# Evaluations whose photons of some reactions lie in MF6 (the energy-angle distributions of all
# the products of a reaction, ENDF-6 Formats Manual, BNL-90365-2009 Rev. 2, ch. 6), which the
# trimmed files of neutrons/ dropped, and which openmc/neutron/KEY.h5 holds as NJOY processed it
# from the same file (openmc/README.md: the ENDF/B-VII.1 files of the same repository and
# commit). The photon yield per reaction and its outgoing energy distribution at each tabulated
# incident energy come from there; the reaction's cross section from the same file.
MF6_PHOTON_ORIGIN = "github mdcpablo/barnfire"
INELASTIC_MTS = frozenset([3, 4, *range(51, 92)])
EVALUATION_TOP_EV = 2.0e7      # the neutron tables end here


def mf6_sections(path):
    """The MT numbers of the MF6 sections listed in an evaluation's MF1/MT451 directory."""
    sec = Section(read_endf(path, {1})[(1, 451)])
    sec.cont()
    sec.cont()
    sec.cont()
    *_, nwd, nxc = sec.cont()
    sec.pos += nwd
    out = set()
    for _ in range(nxc):
        _, _, mf, mt, _, _ = sec.cont()
        if mf == 6:
            out.add(mt)
    return out


class _Tabular:
    """An OpenMC tabulated distribution seen as a Tab1 (x, y, law_of_interval) for
    histogram_as_steps."""

    def __init__(self, x, y, histogram):
        self.x, self.y, self.histogram = list(x), list(y), histogram

    def law_of_interval(self, i):
        return 1 if self.histogram else 2


def outgoing_photon_spectrum(openmc, dist):
    """(energies eV, values per eV) of one outgoing photon distribution of an OpenMC file: a
    tabulated continuum (histogram or linear), a discrete line as a flat run of relative width
    1e-6 holding its probability, or a mixture of those."""
    if isinstance(dist, openmc.stats.Mixture):
        parts = [(p, outgoing_photon_spectrum(openmc, d)) for p, d in zip(dist.probability, dist.distribution)]
        grid = sorted({e for _, (xs, _) in parts for e in xs})
        values = [sum(p * linear_or_zero(xs, ys, e) for p, (xs, ys) in parts) for e in grid]
        return grid, values
    if isinstance(dist, openmc.stats.Discrete):
        xs, ys = [], []
        for e, p in sorted(zip(dist.x, dist.p)):
            lo, hi = e * (1.0 - 5e-7), e * (1.0 + 5e-7)
            if xs and lo <= xs[-1]:
                continue
            xs += [lo * (1.0 - STEP_WIDTH), lo, hi, hi * (1.0 + STEP_WIDTH)]
            ys += [0.0, p / (hi - lo), p / (hi - lo), 0.0]
        return xs, ys
    histogram = dist.interpolation == "histogram"
    return histogram_as_steps(_Tabular(dist.x, dist.p, histogram))


def linear_or_zero(xs, ys, e):
    if not xs or e < xs[0] or e > xs[-1]:
        return 0.0
    k = min(max(bisect_right(xs, e) - 1, 0), len(xs) - 2)
    if xs[k + 1] == xs[k]:
        return ys[k + 1]
    return ys[k] + (ys[k + 1] - ys[k]) * (e - xs[k]) / (xs[k + 1] - xs[k])


# The production cross sections of mf6_photon_reactions are thinned to the points that log-log
# interpolation (the module's) needs to give every dropped point within this relative tolerance:
# the tolerance to which NJOY's RECONR reconstructed the evaluation's resonances on these grids
# (err = 0.001), so the thinned table is as good as the file it comes from. Capture on the full
# resonance grid of lead's isotopes would otherwise add several MB to the module.
THIN_TOLERANCE = 1e-3
THIN_SPAN = 256  # the most points one interval may stand for


def _log_log_spans(grid, values, i, j, tolerance):
    """Whether log-log interpolation from point i to point j gives every point between them within
    `tolerance` (relative); never across a zero, a repeated energy or a non-positive value."""
    xi, xj, yi, yj = grid[i], grid[j], values[i], values[j]
    if not (yi > 0.0 and yj > 0.0 and 0.0 < xi < xj):
        return False
    lxi, slope = math.log(xi), (math.log(yj) - math.log(yi)) / (math.log(xj) - math.log(xi))
    for k in range(i + 1, j):
        y = values[k]
        if not (y > 0.0 and grid[k] > grid[k - 1]):
            return False
        predicted = math.exp(math.log(yi) + slope * (math.log(grid[k]) - lxi))
        if abs(predicted - y) > tolerance * y:
            return False
    return True


def thinned(grid, values, tolerance=THIN_TOLERANCE):
    """(grid, values) without the points that log-log interpolation between their kept neighbours
    reproduces within `tolerance`: greedy, each interval as long as it holds (at most THIN_SPAN
    points). The first and last points and every point beside a zero or a step are kept."""
    n = len(grid)
    if n <= 2:
        return list(grid), list(values)
    keep, i = [0], 0
    while i < n - 1:
        j = i + 1
        while j + 1 < n and j + 1 - i <= THIN_SPAN and _log_log_spans(grid, values, i, j + 1, tolerance):
            j += 1
        keep.append(j)
        i = j
    return [grid[k] for k in keep], [values[k] for k in keep]


def mf6_photon_reactions(key, path, inputs, skip_inelastic):
    """Continuum photon-production reactions of the reactions whose photons the evaluation keeps
    in MF6 only (no MF12 or MF13 section of the same MT), from the OpenMC file of the same
    evaluation: production cross section = photon yield x reaction cross section on the union of
    their grids up to EVALUATION_TOP_EV, outgoing spectra at the yield's incident energies.
    `skip_inelastic`: leave MT 3, 4 and 51-91 out (their photons come from the level scheme).
    Returns (reactions, notes); nothing when the OpenMC file or the openmc package is missing."""
    h5 = os.path.join(inputs, "openmc", "neutron", f"{key}.h5")
    wanted = mf6_sections(path)
    present = {mt for mf, mt in read_endf(path, {12, 13}) if mf in (12, 13)}
    wanted = sorted(mt for mt in wanted - present if not (skip_inelastic and mt in INELASTIC_MTS))
    if not wanted:
        return [], []
    if not os.path.exists(h5):
        return [], [f"MF6 photons of MT {wanted} not at hand (no {h5})"]
    try:
        import openmc  # noqa: PLC0415
        import openmc.data  # noqa: PLC0415
        import openmc.stats  # noqa: PLC0415
    except ImportError:
        return [], [f"MF6 photons of MT {wanted} need the openmc package; left out"]
    open_input(h5, "rb").close()  # an input of the tables: its digest goes to tables_sha256.csv
    nuclide = openmc.data.IncidentNeutron.from_hdf5(h5)
    temperature = sorted(nuclide.temperatures)[0]
    reactions, notes = [], []
    for mt in wanted:
        rx = nuclide.reactions.get(mt)
        if rx is None:
            notes.append(f"MF6/MT{mt}: not in {h5}")
            continue
        xs = rx.xs[temperature]
        for product in rx.products:
            if product.particle != "photon":
                continue
            energy = product.distribution[0].energy
            yield_ = product.yield_
            grid = sorted({float(e) for e in list(xs.x) + list(yield_.x)
                           if xs.x[0] <= e <= EVALUATION_TOP_EV and yield_.x[0] <= e <= yield_.x[-1]})
            values = [float(yield_(e)) * float(xs(e)) for e in grid]
            if not any(v > 0.0 for v in values):
                continue
            grid, values = thinned(grid, values)
            dists = []
            for e_in, dist in zip(energy.energy, energy.energy_out):
                if e_in > EVALUATION_TOP_EV * (1.0 + 1e-9) and dists and dists[-1][0] >= EVALUATION_TOP_EV:
                    break
                xs_out, ys_out = outgoing_photon_spectrum(openmc, dist)
                dists.append((float(e_in), [float(x) for x in xs_out], [float(y) for y in ys_out]))
            reactions.append((grid, values, dists))
            notes.append(f"MF6/MT{mt}: photons from {os.path.basename(h5)}, {len(grid)} points, "
                         f"{len(dists)} spectra")
    return reactions, notes


def mf6_level_photons(key, path, inputs):
    """{MT: (yield function of incident eV, [(photon eV, share)])} of the inelastic levels
    MT 51-90 whose photons the evaluation keeps in MF6 only, from the OpenMC file of the same
    evaluation (see mf6_photon_reactions): the de-excitation lines of each level with their
    shares and the photons per reaction. {} when the key's evaluation is not one of those, the
    file or the openmc package is missing, or a level's photons are not discrete lines. Used by
    the level-scheme photons of the thermal-capture table in place of their one-cascade rule."""
    if not dict(neutron_origins(inputs)).get(key, "").startswith(MF6_PHOTON_ORIGIN):
        return {}
    h5 = os.path.join(inputs, "openmc", "neutron", f"{key}.h5")
    present = {mt for mf, mt in read_endf(path, {12, 13}) if mf in (12, 13)}
    wanted = sorted(mt for mt in mf6_sections(path) - present if 51 <= mt <= 90)
    if not wanted or not os.path.exists(h5):
        return {}
    try:
        import openmc.data  # noqa: PLC0415
        import openmc.stats  # noqa: PLC0415
    except ImportError:
        return {}
    nuclide = openmc.data.IncidentNeutron.from_hdf5(h5)
    out = {}
    for mt in wanted:
        rx = nuclide.reactions.get(mt)
        photons = [p for p in rx.products if p.particle == "photon"] if rx is not None else []
        if len(photons) != 1:
            continue
        product = photons[0]
        spectra = product.distribution[0].energy.energy_out
        if not spectra or not all(isinstance(d, openmc.stats.Discrete) for d in spectra):
            continue
        lines = [(float(e), float(p)) for e, p in zip(spectra[0].x, spectra[0].p) if p > 0.0]
        out[mt] = (product.yield_, lines)
    return out


def has_inelastic_photons(path):
    """Whether the evaluation keeps photons of inelastic scattering in MF12 or MF13 (MT 3, 4,
    51-91); the thermal-capture table's level-scheme photons stand in where it does not."""
    return any(mf in (12, 13) and mt in INELASTIC_MTS for mf, mt in read_endf(path, {12, 13}))


def neutron_origins(inputs):
    """(key, origin) of every row of neutrons/SOURCES.csv."""
    with open_input(os.path.join(inputs, "neutrons", "SOURCES.csv"), encoding="ascii") as f:
        return [(row["key"], row.get("origin") or "") for row in csv.DictReader(f)]


def photon_production_table(inputs, neutron_prov):
    rows = {key: file for key, file, _ in neutron_sources(inputs)}
    origins = dict(neutron_origins(inputs))
    records, provenance = [], {}
    for key in sorted(PHOTON_PRODUCTION_KEYS, key=lambda k: k.encode()):
        evaluation, file, stand_in = neutron_prov[key]
        if not rows[key]:
            # No evaluation of its own: the stand-in's photons would be another nuclide's.
            records.append((key, {"continuum": [], "lines": None}))
            provenance[key] = ("none", "", stand_in)
            continue
        path = os.path.join(inputs, "neutrons", file)
        record, notes = photon_production_record(path)
        if origins.get(key, "").startswith(MF6_PHOTON_ORIGIN):
            extra, more = mf6_photon_reactions(key, path, inputs, not has_inelastic_photons(path))
            record["continuum"] += extra
            notes += more
        for note in notes:
            print(f"note: {key}: {note}", file=sys.stderr)
        records.append((key, record))
        provenance[key] = (evaluation, file, "")
    assert len(records) == 395
    return records, provenance
