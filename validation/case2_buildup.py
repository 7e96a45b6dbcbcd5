"""Case 2: photon build-up, OpenMC against the module's build-up models.

A. Finite spheres, void outside (the shield of the point kernel): water at 0.662 and 1.25 MeV,
   iron and lead at 1 MeV, NIST ordinary concrete at 1.25 MeV, 1 to 10 mean free paths. The
   Monte Carlo build-up factor is OpenMC's total flux or AP dose at the outer radius over the
   module's uncollided value (the bridge's BuildupResult.buildup); beside it, the module's
   dose with each build-up model it offers, over OpenMC's dose.
B. Infinite medium at 1 MeV: water, iron, lead, concrete; thin scoring shells at 1, 2, 4, 7 and
   10 mfp inside a sphere 3 mfp larger than the deepest shell (the medium beyond 13 mfp returns
   a negligible share). Exposure (air kerma, E mu_en/rho of dry air from Hubbell and Seltzer,
   NISTIR 5632) and AP dose build-up: total over exp(-mu r) / (4 pi r^2) times the kerma or
   dose coefficient at the source energy.

Build-up models of the module: none (B = 1), linear(1) (B = 1 + tau, the rule of thumb of the
README example), and BuildupModel.ans643 (the ANSI/ANS-6.4.3 tables) where the module has it.

Run: python validation/case2_buildup.py [--scale 0.2]   (about 12 minutes at scale 1)
"""

import math
import tempfile

import corvane_core as cc

import common
from common import corvane
from corvane.model import log_log

FINITE_CASES = [("water", 0.662e6), ("water", 1.25e6), ("iron", 1.0e6), ("lead", 1.0e6),
                ("concrete", 1.25e6)]
FINITE_DEPTHS_MFP = [1, 2, 4, 7, 10]
FINITE_BUDGET_S = {1: 3, 2: 4, 4: 8, 7: 14, 10: 24}
INFINITE_MATERIALS = ["water", "iron", "lead", "concrete"]
INFINITE_DEPTHS_MFP = [1, 2, 4, 7, 10]
INFINITE_BACKING_MFP = 3.0
INFINITE_BUDGET_S = 60
SHELL_FRACTION = 1e-3


def buildup_models(material):
    """(label, BuildupModel) pairs of the module's models to compare."""
    models = [("none", cc.BuildupModel.none()),
              ("linear(1)", cc.BuildupModel.linear(1.0))]
    ans643 = getattr(cc.BuildupModel, "ans643", None)
    if ans643 is not None:
        try:
            models.append(("ans643", ans643(material)))
        except (TypeError, ValueError) as exc:
            print(f"BuildupModel.ans643 not used: {exc}")
    return models


def finite(args):
    rows = []
    for index, (name, energy) in enumerate(FINITE_CASES):
        material = common.PHOTON_MATERIALS[name]()
        mfp = common.photon_mfp_cm(material, energy)
        for depth in FINITE_DEPTHS_MFP:
            seed = args.seed + 1000 + 100 * index + depth
            layers = [cc.Layer(depth * mfp, material)]
            source = cc.Source("photon", energy)
            run = corvane.simulate(layers, source, geometries=["AP"], particles=5000,
                                   batches=2000, threads=args.threads, seed=seed,
                                   time_budget_s=FINITE_BUDGET_S[depth] * args.scale,
                                   cross_sections=args.data, progress=False)
            t = run.total
            row = {"material": name, "energy_ev": energy, "depth_mfp": depth,
                   "thickness_cm": depth * mfp, "seed": seed,
                   "particles": run.particles * run.batches_done,
                   "transport_time_s": run.transport_time_s, "result": t.to_dict(),
                   "models": {}}
            for key in ("flux-photon", "dose-AP-photon"):
                row[key] = {"buildup": t.buildup[key],
                            "buildup_std_dev": t.mc_std_dev[key] / t.pk[key]}
            for label, model in buildup_models(material):
                dose = cc.calculate_dose(layers, source, "AP", model).dose
                mc, sd = t.mc["dose-AP-photon"], t.mc_std_dev["dose-AP-photon"]
                row["models"][label] = {"pk_over_mc": dose / mc, "std_dev": dose * sd / mc ** 2}
            rows.append(row)
            print(f"finite {name:9s} {energy / 1e6:5.3f} MeV {depth:3d} mfp: B(AP) "
                  f"{row['dose-AP-photon']['buildup']:.3f} ± "
                  f"{row['dose-AP-photon']['buildup_std_dev']:.3f}", flush=True)
    return rows


