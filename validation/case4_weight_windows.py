"""Case 4: weight windows, the module's plan against analog OpenMC at equal CPU time.

1.25 MeV photons through 100 cm of NIST ordinary concrete (about 14 mean free paths) and 2 MeV
neutrons through 50 cm of polyethylene, isotropic point source, AP dose at the outer radius.
Each problem runs analog and with the weight windows of build_weight_windows_maybe (target
particle = source particle, quantity AP dose), with the same transport time budget, for several
seeds. Figure of merit FOM = 1 / (R^2 T): R the relative standard deviation of the AP dose
(for the neutrons, of the neutron dose and of the total with the secondary photons), T the
transport CPU time OpenMC reports (wall time of the transport phase times threads).

Run: python validation/case4_weight_windows.py [--scale 0.2]   (about 7 minutes at scale 1)
"""

import math
import statistics

import corvane_core as cc

import common
from common import corvane

BUDGET_S = 30.0
SEEDS = 3
GEOMETRY = "AP"


def problems(data):
    concrete = common.concrete()
    polyethylene = common.neutron_data_material(common.polyethylene(), data)
    return [
        ("photons, concrete 100 cm", [cc.Layer(100.0, concrete)], cc.Source("photon", 1.25e6),
         [f"dose-{GEOMETRY}-photon"]),
        ("neutrons, polyethylene 50 cm", [cc.Layer(50.0, polyethylene)],
         cc.Source("neutron", 2.0e6), [f"dose-{GEOMETRY}-neutron", f"dose-{GEOMETRY}-total"]),
    ]


def main():
    args = common.arguments(__doc__.splitlines()[0])
    rows = []
    for p_index, (name, layers, source, keys) in enumerate(problems(args.data)):
        plan = cc.build_weight_windows_maybe(layers, source, cc.Quantity.dose(GEOMETRY),
                                             source.particle)
        if plan is None:
            raise SystemExit(f"{name}: the module gives no plan")
        for mode in ("analog", "plan"):
            for s in range(SEEDS):
                seed = args.seed + 20_000 + 100 * p_index + s
                run = corvane.simulate(
                    layers, source, geometries=[GEOMETRY], particles=1000 if mode == "analog"
                    else 100, batches=100_000, threads=args.threads, seed=seed,
                    time_budget_s=BUDGET_S * args.scale, cross_sections=args.data,
                    weight_windows=plan if mode == "plan" else None, progress=False)
                t = run.total
                row = {"problem": name, "mode": mode, "seed": seed,
                       "particles": run.particles * run.batches_done,
                       "cpu_time_s": run.cpu_time_s,
                       "process_cpu_time_s": run.process_cpu_time_s,
                       "plan_radial_bins": len(plan.r_grid) - 1,
                       "plan_energy_bins": len(plan.energy_bounds) - 1, "quantities": {}}
                for key in keys:
                    mean, sd = t.mc[key], t.mc_std_dev[key]
                    r = sd / mean if mean > 0 else math.inf
                    row["quantities"][key] = {"mc": mean, "mc_std_dev": sd, "relative": r,
                                              "fom": 1.0 / (r * r * run.cpu_time_s)
                                              if r > 0 else 0.0}
                rows.append(row)
                print(f"{name}: {mode:6s} seed {seed}: " + ", ".join(
                    f"{k} {q['mc']:.3e} ± {q['relative']:.1%} FOM {q['fom']:.3g}"
                    for k, q in row["quantities"].items()) + f" ({row['particles']} histories, "
                    f"{row['cpu_time_s']:.1f} s)", flush=True)

    table, summary = [], []
    for name, *_ in problems(args.data):
        for key in sorted({k for r in rows if r["problem"] == name for k in r["quantities"]}):
            foms = {}
            for mode in ("analog", "plan"):
                sel = [r for r in rows if r["problem"] == name and r["mode"] == mode]
                q = [r["quantities"][key] for r in sel]
                foms[mode] = statistics.mean(x["fom"] for x in q)
                means = [x["mc"] for x in q]
                table.append([name, key, mode, f"{statistics.mean(means):.3e}",
                              ", ".join(f"{x['relative']:.1%}" for x in q),
                              ", ".join(f"{x['fom']:.3g}" for x in q), f"{foms[mode]:.3g}",
                              f"{statistics.mean(r['particles'] for r in sel):.2e}"])
            gain = foms["plan"] / foms["analog"] if foms["analog"] > 0 else math.inf
            summary.append(f"- {name}, {key}: FOM plan / analog = {gain:.3g}")
    meta = common.metadata(args, title="Case 4: weight windows, figure of merit",
                           seeds=sorted({r["seed"] for r in rows}), budget_s=BUDGET_S,
                           scale=args.scale)
    markdown = [
        f"Equal transport time per run ({BUDGET_S * args.scale:g} s, 1 thread unless stated), "
        f"{SEEDS} seeds per mode. FOM = 1 / (R^2 T), T in s.", "",
        *common.md_table(["problem", "quantity", "mode", "mean of MC", "R per seed",
                          "FOM per seed", "mean FOM", "histories per run"], table),
        "", *summary]
    common.write_outputs("case4_weight_windows", meta, rows, markdown)
    print("\n".join(summary))


if __name__ == "__main__":
    main()
