#!/usr/bin/env python3
"""Build the thermal-capture and few-group neutron table of corvane_core's removal-diffusion model.

Run by hand from the repository root:

    python data/build_capture_photons.py --inputs ../shared/data   # writes data/generated/thermal_capture.inc

For every key of the neutron table (the free neutron aside) the table holds:

- thermal (0.0253 eV) cross sections (n,gamma), (n,alpha), (n,p) and elastic, from the
  resonance-reconstructed ENDF/B-VIII.1 values of thermal/, or the recommended values of the
  Atlas of Neutron Resonances (Mughabghab 2018) where ENDF/B-VIII.1 has none;
- the photons emitted per thermal capture: the discrete lines and the continuum (in fixed
  photon-energy bins) of the evaluation's capture photon data (MF12, MF13 and MF15 of MT102)
  evaluated at 0.0253 eV and normalised per capture; H1's 2.2233 MeV line and the 0.4776 MeV
  line that B10(n,alpha) emits in 94 % of thermal reactions are added by hand, since the
  evaluations keep them outside MF12-15; the photon energy per capture is printed against the
  neutron separation energy from AME2020 masses; an evaluation that captures but holds no
  capture photons emits one photon of that separation energy per capture;
- level-scheme photons of inelastic scattering, per diffusion group above 100 keV, for the
  evaluations whose inelastic levels carry no photon data here (level_photons);
- few-group constants for the diffusion groups (GROUP_BOUNDS): 1/E-weighted total, elastic,
  transport and capture cross sections and the scattering transfer matrix (elastic scattering
  isotropic in the centre-of-mass frame, inelastic levels by their Q-values, the inelastic
  continuum by an evaporation spectrum); the 1/E average of the removal cross section (the
  removal table's sigma_t - F sigma_el) over the group, which scales the group's transport cross
  section to a source line's own energy where the pointwise table below does not reach; and a
  probability table of the total cross section in the group (BANDS bands: the lethargy fraction
  of the group in which the total lies in each band, and the band's mean total), for the
  subgroup treatment of cross-section windows.
  The thermal group (below 0.4 eV) takes the key's thermal values: elastic, Maxwellian-averaged
  1/v absorption, and the elastic transport cross section of free-gas scattering at 293.6 K at
  the THERMAL_NODES of the Maxwellian flux (free_gas_transport; numpy), with its mean in the
  group's transport cross section.
  Groups where the trimmed evaluation keeps only the resonance background (see group_constants)
  get no removal average; their probability table comes from the pointwise total that NJOY
  reconstructed from the same evaluation's resonance parameters for OpenMC (openmc/neutron/KEY.h5
  at 294 K, read with the openmc package: iron, silicon, calcium, lead, ...) where that file
  exists and the openmc package can be imported, and is one band otherwise;
- the pointwise transport cross section sigma_t - mubar_lab sigma_el from 100 keV up, on the
  evaluation's own grid thinned for linear interpolation (pointwise_transport), which the
  removal leg reads at a source line's energy;
- the inelastic channels (levels and continuum) with their energy loss, threshold and 1/E group
  averages above 100 keV (inelastic_channel_list), from which the removal leg lands a neutron of a
  source line's own energy.

The same inputs give the same bytes.
"""

import argparse
import bisect
import hashlib
import math
import os
import sys
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# The shared ENDF reading helpers of the data tool's package.
from corvane_data import catalogue, common, endf6, production, removal  # noqa: E402

THERMAL_EV = 0.0253
MAXWELL_FACTOR = math.sqrt(math.pi) / 2.0  # Maxwellian average of a 1/v cross section at 0.0253 eV
# The thermal group's neutrons: a Maxwellian flux x exp(-x) in x = E / kT, kT = 0.0253 eV (293.6 K),
# integrated with the 8-point generalised Gauss-Laguerre rule of weight x exp(-x) (nodes: the
# roots of the Laguerre polynomial L_8^(1); weights normalised to 1; checked against the
# moments (k + 1)! in thermal_nodes()).
THERMAL_NODES = (0.4093835732031852, 1.3849631848031398, 2.956254556168862, 5.181943101040071,
                 8.161709688145818, 12.070055126837154, 17.24973552614899, 24.58595524365278)
THERMAL_WEIGHTS = (0.18763254140572333, 0.4389853607311426, 0.2899960707813135, 0.07514138461669735,
                   0.007932646648707355, 0.0003086421368133023, 3.348958209797081e-06,
                   4.721392823193185e-09)

# Diffusion group bounds in eV, highest first; the last group is thermal (below the cadmium
# cut-off 0.4 eV).
# Above 100 keV the groups are narrow (a lethargy width of about 0.35): a collision with
# hydrogen then leaves the group in most cases, as it takes half the energy on average, so
# no wide group holds neutrons that hydrogen has already slowed down.
GROUP_BOUNDS = (2.0e7, 1.4e7, 1.0e7, 7.0e6, 5.0e6, 3.5e6, 2.5e6, 1.7e6, 1.2e6, 8.0e5, 5.0e5, 3.0e5, 1.0e5,
                1.0e4, 1.0e2, 0.4, 1.0e-5)
GROUPS = len(GROUP_BOUNDS) - 1

# Photon-energy bins of the capture continuum, eV (log-spaced, 10 keV to 12 MeV).
CONTINUUM_BINS = tuple(1.0e4 * (1200.0 ** (k / 40.0)) for k in range(41))

NEUTRON_MASS_U = Decimal("1.00866491606")  # AME2020
U_TO_EV = Decimal("931494102.42")          # CODATA 2018
# H1(n,gamma): the deuteron binding energy 2224.57 keV less the recoil E^2 / (2 M_d c^2) = 1.32 keV.
HYDROGEN_CAPTURE_LINE_EV = 2.22325e6
LITHIUM7_LINE_EV = 477.6e3                 # first excited state of Li7
LITHIUM7_BRANCH = 0.94                     # B10(n,alpha) thermal branch to that state
HARD_SPHERE_RADIUS_FM = 1.25               # R = 1.25 A^(1/3) fm, Lamarsh (1966) ch. 2
LINE_FLOOR = 1.0e-5                        # photons per capture below which a line is dropped
WEAK_LINE = 5.0e-3                         # weaker lines are merged into the continuum bins
# Probability tables of the total cross section per group: the bands hold the lowest 5 %, the
# next 15 %, 30 % and the highest 50 % of the group's lethargy, sorted by the total, sampled at
# BAND_SAMPLES points even in lethargy. The lowest band is narrow so that the windows, which
# carry the neutrons through thick shields, keep their own cross section.
BAND_EDGES = (0.05, 0.20, 0.50, 1.0)
# Over a resolved resonance range whose parameters (MF2) the trimmed files dropped, MF3 elastic is
# the background alone: zero to within 1e-4 b (Fe56 below 850 keV, Si28 below 1.75 MeV, Pb208).
# The interference minima of the evaluations that give their resonances pointwise stay above
# 1e-3 b (Fe56 3e-3 b near 1 MeV, O16 0.11 b at 2.35 MeV): they are windows, kept as they are.
RESONANCE_BACKGROUND_B = 1.0e-4
BANDS = len(BAND_EDGES)
BAND_SAMPLES = 2000
# The probability tables of the lower part of each group, up to these fractions of its lethargy:
# the collided neutrons of a source line fill its group only below the line's energy.
BAND_CUTS = (0.25, 0.5, 0.75)
BAND_LOWEST_EV = 1.0e4  # groups below keep one band: their resonances are mostly in MF2, dropped here


def log(message):
    print(message, file=sys.stderr)


# ---------------------------------------------------------------------------------------
# Thermal point values
# ---------------------------------------------------------------------------------------

def read_thermal(path):
    """{key: value in b} from one resonancetables file ("Fe056" -> "Fe56", Liso -> _m1)."""
    out = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            z, a, liso, value = line.split()[:4]
            sym = catalogue.ELEMENT_SYMBOLS[int(z) - 1]
            key = f"{sym}{int(a)}" + (f"_m{int(liso)}" if int(liso) else "")
            out[key] = float(value)
    return out


