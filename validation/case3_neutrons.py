"""Case 3: neutron, secondary-photon and total dose, OpenMC against the point kernel.

Isotropic point source of 2 MeV neutrons, or a Watt fission spectrum in 20 lines, in the centre
of a sphere (void outside) of polyethylene (CH2, 0.95 g/cm3), borated polyethylene (5 % natural
boron by mass), water, NIST ordinary concrete, iron or lead, 5 to 50 cm (concrete to 100 cm).
The materials hold only nuclides with incident-neutron files (common.neutron_data_material:
O18 counted as O16, no potassium in the concrete) and the module gets the same composition.
Hydrogen is a free gas (no S(alpha,beta) data).

Compared, AP geometry, per source neutron at the outer radius: the neutron dose (module:
calculate_dose without build-up, its removal-cross-section kernel), the dose of the photons the
neutrons make (module: calculate_secondary_photon_dose; for the spectrum the line-weighted sum,
since the module takes one energy at a time), and their total.

All runs are analog with the same time budget (with --weight-windows, deep shields run with
the module's plan for the neutron AP dose instead; case 4 shows why that is not the default).

Run: python validation/case3_neutrons.py [--scale 0.2]   (about 20 minutes at scale 1)
"""

import json
import math

import numpy as np

import corvane_core as cc

import common
from common import corvane

MATERIALS = {"polyethylene": common.polyethylene, "borated PE": common.borated_polyethylene,
             "water": common.water, "concrete": common.concrete, "iron": common.iron,
             "lead": common.lead}
THICKNESSES_CM = [5, 10, 20, 30, 50]
EXTRA_THICKNESSES_CM = {"concrete": [75, 100]}
BUDGET_S = 10.0
GEOMETRY = "AP"

# Watt fission spectrum exp(-E/a) sinh(sqrt(b E)) of thermal-neutron fission of U-235,
# a = 0.988 MeV, b = 2.249 / MeV (the ENDF/B and MCNP default parameters).
WATT_A_MEV, WATT_B_PER_MEV = 0.988, 2.249


def watt_lines(n_lines=20, e_max_mev=20.0):
    """n equiprobable bins of the Watt spectrum on (0, e_max]; each line at its bin's mean
    energy (eV) with weight 1/n."""
    e = np.linspace(0.0, e_max_mev, 400_001)[1:]
    density = np.exp(-e / WATT_A_MEV) * np.sinh(np.sqrt(WATT_B_PER_MEV * e))
    cdf = np.cumsum(density)
    cdf /= cdf[-1]
    lines = []
    edges = np.searchsorted(cdf, np.linspace(0.0, 1.0, n_lines + 1)[1:-1])
    for chunk_e, chunk_w in zip(np.split(e, edges), np.split(density, edges)):
        lines.append((float(np.sum(chunk_e * chunk_w) / np.sum(chunk_w)) * 1e6, 1.0 / n_lines))
    return lines


SOURCES = {"2 MeV": 2.0e6, "Watt": watt_lines()}


def module_doses(layers, energy):
    """Module neutron, secondary-photon and total AP dose for a line or a list of lines."""
    lines = [(energy, 1.0)] if isinstance(energy, float) else energy
    neutron = cc.calculate_dose(layers, cc.Source("neutron", energy), GEOMETRY).dose
    photon = sum(w * cc.calculate_secondary_photon_dose(layers, cc.Source("neutron", e),
                                                       GEOMETRY).secondary_photon_dose
                 for e, w in lines)
    return neutron, photon