def infinite_model(openmc, material, energy, radii, outer):
    """Sphere of `material` to `outer` with thin scoring shells [r, r (1 + SHELL_FRACTION)]."""
    fill = openmc.Material()
    densities = corvane.model.atom_densities(material)
    for nuclide, density in densities.items():
        fill.add_nuclide(nuclide, density, "ao")
    fill.set_density("atom/b-cm", sum(densities.values()))
    cells, scoring, inner = [], [], None
    for r in radii:
        for edge in (r, r * (1.0 + SHELL_FRACTION)):
            surface = openmc.Sphere(r=edge)
            cell = openmc.Cell(fill=fill, region=-surface if inner is None else +inner & -surface)
            cells.append(cell)
            inner = surface
        scoring.append(cells[-1])
    boundary = openmc.Sphere(r=outer, boundary_type="vacuum")
    cells.append(openmc.Cell(fill=fill, region=+inner & -boundary))
    settings = openmc.Settings()
    settings.run_mode = "fixed source"
    settings.photon_transport = True
    settings.source = openmc.IndependentSource(
        space=openmc.stats.Point(), angle=openmc.stats.Isotropic(),
        energy=openmc.stats.Discrete([energy], [1.0]), particle="photon")
    cell_filter = openmc.CellFilter(scoring)
    photon = openmc.ParticleFilter(["photon"])
    kerma_e, kerma = common.air_kerma_function()
    e, h = openmc.data.dose_coefficients("photon", "AP")
    tallies = []
    for name, function in (("kerma", openmc.EnergyFunctionFilter(kerma_e, kerma,
                                                                 interpolation="log-log")),
                           ("dose-AP", openmc.EnergyFunctionFilter(e, h,
                                                                   interpolation="log-log"))):
        tally = openmc.Tally(name=name)
        tally.filters = [cell_filter, photon, function]
        tally.scores = ["flux"]
        tallies.append(tally)
    model = openmc.Model(geometry=openmc.Geometry(cells), materials=openmc.Materials([fill]),
                         settings=settings, tallies=openmc.Tallies(tallies))
    return model, sorted(densities), (kerma_e, kerma), (e, h)


def infinite(args):
    openmc = corvane.require_openmc()
    energy = 1.0e6
    rows = []
    for index, name in enumerate(INFINITE_MATERIALS):
        material = common.PHOTON_MATERIALS[name]()
        mfp = common.photon_mfp_cm(material, energy)
        radii = [d * mfp for d in INFINITE_DEPTHS_MFP]
        outer = (max(INFINITE_DEPTHS_MFP) + INFINITE_BACKING_MFP) * mfp
        model, nuclides, kerma, dose = infinite_model(openmc, material, energy, radii, outer)
        elements = sorted({openmc.data.ATOMIC_SYMBOL[openmc.data.zam(n)[0]] for n in nuclides})
        seed = args.seed + 5000 + index
        with tempfile.TemporaryDirectory() as workdir:
            run = corvane.execute_model(model, workdir,
                                        nuclides=nuclides, elements=elements,
                                        transports_neutrons=False, cross_sections=args.data,
                                        particles=2000, batches=2000, threads=args.threads,
                                        seed=seed, time_budget_s=INFINITE_BUDGET_S * args.scale)
        k0, h0 = log_log(*kerma, energy), log_log(*dose, energy)
        for i, (depth, r) in enumerate(zip(INFINITE_DEPTHS_MFP, radii)):
            norm = 4.0 * math.pi * r * r * r * SHELL_FRACTION
            tau = -math.log(cc.calculate_photon_transmission_fraction([cc.Layer(r, material)],
                                                                      energy))
            uncollided = math.exp(-tau) / (4.0 * math.pi * r * r)
            row = {"material": name, "energy_ev": energy, "depth_mfp": depth, "radius_cm": r,
                   "optical_thickness": tau, "seed": seed,
                   "particles": 2000 * run.batches_done,
                   "transport_time_s": corvane.transport_time(run.runtime)}
            for label, tally, coefficient in (("exposure", "kerma", k0), ("dose-AP", "dose-AP", h0)):
                mean, std = run.tallies[tally]
                pk = uncollided * coefficient
                row[label] = {"buildup": mean[i] / norm / pk, "buildup_std_dev": std[i] / norm / pk}
            layers = [cc.Layer(r, material)]
            pk_dose = cc.calculate_dose(layers, cc.Source("photon", energy), "AP").dose
            mc_dose = row["dose-AP"]["buildup"] * pk_dose
            row["models"] = {label: cc.calculate_dose(layers, cc.Source("photon", energy), "AP",
                                                      model).dose / mc_dose
                             for label, model in buildup_models(material)}
            rows.append(row)
            print(f"infinite {name:9s} {depth:3d} mfp: exposure B {row['exposure']['buildup']:.3f}"
                  f" ± {row['exposure']['buildup_std_dev']:.3f}, AP dose B "
                  f"{row['dose-AP']['buildup']:.3f}", flush=True)
    return rows


