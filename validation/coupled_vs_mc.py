"""The removal-diffusion coupled dose against OpenMC: neutron, photon and total dose.

Run:  python validation/coupled_vs_mc.py PATH/case3_neutrons.json [--more PATH/case3_deep.json]
      [--weighted PATH/case3_deep_ww.json] [--out validation/results]
      (a partial run's file, a list of rows without the compositions, takes them from the names of
      OpenMC's neutron files: --openmc-neutron DIR)

Reads the OpenMC results of the neutron validation case (isotropic point source of 2 MeV or
Watt-spectrum neutrons at the centre of a sphere of polyethylene, borated polyethylene, water,
ordinary concrete, iron or lead; ICRP 116 AP dose per source neutron at the outer radius; the
JSON holds the Monte Carlo doses with their standard deviations, the nuclide compositions given
to OpenMC and the Watt lines) and evaluates calculate_coupled_dose on the same shields, with the
GP photon build-up BuildupModel.ans643(). Writes coupled_vs_mc.md and coupled_vs_mc.json: the
module's dose over the Monte Carlo dose for the neutrons, the photons and their total, each with
the one-sigma spread of the ratio from the Monte Carlo uncertainty.

The materials: the Monte Carlo runs use only nuclides with incident-neutron files (the atoms of
an isotope without one counted as the element's isotope that has one, an element without any
dropped, the density lowered by the mass removed). The JSON records the resulting atom fractions;
the density is rebuilt here from the natural material by the same rule, with the module's atomic
masses, and the atom fractions it gives are checked against the recorded ones (within 0.1 %: the
Monte Carlo side used OpenMC's masses).

Nothing in the model is adjusted to these numbers: this is a comparison, not a fit.
"""
import argparse
import functools
import json
import math
import re
from pathlib import Path

import corvane_core as cc

GEOMETRY = "AP"
PHOTON_BUILDUP = cc.BuildupModel.ans643()
NIST_CONCRETE = {"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                 "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}
CH2 = {"C": 12.011 / 14.027, "H": 2 * 1.008 / 14.027}
# The natural materials of the Monte Carlo runs, before their restriction to the neutron files.
NATURAL = {
    "polyethylene": lambda: cc.Material({"C": 1.0, "H": 2.0}, 0.95, fraction="atom"),
    "borated PE": lambda: cc.Material({**{k: 0.95 * v for k, v in CH2.items()}, "B": 0.05}, 0.95),
    "water": lambda: cc.Material({"H2O": 1.0}, 1.0),
    "concrete": lambda: cc.Material(NIST_CONCRETE, 2.3),
    "iron": lambda: cc.Material({"Fe": 1.0}, 7.874),
    "lead": lambda: cc.Material({"Pb": 1.0}, 11.35),
}


def split(nuclide):
    symbol, mass = re.fullmatch(r"([A-Z][a-z]?)(\d+)", nuclide).groups()
    return symbol, int(mass)


@functools.cache
def atomic_mass(nuclide):
    """The module's atomic mass of a nuclide, u: its mass fraction beside one C12 atom (12 u)."""
    if nuclide == "C12":
        return 12.0
    w = cc.Material({nuclide: 1.0, "C12": 1.0}, 1.0, fraction="atom").nuclide_mass_fractions()
    return 12.0 * w[nuclide] / w["C12"]


def matched_material(name, atom_fractions):
    """The natural material restricted to the recorded nuclides, at the density that leaves."""
    natural = NATURAL[name]()
    kept = {}       # nuclide -> atoms per gram of the natural material (x Avogadro)
    grams = 0.0     # grams left per gram of the natural material
    for nuclide, w in natural.nuclide_mass_fractions().items():
        symbol = split(nuclide)[0]
        target = nuclide if nuclide in atom_fractions else next(
            (k for k in atom_fractions if split(k)[0] == symbol), None)
        if target is None:
            continue
        atoms = w / atomic_mass(nuclide)
        kept[target] = kept.get(target, 0.0) + atoms
        grams += atoms * atomic_mass(target)
    total = sum(kept.values())
    worst = max(abs(kept.get(k, 0.0) / total - f) / f for k, f in atom_fractions.items())
    if worst > 1e-3:
        raise SystemExit(f"{name}: recorded atom fractions differ from the rebuilt ones by {worst:.2%}")
    return cc.Material(dict(atom_fractions), natural.density * grams, fraction="atom")