def run_one(args, name, material, thickness, source_name, energy, seed):
    layers = [cc.Layer(float(thickness), material)]
    source = cc.Source("neutron", energy)
    plan = None
    if args.weight_windows:
        plan = cc.build_weight_windows_maybe(layers, source, cc.Quantity.dose(GEOMETRY),
                                             "neutron", model=getattr(args, "ww_model", "uncollided"))
    run = corvane.simulate(layers, source, geometries=[GEOMETRY], particles=1000, batches=2000,
                           threads=args.threads, seed=seed, time_budget_s=BUDGET_S * args.scale,
                           cross_sections=args.data, weight_windows=plan, progress=False)
    t = run.total
    pk_n, pk_p = module_doses(layers, energy)
    row = {"material": name, "source": source_name, "thickness_cm": thickness, "seed": seed,
           "weight_windows": plan is not None, "particles": run.particles * run.batches_done,
           "transport_time_s": run.transport_time_s, "result": t.to_dict()}
    for label, key, pk in (("neutron", f"dose-{GEOMETRY}-neutron", pk_n),
                           ("photon", f"dose-{GEOMETRY}-coupled-photon", pk_p),
                           ("total", f"dose-{GEOMETRY}-total", pk_n + pk_p)):
        mc, sd = t.mc[key], t.mc_std_dev[key]
        row[label] = {"mc": mc, "mc_std_dev": sd, "pk": pk,
                      "pk_over_mc": pk / mc if mc > 0 else math.inf,
                      "std_dev": pk * sd / mc ** 2 if mc > 0 else math.inf}
    return row


def with_relative(q):
    """'1.234e-15 ± 2.0%', or the value alone when it is 0 (nothing scored)."""
    if q["mc"] <= 0.0:
        return f"{q['mc']:.3e} (nothing scored)"
    return f"{q['mc']:.3e} ± {q['mc_std_dev'] / q['mc']:.1%}"


def main():
    args = common.arguments(__doc__.splitlines()[0], lambda parser: parser.add_argument(
        "--weight-windows", action="store_true", help="use the module's plans"))
    rows = []
    for m_index, (name, make) in enumerate(MATERIALS.items()):
        material = common.neutron_data_material(make(), args.data)
        for s_index, (source_name, energy) in enumerate(SOURCES.items()):
            for thickness in THICKNESSES_CM + EXTRA_THICKNESSES_CM.get(name, []):
                seed = args.seed + 10_000 + 1000 * m_index + 100 * s_index + thickness
                row = run_one(args, name, material, thickness, source_name, energy, seed)
                rows.append(row)
                common.RESULTS.mkdir(exist_ok=True)
                (common.RESULTS / "case3_neutrons.partial.json").write_text(json.dumps(rows))
                print(f"{name:12s} {source_name:5s} {thickness:4d} cm: PK/MC neutron "
                      f"{row['neutron']['pk_over_mc']:.3g} photon "
                      f"{row['photon']['pk_over_mc']:.3g} total {row['total']['pk_over_mc']:.3g}"
                      f" ({row['particles']} histories)", flush=True)

    table = []
    for r in rows:
        table.append([r["material"], r["source"], r["thickness_cm"],
                      with_relative(r["neutron"]), with_relative(r["photon"]),
                      f"{r['neutron']['pk_over_mc']:.3g}", f"{r['photon']['pk_over_mc']:.3g}",
                      f"{r['total']['pk_over_mc']:.3g}", "yes" if r["weight_windows"] else "no",
                      f"{r['particles']:.1e}"])
    meta = common.metadata(args, title="Case 3: neutron, secondary-photon and total dose",
                           seeds=sorted({r["seed"] for r in rows}), budget_s=BUDGET_S,
                           scale=args.scale, geometry=GEOMETRY,
                           watt_lines_ev=[e for e, _ in SOURCES["Watt"]],
                           materials={name: common.neutron_data_material(make(), args.data)
                                      .composition for name, make in MATERIALS.items()})
    markdown = [
        "Doses in Sv per source neutron, AP geometry, at the outer radius; MC with its relative "
        "standard deviation. PK/MC: the module's value over OpenMC's (neutron: calculate_dose, "
        "no build-up; photon: calculate_secondary_photon_dose; total: their sum).", "",
        *common.md_table(["material", "source", "t (cm)", "MC neutron dose", "MC photon dose",
                          "PK/MC neutron", "PK/MC photon", "PK/MC total", "WW", "histories"],
                         table)]
    common.write_outputs("case3_neutrons", meta, rows, markdown)
    (common.RESULTS / "case3_neutrons.partial.json").unlink(missing_ok=True)


if __name__ == "__main__":
    main()
