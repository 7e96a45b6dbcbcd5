"""Shared pieces of the validation scripts: materials, data location, run settings, tables.

Every script writes results/<case>.json (all numbers, with the command, OpenMC version,
particles and seeds) and results/<case>.md (the table a reader looks at).
"""

import argparse
import datetime
import json
import math
import os
import platform
import sys
from pathlib import Path

import corvane_core as cc

HERE = Path(__file__).resolve().parent
RESULTS = HERE / "results"
sys.path.insert(0, str(HERE.parent))   # the corvane package of this checkout

import corvane  # noqa: E402

LIBRARY_NOTE = (
    "OpenMC data: ENDF/B-VIII.0 photo-atomic files and incident-neutron files from ENDF/B-VIII.0 "
    "(H, Li, Be, B, C, N15, O17) and ENDF/B-VII.1 processed with NJOY at 294 K (N14, O16, Na, Mg, Al, "
    "Si, Ca, Fe, Pb); no S(alpha,beta): hydrogen is a free gas. The module: ENDF/B-VIII.1 photo-atomic "
    "totals, its neutron removal cross sections and ICRP 116 coefficients.")


# ---------------------------------------------------------------------------------------------
# Materials

def water():
    return cc.Material({"H2O": 1.0}, 1.0)


def iron():
    return cc.Material({"Fe": 1.0}, 7.874)


def lead():
    return cc.Material({"Pb": 1.0}, 11.35)


# NIST "Concrete, Ordinary" (ID 238 of the NIST material composition data used by ESTAR and
# XCOM), mass fractions, 2.3 g/cm3.
NIST_CONCRETE = {"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                 "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}


def concrete():
    return cc.Material(NIST_CONCRETE, 2.3)


def polyethylene():
    return cc.Material({"C": 1.0, "H": 2.0}, 0.95, fraction="atom")


def borated_polyethylene():
    """Polyethylene with 5 % natural boron by mass, 0.95 g/cm3 (a common commercial grade)."""
    ch2 = {"C": 12.011 / 14.027, "H": 2 * 1.008 / 14.027}
    composition = {k: 0.95 * v for k, v in ch2.items()}
    composition["B"] = 0.05
    return cc.Material(composition, 0.95)


PHOTON_MATERIALS = {"water": water, "iron": iron, "lead": lead, "concrete": concrete}


def neutron_data_material(material, data_dir):
    """The material restricted to nuclides with incident-neutron files in data_dir/neutron/:
    the atoms of an isotope without a file go to the most abundant isotope of its element that
    has one (O18 -> O16), an element without any file is dropped (K of concrete), and the density
    drops by the mass removed. Returns a corvane_core.Material in nuclide atom fractions, which
    the module and OpenMC then both use."""
    openmc = corvane.require_openmc()
    have = {p.stem for p in (Path(data_dir) / "neutron").glob("*.h5")}
    atoms = {}   # nuclide -> atoms per barn-cm
    for nuclide, w in material.nuclide_mass_fractions().items():
        n = material.density * w * 0.602214076 / openmc.data.atomic_mass(nuclide)
        if nuclide not in have:
            symbol = corvane.cross_sections.split_nuclide(nuclide)[0]
            candidates = [iso for iso, _ in sorted(openmc.data.isotopes(symbol),
                                                   key=lambda item: -item[1]) if iso in have]
            if not candidates:
                continue
            nuclide = candidates[0]
        atoms[nuclide] = atoms.get(nuclide, 0.0) + n
    density = sum(n * openmc.data.atomic_mass(k) / 0.602214076 for k, n in atoms.items())
    total = sum(atoms.values())
    return cc.Material({k: n / total for k, n in atoms.items()}, density, fraction="atom")


def photon_mfp_cm(material, energy_ev):
    """Mean free path 1 / mu of the module's total photon cross section."""
    return 1.0 / -math.log(cc.calculate_photon_transmission_fraction([cc.Layer(1.0, material)],
                                                                     energy_ev))


# ---------------------------------------------------------------------------------------------
# Air kerma (exposure): K per unit fluence is E mu_en/rho(E) of dry air. Mass energy-absorption
# coefficients of dry air in cm2/g, J. H. Hubbell and S. M. Seltzer, NISTIR 5632 (1995), Table 4.
# Only ratios of kerma are used (build-up factors), so the unit of E mu_en/rho does not matter.
AIR_MU_EN_MEV = [0.01, 0.015, 0.02, 0.03, 0.04, 0.05, 0.06, 0.08, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5,
                 0.6, 0.8, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0]
AIR_MU_EN = [4.742, 1.334, 0.5389, 0.1537, 0.06833, 0.04098, 0.03041, 0.02407, 0.02325,
             0.02496, 0.02672, 0.02872, 0.02949, 0.02966, 0.02953, 0.02882, 0.02789, 0.02666,
             0.02547, 0.02345, 0.02057, 0.01870, 0.01740, 0.01647, 0.01525, 0.01450]


def air_kerma_function():
    """(energies in eV, E mu_en/rho) for an energy-function filter (log-log between points;
    photons below 10 keV carry no kerma here)."""
    energies = [e * 1e6 for e in AIR_MU_EN_MEV]
    return energies, [e * m for e, m in zip(energies, AIR_MU_EN)]


# ---------------------------------------------------------------------------------------------
# Command line, data, output

def arguments(description, extra=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--data", default=default_data(),
                        help="OpenMC data: folder with photon/ and neutron/ (default "
                             "$OPENMC_CROSS_SECTIONS or ../shared/data/openmc)")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiply every time budget by this (0.1 for a quick look)")
    parser.add_argument("--seed", type=int, default=1)
    if extra:
        extra(parser)
    return parser.parse_args()


def default_data():
    if os.environ.get("OPENMC_CROSS_SECTIONS"):
        return os.environ["OPENMC_CROSS_SECTIONS"]
    for candidate in (HERE.parent.parent / "shared/data/openmc",
                      HERE.parent.parent.parent / "shared/data/openmc"):
        if candidate.is_dir():
            return str(candidate)
    return None


def metadata(args, **extra):
    return {
        "command": " ".join([Path(sys.executable).name] + [str(Path(sys.argv[0]).relative_to(
            HERE.parent)) if Path(sys.argv[0]).is_absolute() else sys.argv[0]] + sys.argv[1:]),
        "date_utc": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M"),
        "openmc_version": corvane.openmc_version(),
        "python": platform.python_version(),
        "threads": args.threads,
        "seed": args.seed,
        "library": LIBRARY_NOTE,
        **extra,
    }


def write_outputs(case, meta, rows, markdown):
    RESULTS.mkdir(exist_ok=True)
    (RESULTS / f"{case}.json").write_text(json.dumps({"meta": meta, "rows": rows}, indent=2))
    header = [f"# {meta['title']}", "", f"Command: `{meta['command']}`  ",
              f"OpenMC {meta['openmc_version']}, {meta['threads']} thread(s), seed(s) "
              f"{meta.get('seeds', meta['seed'])}, {meta['date_utc']} UTC.  ",
              f"{meta['library']}", ""]
    (RESULTS / f"{case}.md").write_text("\n".join(header + markdown) + "\n")


def md_table(columns, rows):
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return lines


def pm(value, sigma, digits=3):
    """'1.002 ± 0.004'."""
    if sigma is None or not math.isfinite(sigma):
        return f"{value:.{digits}f}"
    return f"{value:.{digits}f} ± {sigma:.{digits}f}"