def sphere_case(description, *, batches, seed, data_default):
    """The command line of the scripts that re-run one case-3 sphere in OpenMC: material (as the
    case-3 runs recorded it), source ("Watt", the 20 lines of case 3, or an energy such as
    "2MeV"), thickness, --batches, --seed, --data. Returns (args, material, source lines)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("material", choices=sorted(NATURAL))
    parser.add_argument("source", help='"Watt" (the 20 lines of case 3) or one energy such as "2MeV"')
    parser.add_argument("thickness", type=float)
    parser.add_argument("--batches", type=int, default=batches)
    parser.add_argument("--seed", type=int, default=seed)
    parser.add_argument("--data", default=data_default)
    args = parser.parse_args()
    stored = json.loads((Path(__file__).parent / "results" / "case3_neutrons.json").read_text())["meta"]
    material = matched_material(args.material, stored["materials"][args.material])
    if args.source == "Watt":
        lines = [(e, 0.05) for e in stored["watt_lines_ev"]]
    elif args.source.endswith("MeV"):
        lines = [(float(args.source[:-3]) * 1e6, 1.0)]
    else:
        parser.error(f"source: Watt or an energy in MeV such as 2MeV, not {args.source!r}")
    return args, material, lines


def restricted_fractions(name, have):
    """Atom fractions of a natural material restricted to the nuclides in `have` (the rule of the
    Monte Carlo runs), for a results file that does not record them (a partial run)."""
    atoms = {}
    for nuclide, w in NATURAL[name]().nuclide_mass_fractions().items():
        symbol = split(nuclide)[0]
        same = sorted((k for k in have if split(k)[0] == symbol), key=lambda k: -NATURAL_SHARE.get(k, 0.0))
        target = nuclide if nuclide in have else (same[0] if same else None)
        if target is not None:
            atoms[target] = atoms.get(target, 0.0) + w / atomic_mass(nuclide)
    total = sum(atoms.values())
    return {k: v / total for k, v in atoms.items()}


# The most abundant isotope of each element that lacks one of its isotopes in OpenMC's files.
NATURAL_SHARE = {"O16": 0.9976, "H1": 0.9999, "C12": 0.989, "Fe56": 0.917, "Pb208": 0.524}


def watt_lines(n_lines=20, e_max_mev=20.0, a_mev=0.988, b_per_mev=2.249):
    """The Monte Carlo runs' Watt lines: n equiprobable bins of exp(-E/a) sinh(sqrt(b E)) on
    (0, e_max], each at its bin's mean energy (eV)."""
    import numpy as np
    e = np.linspace(0.0, e_max_mev, 400_001)[1:]
    density = np.exp(-e / a_mev) * np.sinh(np.sqrt(b_per_mev * e))
    cdf = np.cumsum(density)
    cdf /= cdf[-1]
    edges = np.searchsorted(cdf, np.linspace(0.0, 1.0, n_lines + 1)[1:-1])
    return [float(np.sum(ce * cw) / np.sum(cw)) * 1e6 for ce, cw in zip(np.split(e, edges), np.split(density, edges))]


def ratio(module, mc, mc_sd):
    if not mc > 0:
        return math.inf, math.inf
    return module / mc, module * mc_sd / mc ** 2


def merged_runs(rows, extra_rows, estimate, add_histories=False):
    """The rows with the runs of extra_rows for the same (material, source, thickness) merged in:
    per dose, estimate(runs, label) gives (mean, standard deviation) from the runs, the row's
    own first, or None to keep the row's. The merged row keeps the row's other fields, and with
    add_histories counts the histories of all its runs."""
    def key(r):
        return r["material"], r["source"], r["thickness_cm"]

    out = []
    for row in rows:
        runs = [row] + [r for r in extra_rows if key(r) == key(row)]
        merged = dict(row)
        for label in ("neutron", "photon", "total") if len(runs) > 1 else ():
            got = estimate(runs, label)
            if got is None:
                continue
            mean, sd = got
            pk = row[label]["pk"]
            merged[label] = {**row[label], "mc": mean, "mc_std_dev": sd,
                             "pk_over_mc": pk / mean if mean > 0 else math.inf}
        if add_histories:
            merged["particles"] = sum(r["particles"] for r in runs)
        out.append(merged)
    return out