def main():
    args = common.arguments(__doc__.splitlines()[0])
    finite_rows = finite(args)
    infinite_rows = infinite(args)
    labels = [label for label, _ in buildup_models(common.water())]

    table_a = []
    for r in finite_rows:
        cells = [r["material"], f"{r['energy_ev'] / 1e6:g}", r["depth_mfp"],
                 common.pm(r["flux-photon"]["buildup"], r["flux-photon"]["buildup_std_dev"]),
                 common.pm(r["dose-AP-photon"]["buildup"], r["dose-AP-photon"]["buildup_std_dev"])]
        cells += [common.pm(r["models"][l]["pk_over_mc"], r["models"][l]["std_dev"])
                  for l in labels]
        table_a.append(cells + [f"{r['particles']:.1e}"])
    table_b = []
    for r in infinite_rows:
        cells = [r["material"], r["depth_mfp"], f"{r['radius_cm']:.2f}",
                 common.pm(r["exposure"]["buildup"], r["exposure"]["buildup_std_dev"]),
                 common.pm(r["dose-AP"]["buildup"], r["dose-AP"]["buildup_std_dev"])]
        cells += [f"{r['models'][l]:.3f}" for l in labels]
        table_b.append(cells + [f"{r['particles']:.1e}"])

    meta = common.metadata(args, title="Case 2: photon build-up",
                           seeds=sorted({r["seed"] for r in finite_rows + infinite_rows}),
                           finite_budgets_s=FINITE_BUDGET_S,
                           infinite_budget_s=INFINITE_BUDGET_S, scale=args.scale,
                           models=labels)
    markdown = [
        "## A. Finite spheres, void outside", "",
        "B = OpenMC total / module uncollided at the outer radius (flux, AP dose). "
        "Model columns: the module's AP dose with that build-up model over OpenMC's AP dose "
        "(1 = exact; below 1 = the model underestimates).", "",
        *common.md_table(["material", "E (MeV)", "mfp", "B flux", "B AP dose"]
                         + [f"{l} / MC" for l in labels] + ["histories"], table_a),
        "", "## B. Infinite medium, 1 MeV", "",
        "Exposure (air kerma) and AP dose build-up at depth r inside a sphere of radius "
        f"r_max + {INFINITE_BACKING_MFP:g} mfp; model columns as in A for the AP dose.", "",
        *common.md_table(["material", "mfp", "r (cm)", "B exposure", "B AP dose"]
                         + [f"{l} / MC" for l in labels] + ["histories"], table_b)]
    common.write_outputs("case2_buildup", meta,
                         {"finite": finite_rows, "infinite": infinite_rows}, markdown)


if __name__ == "__main__":
    main()
