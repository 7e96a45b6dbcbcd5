"""Case 2 with the ANSI/ANS-6.4.3 GP build-up: the module's BuildupModel.ans643 against the
OpenMC results stored by case2_buildup.py (no new Monte Carlo run).

Finite spheres: the module's AP dose with ans643 over OpenMC's total AP dose, with the medium
named (the standard's own coefficients) and given as the Material (equivalent atomic number).
Infinite medium at 1 MeV: the module's build-up factor at that depth (B_GP at the depth counted
without coherent scattering, times exp(tau - x), the module's convention) over OpenMC's exposure
build-up. Below 1 the point kernel underestimates, which is the unsafe side.

Run: python validation/case2_gp.py [validation/results/case2_buildup.json]
"""
import datetime
import json
import sys
from pathlib import Path

import corvane_core as cc

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import common  # noqa: E402


def ratio(module, mc, mc_sigma):
    """module / mc and its standard deviation from the Monte Carlo side alone."""
    r = module / mc
    return r, r * mc_sigma / mc


def finite_rows(rows):
    out = []
    for row in rows:
        material = common.PHOTON_MATERIALS[row["material"]]()
        layers = [cc.Layer(row["thickness_cm"], material)]
        source = cc.Source("photon", row["energy_ev"])
        mc = row["result"]["mc"]["dose-AP-photon"]
        sigma = row["result"]["mc_std_dev"]["dose-AP-photon"]
        cells = {}
        for label, model in (("named", cc.BuildupModel.ans643(row["material"])),
                             ("material", cc.BuildupModel.ans643(material))):
            cells[label] = ratio(cc.calculate_dose(layers, source, "AP", model).dose, mc, sigma)
        out.append({"material": row["material"], "energy_ev": row["energy_ev"], "depth_mfp": row["depth_mfp"],
                    "named": cells["named"], "as_material": cells["material"]})
    return out


def infinite_rows(rows):
    out = []
    for row in rows:
        material = common.PHOTON_MATERIALS[row["material"]]()
        layers = [cc.Layer(row["radius_cm"], material)]
        source = cc.Source("photon", row["energy_ev"])
        b = cc.calculate_flux(layers, source, cc.BuildupModel.ans643(row["material"])).buildup_factor
        mc, sigma = row["exposure"]["buildup"], row["exposure"]["buildup_std_dev"]
        out.append({"material": row["material"], "depth_mfp": row["depth_mfp"], "module_b": b,
                    "mc_b": mc, "mc_b_std_dev": sigma, "ratio": ratio(b, mc, sigma)})
    return out


def main():
    source_json = Path(sys.argv[1]) if len(sys.argv) > 1 else HERE / "results" / "case2_buildup.json"
    stored = json.loads(source_json.read_text())
    finite = finite_rows(stored["rows"]["finite"])
    infinite = infinite_rows(stored["rows"]["infinite"])
    pm = common.pm
    md = ["# Case 2 with the GP build-up (BuildupModel.ans643)", "",
          "Command: `python validation/case2_gp.py`  ",
          f"Monte Carlo: `{source_json.name}` ({stored['meta'].get('openmc_version', 'OpenMC')}); "
          f"made {datetime.datetime.now(datetime.UTC):%Y-%m-%d %H:%M} UTC.", "",
          "## A. Finite spheres, void outside: module AP dose / OpenMC AP dose", "",
          *common.md_table(["material", "E (MeV)", "mfp", "ans643(name) / MC", "ans643(Material) / MC"],
                           [[r["material"], f"{r['energy_ev'] / 1e6:g}", r["depth_mfp"], pm(*r["named"]),
                             pm(*r["as_material"])] for r in finite]),
          "", "## B. Infinite medium, 1 MeV: exposure build-up, module / OpenMC", "",
          *common.md_table(["material", "mfp", "module B", "OpenMC B", "module / MC"],
                           [[r["material"], r["depth_mfp"], f"{r['module_b']:.3f}",
                             pm(r["mc_b"], r["mc_b_std_dev"]), pm(*r["ratio"])] for r in infinite])]
    (HERE / "results" / "case2_gp.md").write_text("\n".join(md) + "\n")
    (HERE / "results" / "case2_gp.json").write_text(
        json.dumps({"source": source_json.name, "finite": finite, "infinite": infinite}, indent=1) + "\n")
    print("\n".join(md))


if __name__ == "__main__":
    main()
