"""Longer OpenMC runs for the deep rows of case 3, where 10-second analog runs leave the neutron
dose uncertain by 20-100 % (or score nothing).

Run:  python validation/case3_deep.py [--budget 240] [--rows "concrete/2 MeV/50" ...]
      [--weight-windows buildup --output case3_deep_ww]

Runs each selected (material, source, thickness) of case 3 again, analog, with its own seed and
the given transport time, and writes results/case3_deep.json in case 3's row format.
coupled_vs_mc.py --more results/case3_deep.json pools these runs with case 3's by histories
(each run is an unbiased estimate; the pooled mean weighs each by its number of histories).
With --weight-windows MODEL the runs use the module's neutron-dose plan of that model
(build_weight_windows_maybe(..., model=MODEL)) and are written under their own name
(case3_deep_ww unless --output says otherwise), never over the analog runs: coupled_vs_mc.py
--weighted combines them with those by inverse variance, not by histories.
"""

import json
import time

import case3_neutrons as case3
import common

DEEP_ROWS = ["concrete/2 MeV/50", "concrete/2 MeV/75", "concrete/2 MeV/100", "concrete/Watt/75",
             "concrete/Watt/100", "polyethylene/Watt/50", "water/Watt/50", "borated PE/2 MeV/50"]
SEED_OFFSET = 50_000


def main():
    def extra(parser):
        parser.add_argument("--budget", type=float, default=240.0, help="transport seconds per row")
        parser.add_argument("--rows", nargs="*", default=DEEP_ROWS, help="material/source/thickness")
        parser.add_argument("--weight-windows", dest="ww_model", default=None,
                            help="plan model for neutron-dose weight windows (default: analog)")
        parser.add_argument("--output", default=None,
                            help="results name (default case3_deep, or case3_deep_ww with weight windows)")
    args = common.arguments(__doc__.splitlines()[0], extra)
    args.weight_windows = args.ww_model is not None
    if args.output is None:
        args.output = "case3_deep_ww" if args.weight_windows else "case3_deep"
    case3.BUDGET_S = args.budget
    rows = []
    materials = list(case3.MATERIALS)
    sources = list(case3.SOURCES)
    for spec in args.rows:
        name, source_name, thickness = spec.split("/")
        thickness = int(thickness)
        material = common.neutron_data_material(case3.MATERIALS[name](), args.data)
        seed = (args.seed + SEED_OFFSET + 1000 * materials.index(name) + 100 * sources.index(source_name)
                + thickness)
        start = time.perf_counter()
        row = case3.run_one(args, name, material, thickness, source_name, case3.SOURCES[source_name], seed)
        rows.append(row)
        print(f"{spec}: neutron {case3.with_relative(row['neutron'])}, photon "
              f"{case3.with_relative(row['photon'])} ({row['particles']} histories, "
              f"{time.perf_counter() - start:.0f} s)", flush=True)
        common.RESULTS.mkdir(exist_ok=True)
        (common.RESULTS / f"{args.output}.partial.json").write_text(json.dumps(rows))
    title = ("Case 3, deep rows: longer analog runs" if not args.weight_windows else
             f"Case 3, deep rows: runs with the module's neutron-dose weight windows (model {args.ww_model!r})")
    meta = common.metadata(args, title=title,
                           seeds=sorted({r["seed"] for r in rows}), budget_s=args.budget,
                           geometry=case3.GEOMETRY)
    table = [[r["material"], r["source"], r["thickness_cm"], case3.with_relative(r["neutron"]),
              case3.with_relative(r["photon"]), f"{r['particles']:.2e}"] for r in rows]
    kind = "analog OpenMC" if not args.weight_windows else "OpenMC with weight windows"
    markdown = [f"Doses in Sv per source neutron, AP geometry, at the outer radius; {kind} with its "
                "relative standard deviation.", "",
                *common.md_table(["material", "source", "t (cm)", "MC neutron dose", "MC photon dose",
                                  "histories"], table)]
    common.write_outputs(args.output, meta, rows, markdown)
    (common.RESULTS / f"{args.output}.partial.json").unlink(missing_ok=True)


if __name__ == "__main__":
    main()