def thermal_values(inputs):
    """{reaction: ({key: b}, {key: source})} with ENDF/B-VIII.1 first, Mughabghab second."""
    folder = os.path.join(inputs, "thermal")
    out = {}
    for reaction in ("ng", "na", "np", "el"):
        endf = read_thermal(os.path.join(folder, f"endfb8.1_{reaction}.txt"))
        atlas = read_thermal(os.path.join(folder, f"Mughabghab-2018_{reaction}.txt"))
        values, sources = {}, {}
        for key in sorted(set(endf) | set(atlas)):
            if key in endf:
                values[key], sources[key] = endf[key], "ENDF/B-VIII.1"
            else:
                values[key], sources[key] = atlas[key], "Mughabghab-2018"
        out[reaction] = (values, sources)
    return out


# ---------------------------------------------------------------------------------------
# Capture photons at thermal energy
# ---------------------------------------------------------------------------------------

def at_thermal(table):
    """A yield or cross section at 0.0253 eV, held at its first value below its grid."""
    return table(max(THERMAL_EV, table.x[0]))


def integrate_table(table, lo, hi, moment=0):
    """Integral of E^moment g(E) over [lo, hi] of a tabulated spectrum (histogram or linear;
    other laws treated as linear, the spectra are finely tabulated)."""
    total = 0.0
    xs, ys = table.x, table.y
    for i in range(len(xs) - 1):
        a, b = max(xs[i], lo), min(xs[i + 1], hi)
        if b <= a:
            continue
        law = table.law_of_interval(i)
        ya = ys[i] if law == 1 else endf6.interpolate_law(2, xs[i], xs[i + 1], ys[i], ys[i + 1], a)
        yb = ys[i] if law == 1 else endf6.interpolate_law(2, xs[i], xs[i + 1], ys[i], ys[i + 1], b)
        if moment == 0:
            total += 0.5 * (ya + yb) * (b - a)
        else:  # linear g: exact integral of E g(E)
            slope = (yb - ya) / (b - a)
            c = ya - slope * a
            total += c * (b * b - a * a) / 2.0 + slope * (b ** 3 - a ** 3) / 3.0
    return total


def continuum_at_thermal(sections, mt):
    """[(bin mean energy, fraction)] of the MF15 spectrum of `mt` at its lowest incident
    energy, binned on CONTINUUM_BINS; fractions sum to 1."""
    sec = endf6.Section(sections[(15, mt)])
    _, _, _, _, nc, _ = sec.cont()
    bins = [[0.0, 0.0] for _ in range(len(CONTINUUM_BINS) - 1)]
    for _ in range(nc):
        probability = sec.tab1()
        *_, ne = sec.tab2()
        spectra = [sec.tab1() for _ in range(ne)]
        g = spectra[0]
        p = at_thermal(probability)
        norm = integrate_table(g, g.x[0], g.x[-1])
        if norm <= 0.0:
            continue
        for k in range(len(bins)):
            lo, hi = CONTINUUM_BINS[k], CONTINUUM_BINS[k + 1]
            if k == 0:
                lo = 0.0
            if k == len(bins) - 1:
                hi = max(hi, g.x[-1])
            bins[k][0] += p * integrate_table(g, lo, hi) / norm
            bins[k][1] += p * integrate_table(g, lo, hi, moment=1) / norm
    return [(e / f, f) for f, e in bins if f > 0.0]


def capture_photons(path, sigma_capture_mf3):
    """[(photon energy eV, photons per capture, is_line)] of MT102 at 0.0253 eV, and notes."""
    sections = endf6.read_endf(path, {3, 12, 13, 15})
    lines, continuum, notes = {}, [], []
    if (12, 102) in sections:
        sec = endf6.Section(sections[(12, 102)])
        _, _, lo, lg, _, _ = sec.cont()
        if lo == 1:
            for sub in production.read_yield_sections(sec):
                y = at_thermal(sub)
                if sub.l2 == 2:
                    lines[sub.c1] = lines.get(sub.c1, 0.0) + y
                elif (15, 102) in sections:
                    continuum.extend((e, y * f) for e, f in continuum_at_thermal(sections, 102))
                else:
                    notes.append("capture continuum without MF15 left out")
        else:  # transition probabilities from the capture state
            (es, _, _, _, _, nt), values = sec.list_record()
            width = lg + 1
            transitions = [(values[width * k], values[width * k + 1],
                            values[width * k + 2] if lg == 2 else 1.0) for k in range(nt)]
            for e, y in production.cascade_yields({es: transitions}, es).items():
                lines[e] = lines.get(e, 0.0) + y
    if (13, 102) in sections:
        if sigma_capture_mf3 > 0.0:
            for sub in production.read_yield_sections(endf6.Section(sections[(13, 102)])):
                y = at_thermal(sub) / sigma_capture_mf3
                if sub.l2 == 2:
                    lines[sub.c1] = lines.get(sub.c1, 0.0) + y
                else:
                    notes.append("MF13 capture continuum left out")
        else:
            notes.append("MF13 capture photons without a thermal MF3 capture left out")
    out = [(e, y, True) for e, y in sorted(lines.items()) if e > 0.0 and y >= WEAK_LINE]
    weak = [(e, y) for e, y in sorted(lines.items()) if e > 0.0 and 0.0 < y < WEAK_LINE]
    out += [(e, y, False) for e, y in merge_into_bins(continuum + weak) if y >= LINE_FLOOR]
    return out, notes


def separation_energy_line(sn):
    """The capture photons of an evaluation without any: one photon of the neutron separation
    energy per capture, the capture state decaying straight to the ground state. The energy per
    capture is exact (it is S_n); the photon number is the least a capture can emit, so the
    spectrum is harder than a real cascade's. For Pb207(n,gamma) it is the observed spectrum: the
    7367.8 keV ground-state transition of Pb208 carries 93 % of thermal captures (Mughabghab,
    "Atlas of Neutron Resonances", 2018; IAEA EGAF, Firestone et al. 2007)."""
    return [(sn, 1.0, True)]


def merge_into_bins(photons):
    """[(mean energy, photons)] of (energy, photons) pairs gathered on CONTINUUM_BINS; the
    photon number and energy of every bin are kept."""
    bins = [[0.0, 0.0] for _ in range(len(CONTINUUM_BINS) - 1)]
    for e, y in photons:
        k = min(max(sum(1 for edge in CONTINUUM_BINS[1:-1] if e >= edge), 0), len(bins) - 1)
        bins[k][0] += y
        bins[k][1] += y * e
    return [(e / y, y) for y, e in bins if y > 0.0]


def separation_energy(ame, key):
    """Neutron separation energy of the compound nucleus (Z, A+1) in eV, or None."""
    sym, a, meta = catalogue.split_name(key)
    z = catalogue.Z_OF[sym]
    if meta or (z, a) not in ame or (z, a + 1) not in ame:
        return None
    return float((ame[(z, a)] + NEUTRON_MASS_U - ame[(z, a + 1)]) * U_TO_EV)


# ---------------------------------------------------------------------------------------
# Few-group constants
# ---------------------------------------------------------------------------------------

def lab_mean_cosine(sections, awr):
    """[(E, mean lab scattering cosine of elastic scattering)] from MF4/MT2."""
    if (4, 2) not in sections:
        return None
    sec = endf6.Section(sections[(4, 2)])
    _, _, _, ltt, _, _ = sec.cont()
    _, _, li, lct, _, _ = sec.cont()
    if li == 1:
        return [(1e-5, 2.0 / (3.0 * awr)), (2e7, 2.0 / (3.0 * awr))]
    nodes, weights = gauss_legendre(32)

    def lab_cosine(mu):
        if lct == 1:
            return mu
        return (1.0 + awr * mu) / math.sqrt(awr * awr + 2.0 * awr * mu + 1.0)

    out = []
    if ltt in (1, 3):
        *_, ne = sec.tab2()
        for _ in range(ne):
            (_, energy, _, _, _, _), a = sec.list_record()
            total = 0.0
            for mu, w in zip(nodes, weights):
                f = 0.5 + sum((2 * l + 1) / 2.0 * c * legendre(l, mu) for l, c in enumerate(a, 1))
                total += w * f * lab_cosine(mu)
            out.append((energy, total))
    if ltt in (2, 3):
        *_, ne = sec.tab2()
        for _ in range(ne):
            table = sec.tab1()
            total = sum(w * table(mu) * lab_cosine(mu) for mu, w in zip(nodes, weights))
            out.append((table.c2, total))
    return out