def by_histories(runs, label):
    """Analog runs: each run's mean is an unbiased estimate, so the pooled mean weighs them by
    their histories, sum(N_i m_i) / sum(N_i), with standard deviation
    sqrt(sum((N_i s_i)^2)) / sum(N_i)."""
    histories = sum(r["particles"] for r in runs)
    mean = sum(r["particles"] * r[label]["mc"] for r in runs) / histories
    sd = math.sqrt(sum((r["particles"] * r[label]["mc_std_dev"]) ** 2 for r in runs)) / histories
    return mean, sd


def by_inverse_variance(runs, label):
    """Runs with weight windows: a weighted history does not count like an analog one, so runs
    are combined by inverse variance, sum(m_i / s_i^2) / sum(1 / s_i^2) with standard deviation
    1 / sqrt(sum(1 / s_i^2)), over the runs that scored. The weights come from the runs' own
    standard deviations, which lean low with the mean on skewed tallies; the weighted runs are used
    only for the deep rows where the analog runs are far less certain."""
    usable = [r[label] for r in runs if r[label]["mc"] > 0 and r[label]["mc_std_dev"] > 0]
    if not usable:
        return None
    inverse = sum(1.0 / q["mc_std_dev"] ** 2 for q in usable)
    return sum(q["mc"] / q["mc_std_dev"] ** 2 for q in usable) / inverse, inverse ** -0.5


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case3", help="case3_neutrons.json of the OpenMC validation suite")
    parser.add_argument("--more", action="append", default=[],
                        help="further runs of the same rows (case3_deep.json), pooled by histories")
    parser.add_argument("--weighted", action="append", default=[],
                        help="runs of the same rows with weight windows (case3_deep_ww.json), combined "
                             "with the analog ones by inverse variance")
    parser.add_argument("--out", default=str(Path(__file__).resolve().parent / "results"),
                        help="folder for coupled_vs_mc.md/.json")
    beside = [p / "shared" / "data" / "openmc" / "neutron" for p in Path(__file__).resolve().parents[1:4]]
    parser.add_argument("--openmc-neutron", default=str(next((p for p in beside if p.is_dir()), beside[1])),
                        help="OpenMC's neutron/*.h5 folder: the nuclides of a partial run's materials")
    args = parser.parse_args()
    data = json.loads(Path(args.case3).read_text())
    if isinstance(data, list):  # a partial run: rows only
        have = {p.stem for p in Path(args.openmc_neutron).glob("*.h5")}
        if not have:
            raise SystemExit(f"no OpenMC neutron files in {args.openmc_neutron}: give --openmc-neutron")
        data = {"meta": {"materials": {name: restricted_fractions(name, have) for name in NATURAL},
                         "watt_lines_ev": watt_lines(), "command": "partial run"}, "rows": data}
    meta = data["meta"]
    more = [json.loads(Path(path).read_text()) for path in args.more]
    data["rows"] = merged_runs(data["rows"], [row for extra in more
                                              for row in (extra["rows"] if isinstance(extra, dict) else extra)],
                               by_histories, add_histories=True)
    weighted = [json.loads(Path(path).read_text()) for path in args.weighted]
    data["rows"] = merged_runs(data["rows"], [row for extra in weighted
                                              for row in (extra["rows"] if isinstance(extra, dict) else extra)],
                               by_inverse_variance)
    materials = {name: matched_material(name, fractions) for name, fractions in meta["materials"].items()}
    watt = [(e, 1.0 / len(meta["watt_lines_ev"])) for e in meta["watt_lines_ev"]]
    sources = {"2 MeV": 2.0e6, "Watt": watt}

    rows, table = [], []
    for r in data["rows"]:
        layers = [cc.Layer(float(r["thickness_cm"]), materials[r["material"]])]
        source = cc.Source("neutron", sources[r["source"]])
        module = cc.calculate_coupled_dose(layers, source, GEOMETRY, PHOTON_BUILDUP, hydrogen_binding="free")
        row = {"material": r["material"], "source": r["source"], "thickness_cm": r["thickness_cm"],
               "nuclides_without_photons": module.nuclides_without_photons}
        for label, value in (("neutron", module.neutron_dose), ("photon", module.photon_dose),
                             ("total", module.total_dose)):
            mc, sd = r[label]["mc"], r[label]["mc_std_dev"]
            q, q_sd = ratio(value, mc, sd)
            row[label] = {"module": value, "mc": mc, "mc_std_dev": sd, "module_over_mc": q,
                          "std_dev": q_sd, "point_kernel_over_mc": r[label]["pk_over_mc"]}
        plain = cc.calculate_coupled_dose(layers, source, GEOMETRY, None, hydrogen_binding="free").photon_dose
        row["photon"]["module_no_buildup_over_mc"] = ratio(plain, r["photon"]["mc"], r["photon"]["mc_std_dev"])[0]
        row["capture_photon_dose"] = module.capture_photon_dose
        row["inelastic_photon_dose"] = module.inelastic_photon_dose
        rows.append(row)

        def cell(label):
            q, q_sd = row[label]["module_over_mc"], row[label]["std_dev"]
            return f"{q:.3g} ± {q_sd:.2g}" if math.isfinite(q) else "-"

        def mc_cell(label):
            mc, sd = row[label]["mc"], row[label]["mc_std_dev"]
            return f"{mc:.3e} ± {sd / mc:.1%}" if mc > 0 else "0"

        table.append([r["material"], r["source"], r["thickness_cm"], mc_cell("neutron"), mc_cell("photon"),
                      cell("neutron"), cell("photon"), f"{row['photon']['module_no_buildup_over_mc']:.3g}",
                      cell("total"),
                      f"{row['neutron']['point_kernel_over_mc']:.3g} / {row['photon']['point_kernel_over_mc']:.3g}"])
        print(" | ".join(str(c) for c in table[-1]), flush=True)

    def within(label, factor):
        scored = [row for row in rows if row[label]["mc"] > 0]
        n = sum(1 for row in scored if 1 / factor <= row[label]["module_over_mc"] <= factor)
        unscored = len(rows) - len(scored)
        return f"{n} of {len(scored)}" + (f" ({unscored} without a Monte Carlo score)" if unscored else "")

    summary = (f"Within a factor 2 of Monte Carlo: neutron {within('neutron', 2)}, photon "
               f"{within('photon', 2)}; total within a factor 1.5: {within('total', 1.5)}.")
    columns = ["material", "source", "t (cm)", "MC neutron dose", "MC photon dose", "module/MC neutron",
               "module/MC photon", "photon without build-up / MC", "module/MC total", "point kernel/MC (n / photon)"]
    lines = ["# The coupled dose against OpenMC", "",
             f"Monte Carlo: `{Path(args.case3).name}`"
             + "".join(f" and `{Path(p).name}`" for p in args.more)
             + (" (runs of the same row pooled by histories)" if args.more else "")
             + "".join(f" and `{Path(p).name}`" for p in args.weighted)
             + (" (runs with weight windows, combined with the analog ones by inverse variance)"
                if args.weighted else "")
             + f" ({meta.get('command', '')}, OpenMC "
             f"{meta.get('openmc_version', '?')}, {meta.get('date_utc', '?')} UTC).  ",
             f"{meta.get('library', '')}", "",
             "Module: `calculate_coupled_dose(layers, source, \"AP\", BuildupModel.ans643(), "
             "hydrogen_binding=\"free\")` (hydrogen a free gas, as in these runs) on the same "
             "nuclide compositions. Doses in Sv per source neutron at the outer radius; MC with its "
             "relative standard deviation; module/MC with the one-sigma spread from the Monte Carlo "
             "uncertainty; beside the photon ratio, the same without photon build-up. Last column: "
             "the point-kernel functions (calculate_dose without build-up, "
             "calculate_secondary_photon_dose) over Monte Carlo, from the same file.", "",
             summary, "",
             "| " + " | ".join(columns) + " |", "|" + "---|" * len(columns),
             *("| " + " | ".join(str(c) for c in t) + " |" for t in table)]
    missing = sorted({n for row in rows for n in row["nuclides_without_photons"]})
    if missing:
        lines += ["", "Nuclides that capture neutrons but have no capture photon data here: "
                  + ", ".join(missing) + "."]
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "coupled_vs_mc.md").write_text("\n".join(lines) + "\n")
    (out / "coupled_vs_mc.json").write_text(json.dumps(
        {"meta": {"mc_file": Path(args.case3).name, "mc_meta": meta, "geometry": GEOMETRY,
                  "photon_buildup": repr(PHOTON_BUILDUP), "summary": summary}, "rows": rows}, indent=2))
    print(summary)


if __name__ == "__main__":
    main()
