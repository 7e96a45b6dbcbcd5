"""Several threads calling every kind of entry point at once get exactly the single-threaded answers."""
import random
import sys
import threading

import corvane_core as cc

WATER = cc.Material({"H2O": 1.0}, 1.0)
CONCRETE = cc.Material({"H": 0.01, "O": 0.53, "Si": 0.34, "Ca": 0.044, "Al": 0.034, "Fe": 0.014, "Na": 0.016,
                        "K": 0.013}, 2.3)
LEAD = cc.Material({"Pb": 1.0}, 11.35)
LAYERS = [cc.Layer(20.0, WATER), cc.Layer(30.0, CONCRETE), cc.Layer(2.0, LEAD), cc.Layer(10.0)]
NEUTRON = cc.Source("neutron", 2e6)
PHOTONS = cc.Source("photon", [(6.6e5, 0.85), (1.17e6, 1.0), (1.33e6, 1.0)])


def fit_answer():
    points = [{"t": float(t)} for t in (1, 2, 4, 8, 12)]
    results = [cc.BuildupResult.from_dict({"buildup": {"dose-AP-neutron": 1.0 + 0.3 * t, "flux-neutron": 1.0 + 0.2 * t},
                                           "pk": {"dose-AP-neutron": 1.0}, "mc_std_dev": {"dose-AP-neutron": 0.01}})
               for t in (1, 2, 4, 8, 12)]
    fit = cc.BuildupFit(points, results)
    extrapolated = fit.interpolate("dose-AP-neutron", warn=False, t=20.0)
    return repr(fit), fit.interpolate("flux-neutron", t=5.0).value, extrapolated.value, extrapolated.extrapolated_axes


def fit_quality_answer():
    points = [{"t": float(t), "c": 1.0} for t in (1, 2, 4, 8, 12)]
    results = [cc.BuildupResult.from_dict({"buildup": {"flux-photon": 1.0 + 0.5 * t}, "pk": {"flux-photon": 1.0},
                                           "mc_std_dev": {"flux-photon": 0.02 * (1.0 + 0.5 * t)}})
               for t in (1, 2, 4, 8, 12)]
    fit = cc.BuildupFit.relative_weighted(points, results)
    return fit.fit_quality, fit.constant_axes, fit.interpolate(t=5.0, c=1.0).value


def spline_answer():
    points = [{"a": float(a), "b": float(b)} for a in range(4) for b in range(3)]
    results = [cc.BuildupResult.from_dict({"buildup": {"flux-photon": 1.0 + p["a"] * 0.4 + p["b"] * 0.1}})
               for p in points]
    return cc.BuildupFit(points, results).interpolate(a=1.5, b=0.5).value


def result_answer(path):
    r = cc.BuildupResult.from_dict({"mc": {"dose-AP-neutron": 2.0, "dose-AP-coupled-photon": 0.5},
                                    "pk": {"dose-AP-neutron": 1.0}, "mc_std_dev": {"dose-AP-neutron": 0.1}})
    r.synthesize_dose_totals()
    cc.BuildupResult.save([r, r.scale(1e3)], path)
    return [x.to_dict() for x in cc.BuildupResult.load(path)], repr(r.scale(7.0))


def plan_answer():
    plan = cc.build_weight_windows_maybe(LAYERS, NEUTRON, cc.Quantity.dose("AP"), "neutron")
    return plan.r_grid, plan.energy_bounds, plan.lower_bounds, repr(plan)


def extended_answer():
    shields = [cc.Shield.slab(WATER, 5.0, 15.0), cc.Shield.sphere(LEAD, (30.0, 0.0, 0.0), 3.0, 1.0)]
    source = cc.ExtendedSource.line((0.0, -5.0, 0.0), (0.0, 5.0, 0.0), cc.decay_photon_lines({"Co60": 1e9}))
    doses = cc.calculate_extended_dose(shields, source, [(20.0, 0.0, 0.0), (40.0, 1.0, 0.0)], "AP",
                                       cc.BuildupModel.ans643(), 6)
    return [(d.dose_rate("uSv/h"), d.line_dose_rates(), repr(d)) for d in doses]