def legendre(l, x):
    p0, p1 = 1.0, x
    if l == 0:
        return p0
    for n in range(2, l + 1):
        p0, p1 = p1, ((2 * n - 1) * x * p1 - (n - 1) * p0) / n
    return p1


def gauss_legendre(n):
    nodes, weights = [], []
    for i in range(1, n + 1):
        x = math.cos(math.pi * (i - 0.25) / (n + 0.5))
        for _ in range(100):
            p, dp = legendre(n, x), n * (x * legendre(n, x) - legendre(n - 1, x)) / (x * x - 1.0)
            dx = p / dp
            x -= dx
            if abs(dx) < 1e-15:
                break
        dp = n * (x * legendre(n, x) - legendre(n - 1, x)) / (x * x - 1.0)
        nodes.append(x)
        weights.append(2.0 / ((1.0 - x * x) * dp * dp))
    return nodes, weights


def piecewise(points, x):
    """Linear interpolation in [(x, y)], held constant beyond the ends."""
    if x <= points[0][0]:
        return points[0][1]
    if x >= points[-1][0]:
        return points[-1][1]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        if x0 <= x <= x1:
            return y0 if x1 == x0 else y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return points[-1][1]


def group_of(energy):
    for g in range(GROUPS):
        if energy >= GROUP_BOUNDS[g + 1]:
            return g
    return GROUPS - 1


def elastic_transfer(awr, lo, hi, samples=64):
    """[P(g -> h)] for a neutron spread 1/E over [lo, hi] scattering elastically, isotropic in
    the centre-of-mass frame: the energy after collision is uniform on [alpha E, E]."""
    alpha = ((awr - 1.0) / (awr + 1.0)) ** 2
    out = [0.0] * GROUPS
    for k in range(samples):
        e = lo * (hi / lo) ** ((k + 0.5) / samples)
        bottom = alpha * e
        for h in range(GROUPS):
            a, b = max(GROUP_BOUNDS[h + 1], bottom), min(GROUP_BOUNDS[h], e)
            if b > a:
                out[h] += (b - a) / (e - bottom) / samples if e > bottom else 0.0
        if e <= bottom:
            out[group_of(e)] += 1.0 / samples
    return out


def inelastic_levels(sections):
    """[(MT, Tab1, -Q)] of the discrete inelastic levels and the continuum (Q from MF3)."""
    out = []
    for mt in list(range(51, 92)):
        t = endf6.mf3(sections, mt)
        if t is not None:
            out.append((mt, t, -t.c2))
    if not out:
        t = endf6.mf3(sections, 4)
        if t is not None:
            out.append((91, t, -t.c2))
    return out


# Reactions that emit more than one neutron: MT -> neutrons per reaction ((n,2n), (n,3n)).
MULTIPLYING = {16: 2, 17: 3}


def multiplying_reactions(sections):
    """[(MT, Tab1, -Q)] of the (n,2n) and (n,3n) reactions (Q from MF3)."""
    return [(mt, t, -t.c2) for mt in sorted(MULTIPLYING) if (t := endf6.mf3(sections, mt)) is not None]


def channel_exit_energy(mt, e, q, awr):
    """The energy a neutron keeps after channel MT at incident energy e (eV): a level takes
    -Q (A + 1) / A; the continuum MT 91 leaves twice the Weisskopf evaporation temperature
    3.2 sqrt(E / A) MeV (at most E); the neutrons of (n,2n) and (n,3n) share the energy left
    above the threshold, E - (-Q) (A + 1) / A, equally (each takes the mean of the evaporation
    sequence: Weisskopf, Phys. Rev. 52 (1937) 295; the ENDF-6 Formats Manual, BNL-90365-2009,
    ch. 6, for the sequential emission the evaluations give in MF6)."""
    if mt == 91:
        return min(2.0 * 3.2e6 * math.sqrt(e / 1e6 / awr), e)
    if mt in MULTIPLYING:
        return max((e - q * (awr + 1.0) / awr) / MULTIPLYING[mt], 1e-5)
    return max(e - q * (awr + 1.0) / awr, 1e-5)


PROMPT_THRESHOLD_EV = 1.0e5  # level photons are tabulated for the groups above this energy


# A level's evaluated de-excitation lines stand only where they carry its excitation energy: the
# photons of a level's decay carry all of it (internal conversion is below 1 % above 0.5 MeV in
# lead). ENDF/B-VII.1 Pb208 lists lines carrying 30-89 % of it for 22 of its 40 levels (MF6 as
# NJOY processed it); those keep the cascade rule.
LEVEL_ENERGY_TOLERANCE = 0.02


def level_photons(path, awr, key, evaluated_lines=None):
    """[(group, photon energy eV, production cross section b)] of inelastic scattering for an
    evaluation whose level excitations carry no photon data here (no MF12/MF13 for MT 3, 4 or
    51-91; ENDF/B-VII.1 keeps the photons of Pb206-208, Ca and Al in MF6, which the trimmed files
    dropped), or [] when the evaluation has photon data or no levels.

    The level scheme of MF3 stands in for the missing photons: a neutron that excites level
    MT 50+n (excitation E_n = -QI) leaves the nucleus to decay to its ground state. In an
    even-even nucleus the decay is taken as the cascade through the first excited state, a
    photon E_n - E_1 and then E_1: the cascades of the low-lying levels gather in the
    collective first 2+ state (or, in the doubly magic Pb208, the 3- state) (Bohr & Mottelson,
    "Nuclear Structure" vol. 2, 1975, ch. 4; Pb206: the 803.1 keV 2+ -> 0+ line follows nearly
    every level; Pb208: the 2614.5 keV 3- -> 0+ line). Other nuclei have no such collective
    state to funnel the decay: a level is taken to decay by one photon E_n to the ground state,
    the rule of the single-particle states of odd nuclei (Pb207: the 569.7 and 897.8 keV
    levels). Either way the photon energy per reaction is exact. The inelastic continuum (MT91)
    leaves the mean excitation E A / (A + 1) - 2 T, with the evaporation temperature T of the
    group constants, emitted the same way. Production cross sections are 1/E averages over
    each group above PROMPT_THRESHOLD_EV.

    `evaluated_lines` ({MT: (photons per reaction as a function of eV, [(photon eV, share)])},
    production.mf6_level_photons): where the evaluation gives a level's de-excitation photons (in
    MF6, ENDF-6 Formats Manual ch. 6; ENDF/B-VII.1 Pb206 and Pb207), its lines replace the rule
    above for that level: Pb206's 1466.8 keV level emits its ground-state line 12 % of the time
    and the 1703.5 keV level only its ground-state line, photons that the rule would split into
    two softer ones. A level whose evaluated lines do not carry its excitation energy within
    LEVEL_ENERGY_TOLERANCE keeps the rule."""
    sections = endf6.read_endf(path, {3, 12, 13})
    for mf, mt in sections:
        if mf in (12, 13) and (mt in (3, 4) or 51 <= mt <= 91):
            return []
    levels = inelastic_levels(sections)
    discrete = [(mt, t, q) for mt, t, q in levels if mt != 91 and q > 0.0]
    if not discrete:
        return []
    first = min(q for _, _, q in discrete)
    sym, a, _ = catalogue.split_name(key)
    even_even = catalogue.Z_OF[sym] % 2 == 0 and a % 2 == 0

    def emit(lines, excitation, sigma):
        if even_even and excitation > first * (1.0 + 1e-6):
            lines[first] = lines.get(first, 0.0) + sigma
            lines[excitation - first] = lines.get(excitation - first, 0.0) + sigma
        else:
            lines[excitation] = lines.get(excitation, 0.0) + sigma

    out = []
    for g in range(GROUPS):
        hi, lo = GROUP_BOUNDS[g], GROUP_BOUNDS[g + 1]
        if lo < PROMPT_THRESHOLD_EV:
            break
        n = 96
        lines = {}
        continuum_sigma, continuum_energy = 0.0, 0.0
        for k in range(n):
            e = lo * (hi / lo) ** ((k + 0.5) / n)
            for mt, t, q in levels:
                s = t(e)
                if s <= 0.0:
                    continue
                if mt == 91:
                    temperature = 3.2e6 * math.sqrt(e / 1e6 / awr)  # eV, as in group_constants
                    excitation = max(e * awr / (awr + 1.0) - 2.0 * temperature, first)
                    continuum_sigma += s / n
                    continuum_energy += s * excitation / n
                    continue
                if evaluated_lines and mt in evaluated_lines:
                    yield_, shares = evaluated_lines[mt]
                    per_reaction = float(yield_(e))
                    carried = per_reaction * sum(energy * share for energy, share in shares)
                    if abs(carried / q - 1.0) <= LEVEL_ENERGY_TOLERANCE:
                        for energy, share in shares:
                            lines[energy] = lines.get(energy, 0.0) + s / n * per_reaction * share
                        continue
                emit(lines, q, s / n)
        if continuum_sigma > 0.0:
            emit(lines, continuum_energy / continuum_sigma, continuum_sigma)
        out += [(g, e, s) for e, s in sorted(lines.items()) if s > 0.0]
    return out


