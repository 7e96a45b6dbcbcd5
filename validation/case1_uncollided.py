"""Case 1: photon uncollided flux, dose and transmission, OpenMC against the point kernel.

Isotropic point source in the centre of a sphere (void outside), scored at the outer radius:
water at 0.662 and 1.25 MeV, iron and lead at 1 MeV, NIST ordinary concrete at 1.25 MeV, at 1, 2,
4, 6, 8 and 10 mean free paths (of the module's total cross section). The uncollided tally of the
bridge counts photons with no collision at the line energy; the ratio to the module's
uncollided flux (and AP dose) is expected to be 1 within the Monte Carlo uncertainty, and
4 pi R^2 times the uncollided flux is the transmission exp(-tau).

Cost: a photon that collides is killed at once by an energy cutoff just below the line, which
leaves the uncollided tally untouched (a collided photon never scores in it, and a coherently
scattered one, which keeps its energy, has a collision) and makes each history one flight.
The time budget grows with the depth (the uncollided fraction is exp(-tau)).

Run: python validation/case1_uncollided.py [--scale 0.2]   (about 6 minutes at scale 1)
"""

import math

import corvane_core as cc

import common
from common import corvane

CASES = [("water", 0.662e6), ("water", 1.25e6), ("iron", 1.0e6), ("lead", 1.0e6),
         ("concrete", 1.25e6)]
DEPTHS_MFP = [1, 2, 4, 6, 8, 10]
BUDGET_S = {1: 3, 2: 3, 4: 4, 6: 8, 8: 18, 10: 30}
PARTICLES_PER_BATCH = 10_000


def run_case(args, name, energy, depth, seed):
    material = common.PHOTON_MATERIALS[name]()
    thickness = depth * common.photon_mfp_cm(material, energy)
    layers = [cc.Layer(thickness, material)]
    source = cc.Source("photon", energy)
    shield = corvane.build_model(layers, source, geometries=["AP"])
    shield.model.settings.cutoff = {"energy_photon": energy * (1.0 - 1e-3)}
    run = corvane.run_model(shield, particles=PARTICLES_PER_BATCH, batches=2000,
                            threads=args.threads, seed=seed,
                            time_budget_s=BUDGET_S[depth] * args.scale,
                            cross_sections=args.data, progress=False)
    u = run.uncollided
    row = {"material": name, "energy_ev": energy, "depth_mfp": depth, "thickness_cm": thickness,
           "optical_thickness": u.optical_thickness, "seed": seed,
           "particles": run.particles * run.batches_done, "batches": run.batches_done,
           "transport_time_s": run.transport_time_s, "stand_ins": run.stand_ins}
    for key in ("flux-photon", "dose-AP-photon"):
        row[key] = {"mc": u.mc[key], "mc_std_dev": u.mc_std_dev[key], "pk": u.pk[key],
                    "ratio": u.buildup[key], "ratio_std_dev": u.mc_std_dev[key] / u.pk[key]}
    area = 4.0 * math.pi * thickness ** 2
    row["transmission_mc"] = u.mc["flux-photon"] * area
    row["transmission_mc_std_dev"] = u.mc_std_dev["flux-photon"] * area
    row["transmission_pk"] = math.exp(-u.optical_thickness)
    return row


def main():
    args = common.arguments(__doc__.splitlines()[0])
    rows = []
    for index, (name, energy) in enumerate(CASES):
        for depth in DEPTHS_MFP:
            seed = args.seed + 100 * index + depth
            row = run_case(args, name, energy, depth, seed)
            rows.append(row)
            f = row["flux-photon"]
            print(f"{name:9s} {energy / 1e6:5.3f} MeV {depth:3d} mfp: MC/PK {f['ratio']:.4f} "
                  f"± {f['ratio_std_dev']:.4f} ({row['particles']} histories)", flush=True)

    table, within = [], 0
    for r in rows:
        f, d = r["flux-photon"], r["dose-AP-photon"]
        z = (f["ratio"] - 1.0) / f["ratio_std_dev"]
        within += abs(z) <= 2.0
        table.append([r["material"], f"{r['energy_ev'] / 1e6:g}", r["depth_mfp"],
                      f"{r['thickness_cm']:.3f}", f"{r['transmission_pk']:.4e}",
                      f"{r['transmission_mc']:.4e} ± {r['transmission_mc_std_dev']:.1e}",
                      common.pm(f["ratio"], f["ratio_std_dev"], 4),
                      common.pm(d["ratio"], d["ratio_std_dev"], 4), f"{z:+.2f}",
                      f"{r['particles']:.2e}"])
    meta = common.metadata(args, title="Case 1: photon uncollided flux, dose and transmission",
                           seeds=sorted({r["seed"] for r in rows}),
                           particles_per_batch=PARTICLES_PER_BATCH, time_budgets_s=BUDGET_S,
                           scale=args.scale)
    summary = (f"{within} of {len(rows)} uncollided flux ratios lie within 2 sigma of 1 "
               f"(2 sigma holds for about 95 % of them when the two agree).")
    markdown = [
        "Point source in a sphere, void outside, tallies at the outer radius. MC/PK: OpenMC's "
        "uncollided (no collision, line energy) flux or AP dose over the module's "
        "`calculate_flux` / `calculate_dose` without build-up; z = (MC/PK - 1) / sigma. "
        "Transmission: 4 pi R^2 x uncollided flux (MC) and exp(-tau) (module).", "",
        *common.md_table(["material", "E (MeV)", "mfp", "R (cm)", "exp(-tau) module",
                          "transmission MC", "flux MC/PK", "AP dose MC/PK", "z", "histories"],
                         table),
        "", summary]
    common.write_outputs("case1_uncollided", meta, rows, markdown)
    print(summary)


if __name__ == "__main__":
    main()