def buildup_model_answer():
    gp = cc.BuildupModel.ans643("concrete")
    return (gp.evaluate(3.0, 1e6), cc.BuildupModel.geometric_progression(1.9, 1.3, -0.07, 14.0, 0.04).evaluate(2.0),
            cc.calculate_dose(LAYERS[:3], PHOTONS, "AP", cc.BuildupModel.ans643(None, "broder")).dose)


CALLS = {
    "transmission": lambda path: cc.calculate_neutron_transmission_fraction(LAYERS, 2e6),
    "photon flux": lambda path: repr(cc.calculate_photon_uncollided_flux(LAYERS, [(1e6, 1.0), (2e6, 0.5)],
                                                                         cc.BuildupModel.linear(0.5))),
    "dose": lambda path: cc.calculate_dose(LAYERS, PHOTONS, "ISO", cc.BuildupModel.taylor(10.0, -0.1, 0.05)).dose,
    "dose with a result": lambda path: cc.calculate_dose(
        LAYERS, NEUTRON, "AP", cc.BuildupResult.from_dict({"buildup": {"dose-AP-neutron": 3.0}})).dose,
    "secondary photons": lambda path: repr(cc.calculate_secondary_photon_dose(LAYERS, NEUTRON, "AP")),
    "materials": lambda path: (cc.Material.mass_mix(WATER, 0.3, LEAD, 0.7).nuclide_mass_fractions(),
                               repr(cc.Material.volume_mix(CONCRETE, 1.0, WATER, 1.0))),
    "new material": lambda path: cc.Material({"CaCO3": 0.5, "B4C": 0.5}, 3.0, "atom").nuclide_mass_fractions(),
    "grid": lambda path: cc.build_radial_grid(LAYERS, NEUTRON, cc.Quantity.flux(), 0.5, 0.1),
    "importance": lambda path: cc.importance_at(LAYERS, NEUTRON, cc.Quantity.secondary_photon_dose("AP"), 40.0),
    "plan": lambda path: plan_answer(),
    "diagnostics": lambda path: repr(cc.grid_diagnostics([0.0, 5.0, 20.0, 50.0, 62.0], LAYERS)),
    "energy bounds": lambda path: cc.auto_energy_bounds(PHOTONS, "photon"),
    "fit": lambda path: fit_answer(),
    "spline fit": lambda path: spline_answer(),
    "results and files": result_answer,
    "build-up models": lambda path: buildup_model_answer(),
    "coupled dose": lambda path: repr(cc.calculate_coupled_dose(LAYERS, NEUTRON, "AP")),
    "scan": lambda path: cc.scan_dose(LAYERS, PHOTONS, "AP", [1.0, 5.0, 10.0], "thickness", 1),
    "extended source": lambda path: extended_answer(),
    "decay lines": lambda path: cc.decay_photon_lines({"Cs137": 3.7e10, "Ir192": 1e9}, progeny=True),
    "fit quality": lambda path: fit_quality_answer(),
    "plan with build-up": lambda path: cc.build_weight_windows_maybe(LAYERS[:3], PHOTONS, cc.Quantity.dose("AP"),
                                                                   "photon", model="buildup").lower_bounds,
    "errors": lambda path: [type(e).__name__ + str(e) for e in _errors()],
}


def _errors():
    errors = []
    for bad in (lambda: cc.Layer(-1.0), lambda: cc.calculate_dose(LAYERS, NEUTRON, "XX"),
                lambda: cc.Material({"Xq": 1.0}, 1.0).nuclide_mass_fractions(),
                lambda: cc.BuildupResult.load("/nonexistent/r.json")):
        try:
            bad()
        except (ValueError, OSError) as e:
            errors.append(e)
    return errors


def test_threads_get_the_single_threaded_answers(tmp_path):
    expected = {name: call(tmp_path / f"single-{i}.json") for i, (name, call) in enumerate(CALLS.items())}
    mismatches, failures = [], []
    n_threads, rounds = 6, 4

    def worker(k):
        order = list(CALLS.items()) * rounds
        random.Random(k).shuffle(order)
        try:
            for i, (name, call) in enumerate(order):
                if call(tmp_path / f"thread-{k}-{i}.json") != expected[name]:
                    mismatches.append((k, name))
        except Exception as e:  # reported below: an exception in a thread would be lost otherwise
            failures.append((k, repr(e)))

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # hand the interpreter lock over as often as possible
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(n_threads)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert failures == [] and mismatches == []