class NuclideResonances:
    """One nuclide's pointwise total, elastic and capture (b) at 294 K from its OpenMC file, read
    at the first use (so that only the files used are read and listed)."""

    def __init__(self, path, read):
        self.path = path
        self._read = read
        self._data = None

    def _columns(self):
        if self._data is None:
            self._data = _load_resonances(self.path)
            self._read.append(self.path)
        return self._data

    def at(self, e):
        """(total, elastic, capture) at E."""
        import numpy
        energy, columns = self._columns()
        return tuple(float(numpy.interp(e, energy, c)) for c in columns)

    def energies(self, lo, hi):
        """NJOY's grid points in [lo, hi]."""
        energy, _ = self._columns()
        return [float(e) for e in energy if lo <= e <= hi]

    def average(self, lo, hi):
        """(total, elastic, capture) averaged over [lo, hi] with weight 1/E, on NJOY's grid."""
        import numpy
        energy, columns = self._columns()
        inside = (energy > lo) & (energy < hi)
        x = numpy.concatenate(([lo], energy[inside], [hi]))
        return tuple(float(numpy.trapezoid(numpy.interp(x, energy, c) / x, x) / math.log(hi / lo))
                     for c in columns)


class ResonanceFiles:
    """The pointwise cross sections at 294 K of openmc/neutron/KEY.h5 (total: the sum of the
    non-redundant reactions, as OpenMC forms it; elastic MT2; capture MT102), for the resolved
    resonance ranges the trimmed evaluations lack. `read` lists the files actually read."""

    def __init__(self, folder):
        self.folder = folder
        self.read = []
        try:
            import openmc.data  # noqa: F401
            self.available = folder is not None and os.path.isdir(folder)
        except ImportError:
            self.available = False

    def of(self, key):
        """KEY's NuclideResonances, or None without a file (or without the openmc package)."""
        path = os.path.join(self.folder, f"{key}.h5") if self.available else None
        if path is None or not os.path.isfile(path):
            return None
        return NuclideResonances(path, self.read)


def _load_resonances(path):
    """(energy grid, (total, elastic, capture)) of an OpenMC incident-neutron file at 294 K."""
    import numpy
    import openmc.data
    data = openmc.data.IncidentNeutron.from_hdf5(path)
    energy = data.energy["294K"]
    total, elastic, capture = (numpy.zeros_like(energy) for _ in range(3))
    for mt, reaction in data.reactions.items():
        if reaction.redundant or "294K" not in reaction.xs:
            continue
        xs = reaction.xs["294K"]
        start = getattr(xs, "_threshold_idx", 0)
        part = slice(start, start + len(xs.y))
        total[part] += xs.y
        if mt == 2:
            elastic[part] += xs.y
        elif mt == 102:
            capture[part] += xs.y
    return energy, (total, elastic, capture)


def background_only(elastic, lo, hi, samples=96):
    """Whether MF3 keeps only the resonance background somewhere in [lo, hi]: its elastic cross
    section below RESONANCE_BACKGROUND_B at one of `samples` points even in lethargy. Such a
    group takes its cross sections from the reconstructed resonances as a whole (the background
    between the zeros is not the cross section either)."""
    return any(elastic(lo * (hi / lo) ** ((k + 0.5) / samples)) < RESONANCE_BACKGROUND_B
               for k in range(samples))


def group_constants(path, sections, awr, thermal, key, resonances=None):
    """(constants, channels) of an evaluation (`sections`: its MF3 and MF4, read from `path`).
    constants, per group: total, elastic, transport, capture, absorption (b) and scattering transfer
    sigma(g -> h) (b). channels: its inelastic channels (inelastic_channel_list). Where the trimmed
    evaluation keeps only the resonance background in MF3 (elastic below RESONANCE_BACKGROUND_B),
    total, elastic and capture come from the same
    evaluation's resonances as NJOY reconstructed them (`resonances`, from the OpenMC file)
    where that is at hand; otherwise elastic scattering is taken as the thermal
    elastic value below 10 keV and as hard-sphere potential scattering above, and capture as
    the thermal value continued by 1/v."""
    removal_grid, removal_values = removal.removal_cross_section(path)
    total, elastic, capture = endf6.mf3(sections, 1), endf6.mf3(sections, 2), endf6.mf3(sections, 102)
    mubar = lab_mean_cosine(sections, awr) or [(1e-5, 2.0 / (3.0 * awr))]
    levels = inelastic_levels(sections) + multiplying_reactions(sections)
    a_mass = catalogue.split_name(key)[1]
    hard_sphere = 4.0 * math.pi * (HARD_SPHERE_RADIUS_FM * a_mass ** (1.0 / 3.0)) ** 2 * 1e-2  # b
    el_thermal = thermal["el"].get(key) or None
    ng_thermal = thermal["ng"].get(key, capture(THERMAL_EV) if capture else 0.0)
    def substituted(e):
        return elastic(e) < RESONANCE_BACKGROUND_B

    out = []
    level_samples = [[[] for _ in range(INELASTIC_GROUPS)] for _ in levels]  # per level and group
    for g in range(GROUPS):
        hi, lo = GROUP_BOUNDS[g], GROUP_BOUNDS[g + 1]
        n = 96
        acc = {"t": 0.0, "el": 0.0, "tr": 0.0, "c": 0.0, "in": 0.0}
        transfer = [0.0] * GROUPS
        for k in range(n):
            e = lo * (hi / lo) ** ((k + 0.5) / n)
            s_el = elastic(e)
            substitute = (el_thermal if (el_thermal is not None and e < 1e4) else hard_sphere)
            s_c = max(capture(e) if capture else 0.0, ng_thermal * math.sqrt(THERMAL_EV / e))
            if s_el < RESONANCE_BACKGROUND_B and resonances is not None:
                s_t, s_el, s_c = resonances.at(e)
            elif s_el < RESONANCE_BACKGROUND_B:
                s_el = substitute
                s_t = s_el + s_c
            else:
                s_t = total(e)
            s_in = 0.0
            for i, (mt, t, q) in enumerate(levels):
                s = t(e)
                if s <= 0.0:
                    continue
                s_in += s
                if g < INELASTIC_GROUPS:
                    level_samples[i][g].append(s)
                # The transfer counts neutrons: MULTIPLYING[mt] of them per (n,2n) or (n,3n).
                transfer[group_of(channel_exit_energy(mt, e, q, awr))] += MULTIPLYING.get(mt, 1) * s / n
            acc["in"] += s_in / n
            acc["t"] += s_t / n
            acc["el"] += s_el / n
            acc["tr"] += (s_t - piecewise(mubar, e) * s_el) / n
            acc["c"] += s_c / n
        if resonances is not None and background_only(elastic, lo, hi, n):
            # The resonances of the same evaluation, integrated on NJOY's grid (narrow capture
            # resonances fall between any fixed samples); the mean cosine of the samples kept.
            t, el, c = resonances.average(lo, hi)
            forward = (acc["t"] - acc["tr"]) / acc["el"] if acc["el"] > 0.0 else 0.0
            acc.update(t=t, el=el, c=c, tr=t - forward * el)
        for h, p in enumerate(elastic_transfer(awr, lo, hi)):
            transfer[h] += acc["el"] * p
        # Absorption: every reaction that is neither elastic nor one of the channels above (an
        # (n,2n) reaction is one reaction whatever the neutrons it sends on).
        absorption = max(acc["t"] - acc["el"] - acc["in"], acc["c"])
        removal_average, bands = 0.0, ((1.0, acc["t"]),)
        cut_bands = [bands] * len(BAND_CUTS)
        if lo >= BAND_LOWEST_EV:
            energies = [lo * (hi / lo) ** ((k + 0.5) / BAND_SAMPLES) for k in range(BAND_SAMPLES)]
            samples = None
            if not any(substituted(e) for e in energies[::20]):
                removal_average = sum(linear(removal_grid, removal_values, e) for e in energies) / BAND_SAMPLES
                samples = [total(e) for e in energies]
            elif resonances is not None:
                samples = [resonances.at(e)[0] for e in energies]
            if samples is not None:
                bands, scale = probability_table(samples, acc["t"])
                cut_bands = [probability_table(samples[:int(round(q * BAND_SAMPLES))], None, scale)[0]
                             for q in BAND_CUTS]
        out.append((acc["t"], acc["el"], acc["tr"], acc["c"], absorption, transfer, removal_average, bands,
                    cut_bands))
    # Thermal group: the evaluation's thermal elastic and capture, which build() falls back on
    # where thermal/ has no value; build() makes the group itself from each key's own values.
    el = el_thermal if el_thermal is not None else elastic(THERMAL_EV)
    out[GROUPS - 1] = (None, el, None, ng_thermal * MAXWELL_FACTOR, None, None, 0.0, None, None)
    averages = [[sum(samples) / 96 for samples in by_group] for by_group in level_samples]
    return out, inelastic_channel_list(levels, averages, awr)


INELASTIC_GROUPS = 12          # the groups above 100 keV, where inelastic channels are listed
INELASTIC_FLOOR_B = 1.0e-5     # a channel whose group averages all stay below this is left out


def inelastic_channel_list(levels, averages, awr):
    """[(energy loss eV, continuum, threshold eV, [1/E-average cross section b per group])] of
    the inelastic levels MT 51-90 and the continuum MT 91 (MT 4 where the evaluation lists no
    levels) for the groups above 100 keV, from the group averages group_constants sampled (the
    group's inelastic transfer is these landings summed). A level of excitation -Q takes
    -Q (A + 1) / A from the neutron; the continuum leaves it twice the evaporation temperature
    (at most its energy). The removal leg and the highest line's group land a neutron from its
    own energy with them (removal_diffusion.cpp, transfer_from)."""
    out = []
    for (mt, t, q), sigma in zip(levels, averages):
        if max(sigma) < INELASTIC_FLOOR_B:
            continue
        continuum = mt == 91
        loss = 0.0 if continuum else q * (awr + 1.0) / awr
        threshold = next((x for x, y in zip(t.x, t.y) if y > 0.0), t.x[0])
        out.append((loss, continuum, threshold, sigma, MULTIPLYING.get(mt, 1)))
    return out


TRANSPORT_LOWEST_EV = 1.0e5   # the removal leg's source lines: fast neutrons
TRANSPORT_TOLERANCE = 0.005   # relative error of the thinned table at the dropped points
TRANSPORT_FLOOR_B = 1.0e-3    # absolute error allowed beside it, b


def pointwise_transport(sections, awr, resonances=None):
    """[(E, sigma_t(E) - mubar_lab(E) sigma_el(E))] (b) from TRANSPORT_LOWEST_EV to the top of the
    evaluation, on its own grid (the MF3 energies of MT1 and MT2 and the MF4 energies, or NJOY's
    grid from `resonances` where the trimmed evaluation keeps only the resonance background),
    thinned to the points that linear interpolation needs within TRANSPORT_TOLERANCE. Empty where
    a background-only range has no reconstructed resonances: the group value stands there.
    The removal leg takes a source line's transport cross section from this table: windows of
    the total (oxygen's at 2.35 and 6.5 MeV) and the mean cosine and nonelastic share at the
    line's own energy, which a group value scaled by the removal table misses where they differ
    from the group's (silicon at 6.5 MeV: 1.33 b against 1.50 b). `sections`: the evaluation's
    MF3 and MF4."""
    total, elastic = endf6.mf3(sections, 1), endf6.mf3(sections, 2)
    if total is None or elastic is None:
        return []
    mubar = lab_mean_cosine(sections, awr) or [(1e-5, 2.0 / (3.0 * awr))]
    top = total.x[-1]
    # The groups that take their cross sections from the reconstructed resonances, as in
    # group_constants: the table does the same over their whole span.
    spans = [(GROUP_BOUNDS[g + 1], GROUP_BOUNDS[g]) for g in range(GROUPS)
             if GROUP_BOUNDS[g] > TRANSPORT_LOWEST_EV
             and background_only(elastic, max(GROUP_BOUNDS[g + 1], TRANSPORT_LOWEST_EV), GROUP_BOUNDS[g])]
    if spans and resonances is None:
        return []

    def resonant(e):
        return any(lo <= e <= hi for lo, hi in spans)

    energies = {e for e in list(total.x) + list(elastic.x) + [e for e, _ in mubar]
                if TRANSPORT_LOWEST_EV <= e <= top and not resonant(e)}
    energies |= {TRANSPORT_LOWEST_EV, top}
    for lo, hi in spans:
        energies |= set(resonances.energies(max(lo, TRANSPORT_LOWEST_EV), min(hi, top)))
        energies |= {e for e, _ in mubar if lo <= e <= hi}
    points = []
    for e in sorted(energies):
        s_t, s_el = resonances.at(e)[:2] if resonant(e) else (total(e), elastic(e))
        points.append((e, max(s_t - piecewise(mubar, e) * s_el, 0.0)))
    return thinned(points)


def thinned(points, tolerance=TRANSPORT_TOLERANCE, floor=TRANSPORT_FLOOR_B, reach=400):
    """The points of [(x, y)] that linear interpolation between them needs: every dropped point
    lies within tolerance * |y| + floor of the line through the kept ones around it (greedy,
    each segment at most `reach` points long)."""
    import numpy
    if len(points) <= 2:
        return points
    x = numpy.array([p[0] for p in points])
    y = numpy.array([p[1] for p in points])
    kept = [0]
    i = 0
    n = len(points)
    while i < n - 1:
        j = i + 1
        best = j
        while j < n and j - i <= reach:
            if x[j] > x[i]:
                inner = slice(i + 1, j)
                line = y[i] + (y[j] - y[i]) * (x[inner] - x[i]) / (x[j] - x[i])
                if numpy.any(numpy.abs(line - y[inner]) > tolerance * numpy.abs(y[inner]) + floor):
                    break
            best = j
            j += 1
        kept.append(best)
        i = best
    return [points[k] for k in kept]


def thermal_nodes():
    """The Maxwellian-flux rule (THERMAL_NODES, THERMAL_WEIGHTS), after checking that it
    integrates x^k x exp(-x) to (k + 1)! for k up to 15, as an 8-point Gauss rule must."""
    for k in range(16):
        exact = math.factorial(k + 1)
        got = sum(w * x ** k for x, w in zip(THERMAL_NODES, THERMAL_WEIGHTS))
        if abs(got - exact) > 1e-9 * exact:
            raise ValueError(f"thermal quadrature: moment {k} is {got}, not {exact}")
    return THERMAL_NODES, THERMAL_WEIGHTS


def free_gas_broadening(awr, x):
    """sigma_s(E) / sigma_free for a constant free-atom cross section on a Maxwellian gas of
    targets of mass ratio awr, at E = x kT (the free-gas model, e.g. Bell & Glasstone, "Nuclear
    Reactor Theory", 1970, sec. 7.2): (1 + 1/(2 y^2)) erf(y) + exp(-y^2) / (y sqrt(pi)), y^2 = awr x."""
    y = math.sqrt(awr * x)
    return (1.0 + 0.5 / (y * y)) * math.erf(y) + math.exp(-y * y) / (y * math.sqrt(math.pi))


def free_gas_transport(awr, x):
    """sigma_s(E) (1 - mubar_lab(E)) / sigma_free: the transport cross section of elastic
    scattering on a free gas (targets of mass ratio awr, Maxwellian at the temperature kT,
    constant free-atom cross section, isotropic in the centre-of-mass frame), for a neutron of
    energy E = x kT. For hydrogen at thermal energies the targets move as fast as the neutron:
    at x = 1 this is 0.954 sigma_free, against 1.47 (1 - 2/3) = 0.49 for the broadened cross
    section with the mean cosine 2/3 of targets at rest; for heavy nuclei it tends to
    1 - 2/(3 awr). Averaged over the targets by quadrature (speed: midpoint, 240 points;
    direction against the neutron's: 96-point Gauss-Legendre), with the collision rate
    |v - V| and, for each target velocity, the mean lab cosine of the isotropic centre-of-mass
    emission in closed form: with c the centre-of-mass velocity and s the neutron's speed in that
    frame, the mean of the outgoing direction is c/|c| times
    ((c+s)^3 - |c-s|^3) / 3 + (c^2 - s^2) (c + s - |c - s|), over 4 c^2 s."""
    import numpy as np  # the data tool runs in a Python with numpy (OpenMC's)

    v = math.sqrt(2.0 * x)  # units: kT = 1, neutron mass 1
    t = (np.arange(240) + 0.5) * (9.0 / 240)  # target speed sqrt(awr) |V|, density t^2 exp(-t^2/2)
    speed_weight = t * t * np.exp(-0.5 * t * t)
    eta, eta_weight = np.polynomial.legendre.leggauss(96)
    w = t[:, None] / math.sqrt(awr)
    e = eta[None, :]
    relative = np.sqrt(np.maximum(v * v + w * w - 2.0 * v * w * e, 0.0))
    c_par = (v + awr * w * e) / (1.0 + awr)
    c_perp = awr * w * np.sqrt(np.maximum(1.0 - e * e, 0.0)) / (1.0 + awr)
    c = np.hypot(c_par, c_perp)
    s = awr * relative / (1.0 + awr)
    lo, hi = np.abs(c - s), c + s
    safe_c, safe_s = np.where(c > 0.0, c, 1.0), np.where(s > 0.0, s, 1.0)
    spread = np.where(s > 0.0, ((hi ** 3 - lo ** 3) / 3.0 + (c * c - s * s) * (hi - lo))
                      / (4.0 * safe_c * safe_c * safe_s), 1.0)
    mu = np.where(c > 0.0, c_par / safe_c * spread, 0.0)
    weight = speed_weight[:, None] * eta_weight[None, :]
    return float((weight * relative * (1.0 - mu)).sum() / weight.sum() / v)


def thermal_transport(awr, elastic_b, broadened):
    """The elastic transport cross section (b) of a free-gas nuclide at the thermal nodes, from
    its thermal elastic cross section: the free-atom value is elastic_b over the broadening at
    0.0253 eV when elastic_b is the value at 293.6 K (thermal/), elastic_b itself when it is the
    evaluation's 0 K cross section."""
    nodes, _ = thermal_nodes()
    free = elastic_b / free_gas_broadening(awr, 1.0) if broadened else elastic_b
    return [free * free_gas_transport(awr, x) for x in nodes]


def linear(grid, values, x):
    """Linear interpolation on a sorted grid (the right-hand value at a repeated energy)."""
    i = bisect.bisect_right(grid, x) - 1
    if i < 0:
        return values[0]
    if i + 1 >= len(grid):
        return values[-1]
    x0, x1 = grid[i], grid[i + 1]
    return values[i] if x1 == x0 else values[i] + (values[i + 1] - values[i]) * (x - x0) / (x1 - x0)


def probability_table(samples, mean, scale=None):
    """(((probability, mean total), ...), scale): the BANDS bands of the sorted samples, their
    totals multiplied by `scale`, or when it is None by the factor that makes the bands' mean
    the group's total `mean` exactly (the samples' mean differs from it by the sampling)."""
    ordered = sorted(samples)
    n = len(ordered)
    bands, start = [], 0
    for edge in BAND_EDGES:
        stop = int(round(edge * n))
        chunk = ordered[start:stop]
        bands.append((len(chunk) / n, sum(chunk) / len(chunk)))
        start = stop
    if scale is None:
        average = sum(p * t for p, t in bands)
        scale = mean / average if average > 0.0 else 1.0
    return tuple((p, t * scale) for p, t in bands), scale


# ---------------------------------------------------------------------------------------
# Bound hydrogen: the thermal scattering laws S(alpha,beta) of openmc/thermal/
# ---------------------------------------------------------------------------------------

# (name of the law in the model, file under openmc/thermal/): ENDF/B-VIII.1 H in H2O (ESS) and
# H in CH2 (NCSU), processed by NJOY for OpenMC at 293.6 K (the folder's README).
BOUND_HYDROGEN_LAWS = (("H in H2O", "c_H_in_H2O.h5"), ("H in CH2", "c_H_in_CH2.h5"))
BOUND_HYDROGEN_TEMPERATURE = "294K"


def law_mean_cosine(dist, i):
    """Mean lab cosine at the i-th incident energy of an IncoherentInelasticAE distribution:
    each interval between two outgoing energies carries its share of the tabulated cdf and the
    mean of the cosines at its two ends (each outgoing energy's cosines equiprobable)."""
    import numpy as np  # noqa: PLC0415

    out = dist.energy_out[i]
    c = np.asarray(out.c, dtype=float)
    mus = np.array([float(np.dot(np.asarray(m.x), np.asarray(m.p)) / np.sum(m.p)) for m in dist.mu[i]])
    share = np.diff(c)
    return float(np.dot(share, 0.5 * (mus[:-1] + mus[1:])) / share.sum())


def incoherent_elastic(elastic, e):
    """(sigma, mean cosine) of incoherent elastic scattering at energy e (eV):
    sigma_b/2 (1 - exp(-4 E W)) / (2 E W), angular density exp(-2 E W (1 - mu)) (ENDF-102,
    File 7, incoherent elastic; W the Debye-Waller integral)."""
    import numpy as np  # noqa: PLC0415

    sb, w = elastic.bound_xs, elastic.debye_waller
    a = 2.0 * e * w
    sigma = sb / 2.0 * (1.0 - math.exp(-2.0 * a)) / a
    mu = np.linspace(-1.0, 1.0, 4001)
    density = np.exp(-a * (1.0 - mu))
    return sigma, float(np.trapezoid(mu * density, mu) / np.trapezoid(density, mu))


def bound_hydrogen_nodes(path):
    """(upper energy of the law in eV, [{x, energy_ev, sigma_s_b, mean_cosine, sigma_tr_b}] at the
    THERMAL_NODES) of one S(alpha,beta) file: the bound scattering cross section per hydrogen atom
    (incoherent inelastic from the tabulated cross section, plus incoherent elastic where the law
    has it, CH2), the mean lab cosine of the inelastic part from the tabulated outgoing
    energy-angle distribution (linear in energy between its incident energies), and the
    transport cross section sigma_s (1 - mu). Needs the openmc package (HDF5 reader)."""
    import numpy as np  # noqa: PLC0415
    import openmc.data  # noqa: PLC0415

    table = openmc.data.ThermalScattering.from_hdf5(str(path))
    key = BOUND_HYDROGEN_TEMPERATURE
    xs = table.inelastic.xs[key]
    dist = table.inelastic.distribution[key]
    grid = np.asarray(dist.energy, dtype=float)
    mus = np.array([law_mean_cosine(dist, i) for i in range(len(grid))])
    elastic = table.elastic.xs[key] if table.elastic is not None else None
    nodes, _ = thermal_nodes()
    rows = []
    for x in nodes:
        e = x * THERMAL_EV
        s_in = float(xs(e))
        s, tr = s_in, s_in * (1.0 - float(np.interp(e, grid, mus)))
        if elastic is not None:
            s_el, mu_el = incoherent_elastic(elastic, e)
            s += s_el
            tr += s_el * (1.0 - mu_el)
        rows.append({"x": x, "energy_ev": e, "sigma_s_b": s, "mean_cosine": 1.0 - tr / s, "sigma_tr_b": tr})
    upper = float(np.max(np.asarray(xs.x, dtype=float)))
    return upper, rows


def bound_hydrogen_records(openmc_folder):
    """[(name, upper_ev, sigma_s at the nodes, sigma_tr at the nodes)] of BOUND_HYDROGEN_LAWS, and
    the SHA-256 over the files read."""
    records, digest = [], hashlib.sha256()
    for name, file in BOUND_HYDROGEN_LAWS:
        path = os.path.join(openmc_folder, "thermal", file)
        with open(path, "rb") as f:
            digest.update(f"thermal/{file}".encode() + b"\0" + hashlib.sha256(f.read()).digest())
        upper, rows = bound_hydrogen_nodes(path)
        records.append((name, upper, [r["sigma_s_b"] for r in rows], [r["sigma_tr_b"] for r in rows]))
    return records, digest.hexdigest()


def bound_hydrogen_text(records, digest):
    """The C++ initialisers of generated/bound_hydrogen.inc."""
    out = ["// Generated by data/build_capture_photons.py from the thermal scattering laws; do not edit.",
           f"// Inputs (openmc/thermal/ {', '.join(f for _, f in BOUND_HYDROGEN_LAWS)}): SHA-256 {digest}",
           "// Per hydrogen atom, b, at the thermal nodes x = E / kT (kT = 0.0253 eV, 293.6 K): bound",
           "// scattering cross section and transport cross section sigma_s (1 - mean lab cosine).",
           f"static_assert(kThermalNodes == {len(THERMAL_NODES)}, \"thermal nodes of the generated table\");",
           "inline constexpr BoundHydrogenLaw kBoundHydrogenLaws[] = {"]
    for name, upper, scattering, transport in records:
        out.append(f"    {{\"{name}\", {number(upper)},")
        out.append("     {" + ", ".join(number(x) for x in scattering) + "},")
        out.append("     {" + ", ".join(number(x) for x in transport) + "}},")
    out.append("};")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------------------

def awr_of(path):
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            if line[70:75].strip() and int(line[70:72] or 0) == 1:
                return endf6.endf_float(line[11:22])
    raise ValueError(path)


def number(x):
    return "0.0" if x == 0.0 else f"{float(x):.6g}"


def build(inputs, openmc_folder=None):
    resonance_files = ResonanceFiles(openmc_folder)
    rows = removal.neutron_sources(inputs)
    evaluated = {key: file for key, file, _ in rows if file}
    thermal_pairs = thermal_values(inputs)
    thermal = {r: v for r, (v, _) in thermal_pairs.items()}
    ame = catalogue.read_ame2020(os.path.join(inputs, "masses", "mass_1.mas20.txt"))
    read = [os.path.join("masses", "mass_1.mas20.txt")]
    read += [os.path.join("thermal", f"{lib}_{r}.txt") for r in ("ng", "na", "np", "el")
             for lib in ("endfb8.1", "Mughabghab-2018")]
    records, photons, balance, transport_table, channel_table = [], [], [], [], []
    level_table, approximated, with_levels = [], [], []
    constants_cache, transport_cache = {}, {}
    for key, file, _evaluation in rows:
        if key == "n1":
            continue
        source_key = key if file else removal.stand_in_for(key, evaluated)
        source_file = evaluated[source_key]
        path = os.path.join(inputs, "neutrons", source_file)
        if source_file not in constants_cache:
            read.append(os.path.join("neutrons", source_file))
            awr = awr_of(path)
            resonances = resonance_files.of(source_key) if source_key == key else None
            sections = endf6.read_endf(path, {3, 4})
            constants, channels = group_constants(path, sections, awr, thermal, source_key, resonances)
            constants_cache[source_file] = (awr, constants, pointwise_transport(sections, awr, resonances),
                                            channels)
        awr, constants, transport_points, channels = constants_cache[source_file]
        # The thermal values are the key's own: a stand-in borrows only the fast groups.
        ng = thermal["ng"].get(key)
        na = thermal["na"].get(key, 0.0)
        np_ = thermal["np"].get(key, 0.0)
        el = thermal["el"].get(key) or None  # a listed 0 is no value
        if ng is None:
            ng = constants[GROUPS - 1][3] / MAXWELL_FACTOR
        if el is None:
            el = constants[GROUPS - 1][1]
        # The thermal group from the key's own thermal values (a stand-in borrows only the fast
        # groups): free-gas elastic transport at the thermal nodes, its Maxwellian-flux mean in
        # the group's transport cross section.
        broadened = thermal["el"].get(key) is not None
        if (awr, el, broadened) not in transport_cache:
            transport_cache[(awr, el, broadened)] = thermal_transport(awr, el, broadened)
        node_transport = transport_cache[(awr, el, broadened)]
        constants = list(constants)
        absorption = (ng + na + np_) * MAXWELL_FACTOR
        transfer = [0.0] * GROUPS
        transfer[GROUPS - 1] = el
        mean_transport = sum(w * t for w, t in zip(THERMAL_WEIGHTS, node_transport))
        constants[GROUPS - 1] = (el + absorption, el, mean_transport + absorption,
                                 ng * MAXWELL_FACTOR, absorption, transfer, 0.0,
                                 ((1.0, el + absorption),), [((1.0, el + absorption),)] * len(BAND_CUTS))
        first = len(photons)
        first_level = len(level_table)
        emitted = []
        has_photons = False
        if file:
            sections = endf6.read_endf(path, {3})
            capture = endf6.mf3(sections, 102)
            sigma_mf3 = at_thermal(capture) if capture else 0.0
            emitted, notes = capture_photons(path, sigma_mf3)
            for note in notes:
                log(f"note: {key}: {note}")
            sn = separation_energy(ame, key)
            if not emitted and key != "H1" and ng > 0.0 and sn:
                emitted = separation_energy_line(sn)
                approximated.append(key)
            has_photons = bool(emitted)
            first_level = len(level_table)
            evaluated_lines = production.mf6_level_photons(key, path, inputs)
            if evaluated_lines:
                read.append(os.path.join("openmc", "neutron", f"{key}.h5"))
            level_table += level_photons(path, awr, key, evaluated_lines)
            if len(level_table) > first_level:
                with_levels.append(key)
        per_capture = [(e, y, line) for e, y, line in emitted]
        if key == "H1":
            per_capture, has_photons = [(HYDROGEN_CAPTURE_LINE_EV, 1.0, True)], True
        extra = []
        if key == "B10":
            extra = [(LITHIUM7_LINE_EV, LITHIUM7_BRANCH, True)]  # per (n,alpha)
        for e, y, line in per_capture:
            photons.append((e, y, 1 if line else 0, 0))
        for e, y, _line in extra:
            photons.append((e, y, 1, 1))
        if has_photons:
            sn = separation_energy(ame, key)
            emitted_energy = sum(e * y for e, y, _ in per_capture)
            balance.append((key, emitted_energy, sn))
        first_transport = len(transport_table)
        transport_table += transport_points
        first_channel = len(channel_table)
        channel_table += channels
        records.append((key, ng, na, np_, el, awr, has_photons or bool(extra), first,
                        len(photons) - first, first_level, len(level_table) - first_level, constants,
                        node_transport, first_transport, len(transport_points), first_channel, len(channels)))
    read += [os.path.relpath(p, inputs) for p in resonance_files.read]
    digest = hashlib.sha256()
    for name in sorted(set(read)):
        with open(os.path.join(inputs, name), "rb") as f:
            digest.update(name.encode() + b"\0" + hashlib.sha256(f.read()).digest())
    notes = {"approximated": approximated, "with_levels": with_levels,
             "resonance_bands": sorted(os.path.basename(p)[:-3] for p in resonance_files.read)}
    return records, photons, level_table, transport_table, channel_table, balance, notes, digest.hexdigest()


def wrapped(label, keys):
    out, line = [], f"//   {label}:"
    for key in keys:
        if len(line) + len(key) + 1 > 100:
            out.append(line)
            line = "//    "
        line += " " + key
    return out + [line]


def write_inc(path, records, photons, level_table, transport_table, channel_table, balance, notes, digest):
    out = ["// Generated by data/build_capture_photons.py from the evaluated data files; do not edit.",
           f"// Inputs (thermal/, masses/ and the neutron evaluations read): SHA-256 {digest}",
           f"// Diffusion group bounds, eV: {', '.join(number(b) for b in GROUP_BOUNDS)}",
           "// Photon energy per capture against the neutron separation energy (AME2020):"]
    for key, emitted, sn in balance:
        ratio = f"{emitted / sn:.3f}" if sn else "n/a"
        out.append(f"//   {key}: {emitted / 1e6:.4f} MeV, S_n {sn / 1e6 if sn else 0.0:.4f} MeV, ratio {ratio}")
    out.append("// Evaluations without capture photons: one photon of S_n per capture (separation_energy_line):")
    out += wrapped(f"{len(notes['approximated'])} nuclides", notes["approximated"])
    out.append("// Evaluations whose inelastic levels carry no photons: level-scheme photons (level_photons):")
    out += wrapped(f"{len(notes['with_levels'])} nuclides", notes["with_levels"])
    out.append("// Probability tables from the NJOY-reconstructed resonance totals (openmc/neutron/KEY.h5):")
    out += wrapped(f"{len(notes['resonance_bands'])} nuclides", notes["resonance_bands"])
    out.append(f"static_assert(kDiffusionGroups == {GROUPS}, \"group count of the generated table\");")
    out.append(f"static_assert(kCrossSectionBands == {BANDS}, \"band count of the generated table\");")
    out.append(f"static_assert(kBandCuts == {len(BAND_CUTS)}, \"cut tables of the generated table\");")
    nodes, weights = thermal_nodes()
    out.append(f"static_assert(kThermalNodes == {len(nodes)}, \"thermal nodes of the generated table\");")
    out.append("inline constexpr double kThermalNodeEnergy[] = {" + ", ".join(repr(x) for x in nodes) + "};")
    out.append("inline constexpr double kThermalNodeWeight[] = {" + ", ".join(repr(w) for w in weights) + "};")
    out.append("inline constexpr double kDiffusionGroupBounds[] = {"
               + ", ".join(number(b) for b in GROUP_BOUNDS) + "};")
    out.append("inline constexpr CapturePhoton kCapturePhotons[] = {")
    for e, y, line, per_alpha in photons:
        out.append(f"    {{{number(e)}, {number(y)}, {'true' if line else 'false'}, "
                   f"{'true' if per_alpha else 'false'}}},")
    out.append("};")
    out.append("inline constexpr LevelPhoton kLevelPhotons[] = {")
    for g, e, sigma in level_table:
        out.append(f"    {{{g}, {number(e)}, {number(sigma)}}},")
    if not level_table:
        out.append("    {0, 0.0, 0.0},")
    out.append("};")
    out.append("inline constexpr TransportPoint kTransportPoints[] = {")
    for e, sigma in transport_table:
        out.append(f"    {{{number(e)}, {number(sigma)}}},")
    if not transport_table:
        out.append("    {0.0, 0.0},")
    out.append("};")
    out.append(f"static_assert(kInelasticGroups == {INELASTIC_GROUPS}, \"inelastic groups of the generated table\");")
    out.append("inline constexpr InelasticChannel kInelasticChannels[] = {")
    for loss, continuum, threshold, sigma, neutrons in channel_table:
        out.append(f"    {{{number(loss)}, {'true' if continuum else 'false'}, {number(threshold)}, {{"
                   + ", ".join(number(x) for x in sigma) + f"}}, {neutrons}}},")
    if not channel_table:
        out.append("    {0.0, false, 0.0, {}, 1},")
    out.append("};")
    out.append("inline constexpr NuclideThermalRecord kThermalRecords[] = {")
    for (key, ng, na, np_, el, awr, has, first, count, first_level, levels, constants, node_transport,
         first_transport, transport_count, first_channel, channel_count) in records:
        groups = []
        for t, e, tr, c, a, transfer, removal_average, bands, cut_bands in constants:
            def padded_of(table):
                return list(table) + [(0.0, 0.0)] * (BANDS - len(table))
            padded = padded_of(bands)
            cuts = [padded_of(table) for table in cut_bands]
            groups.append("{" + ", ".join(number(x) for x in (t, e, tr, c, a)) + ", {"
                          + ", ".join(number(x) for x in transfer) + "}, " + number(removal_average)
                          + ", {" + ", ".join(number(p) for p, _ in padded) + "}, {"
                          + ", ".join(number(x) for _, x in padded) + "}, {"
                          + ", ".join("{" + ", ".join(number(p) for p, _ in cut) + "}" for cut in cuts) + "}, {"
                          + ", ".join("{" + ", ".join(number(x) for _, x in cut) + "}" for cut in cuts) + "}}")
        out.append(f"    {{\"{key}\", {number(ng)}, {number(na)}, {number(np_)}, {number(el)}, "
                   f"{number(awr)}, {'true' if has else 'false'}, {first}, {count}, {first_level}, {levels},")
        out.append("     {" + ",\n      ".join(groups) + "},")
        out.append("     {" + ", ".join(number(x) for x in node_transport) + "}, "
                   f"{first_transport}, {transport_count}, {first_channel}, {channel_count}}},")
    out.append("};")
    common.write_text(path, "\n".join(out) + "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", default=os.path.join(common.HERE, "..", "..", "shared", "data"),
                        help="folder with neutrons/, thermal/ and masses/")
    parser.add_argument("--openmc-neutron", default=None,
                        help="OpenMC's incident-neutron HDF5 files for the resonance ranges the trimmed "
                             "evaluations lack (default INPUTS/openmc/neutron; read only when the openmc "
                             "package imports: run the tool in OpenMC's Python)")
    parser.add_argument("--bound-hydrogen", action="store_true",
                        help="write only generated/bound_hydrogen.inc (the S(alpha,beta) laws of "
                             "INPUTS/openmc/thermal; needs the openmc package)")
    parser.add_argument("--check", action="store_true",
                        help="recompute the bound-hydrogen records and compare them with the committed "
                             "generated/bound_hydrogen.inc instead of writing anything")
    args = parser.parse_args(argv)
    inputs = os.path.abspath(args.inputs)
    openmc_folder = args.openmc_neutron or os.path.join(inputs, "openmc", "neutron")
    bound_path = os.path.join(common.GENERATED, "bound_hydrogen.inc")
    if args.check or args.bound_hydrogen:
        text = bound_hydrogen_text(*bound_hydrogen_records(os.path.join(inputs, "openmc")))
        if args.check:
            with open(bound_path, encoding="ascii") as f:
                same = f.read() == text
            print(f"{os.path.relpath(bound_path)}: {'matches' if same else 'DIFFERS FROM'} the thermal scattering laws")
            sys.exit(0 if same else 1)
        common.write_text(bound_path, text)
        print(f"{os.path.relpath(bound_path)}: {len(BOUND_HYDROGEN_LAWS)} bound-hydrogen laws")
        return
    records, photons, level_table, transport_table, channel_table, balance, notes, digest = build(inputs, openmc_folder)
    path = os.path.join(common.GENERATED, "thermal_capture.inc")
    write_inc(path, records, photons, level_table, transport_table, channel_table, balance, notes, digest)
    common.write_text(bound_path, bound_hydrogen_text(*bound_hydrogen_records(os.path.join(inputs, "openmc"))))
    print(f"{os.path.relpath(path)}: {len(records)} nuclides, {len(photons)} capture photons, "
          f"{len(level_table)} level photons, {len(transport_table)} transport points, "
          f"{len(channel_table)} inelastic channels")


if __name__ == "__main__":
    main()
