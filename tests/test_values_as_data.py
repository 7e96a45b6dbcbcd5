"""Every class pickles, copies and compares by value; results turn into dicts and rows.

A design study sends its inputs to other processes and gets its results back by pickle: a value
read back must be the same value bit for bit, and work in a calculation exactly as the original."""
import concurrent.futures
import copy
import math
import multiprocessing
import pickle

import pytest

import corvane_core as cc
from conftest import IRON, WATER

SOURCE = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 40), 20, [(6.617e5, 0.85), (1.25e6, 1.0)], material=WATER)


def fit():
    points = [{"t": float(t), "c": 1.0} for t in (1, 2, 4, 8, 12)]
    results = [cc.BuildupResult.from_dict({"buildup": {"flux-photon": 1.0 + 0.5 * t, "dose-AP-photon": 1.0 + 0.4 * t},
                                           "pk": {"flux-photon": 1.0}, "mc_std_dev": {"flux-photon": 0.01}})
               for t in (1, 2, 4, 8, 12)]
    return cc.BuildupFit(points, results)


# One instance (or several) of every class of the module.
VALUES = {
    "Material": [WATER, cc.Material({"H": 2, "O": 1}, 1.0, "atom"), cc.Material.named("ss304")],
    "Layer": [cc.Layer(2.5, WATER), cc.Layer(10.0)],
    "CalcResult": [cc.calculate_dose([cc.Layer(5.0, WATER)], cc.Source("photon", 1e6), "AP"),
                   cc.calculate_flux([cc.Layer(5.0, IRON)], cc.Source("neutron", 2e6)).scale(1e6)],
    "BuildupModel": [cc.BuildupModel.none(), cc.BuildupModel.polynomial([0.5, 0.01]),
                     cc.BuildupModel.geometric_progression(1.8, 1.3, -0.05, 14.0, 0.02),
                     cc.BuildupModel.ans643("iron"), cc.BuildupModel.ans643(WATER),
                     cc.BuildupModel.ans643(rule="broder")],
    "SecondaryGammaResult": [cc.calculate_secondary_photon_dose([cc.Layer(5.0, WATER)], cc.Source("neutron", 2e6),
                                                                "AP")],
    "Source": [cc.Source("photon", [(1e6, 1.0), (2e6, 0.5)]), cc.Source("neutron", 2e6)],
    "BuildupResult": [cc.BuildupResult.from_dict({"mc": {"flux-photon": 2.0}, "pk": {"flux-photon": 1.0},
                                                  "optical_thickness": 3.0, "source_strength": 5.0})],
    "InterpolationResult": [cc.InterpolationResult(1.5, float("nan")),
                            cc.InterpolationResult(2.0, 0.1, True, {"t": (20.0, 1.0, 12.0)})],
    "BuildupFit": [fit()],
    "Quantity": [cc.Quantity.flux(), cc.Quantity.dose("AP"), cc.Quantity.secondary_photon_dose("ISO")],
    "WeightWindowPlan": [cc.build_weight_windows_maybe([cc.Layer(60.0, WATER)], cc.Source("neutron", 2e6),
                                                       cc.Quantity.dose("AP"), "neutron")],
    "GridDiagnostics": [cc.grid_diagnostics([0.0, 1.0, 3.0], [cc.Layer(3.0, WATER)])],
    "CoupledDoseResult": [cc.calculate_coupled_dose([cc.Layer(20.0, WATER)], cc.Source("neutron", 2e6), "AP")],
    "Shield": [cc.Shield.slab(IRON, 10, 12), cc.Shield.box(None, (0, 0, 0), (1, 2, 3)),
               cc.Shield.sphere(WATER, (1, 1, 1), 5, 2), cc.Shield.cylinder(IRON, (0, 0, 0), (3, 1, 7), 2, 1)],
    "ExtendedSource": [SOURCE, cc.ExtendedSource.disk((0, 0, 0), (0, 0, 2), 5, 1e6, density=3.0)],
    "DetectorDose": cc.calculate_extended_dose([cc.Shield.slab(IRON, 30, 32)], SOURCE, [(40, 0, 20)], tolerance=0.05),
}
ALL = [(name, k, v) for name, values in VALUES.items() for k, v in enumerate(values)]
IDS = [f"{name}-{k}" for name, k, _ in ALL]


def test_every_class_of_the_module_is_covered():
    classes = {n for n, v in vars(cc).items()
               if isinstance(v, type) and not issubclass(v, BaseException) and not n.startswith("_")}
    assert classes == set(VALUES)


def test_a_scan_curve_pickles_with_its_attributes():
    curve = cc.scan_dose([cc.Layer(1.0, IRON)], cc.Source("photon", 1e6), "AP", [1.0, 90.0, 100.0],
                         buildup=cc.BuildupModel.ans643())
    back = pickle.loads(pickle.dumps(curve))
    assert back == curve and repr(back) == repr(curve)
    assert back.points_beyond_buildup_range == curve.points_beyond_buildup_range == 2


def same(a, b):
    """Values equal with NaN equal to NaN, recursively (what a faithful copy gives)."""
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


@pytest.mark.parametrize("name, k, value", ALL, ids=IDS)
def test_a_pickled_or_copied_value_is_the_same_value(name, k, value):
    for back in (pickle.loads(pickle.dumps(value)), copy.copy(value), copy.deepcopy(value)):
        assert type(back) is type(value)
        assert back == value and not (back != value)
        assert repr(back) == repr(value)
        assert same(back.to_dict(), value.to_dict())
        if type(value).__hash__ is not None:
            assert hash(back) == hash(value)


def test_values_differ_when_any_field_differs_and_never_equal_another_type():
    assert cc.Layer(2.0, WATER) == cc.Layer(2.0, cc.Material({"H2O": 1.0}, 1.0))
    assert cc.Layer(2.0, WATER) != cc.Layer(2.0 + 1e-15, WATER)
    assert cc.Layer(2.0, WATER) != cc.Layer(2.0, IRON) and cc.Layer(2.0) != cc.Layer(2.0, WATER)
    assert cc.Source("photon", 1e6) != cc.Source("neutron", 1e6)
    assert cc.Shield.slab(IRON, 1, 2) != cc.Shield.box(IRON, (1, -1e300, -1e300), (2, 1e300, 1e300))
    assert cc.BuildupModel.ans643() != cc.BuildupModel.ans643(rule="broder")
    assert cc.Quantity.dose("AP") != cc.Quantity.dose("PA")
    assert WATER != 1.0 and WATER != cc.Layer(1.0, WATER)
    r = VALUES["CalcResult"][0]
    assert r.scale(2.0) != r and r.scale(2.0) == r.scale(2.0)


def test_inputs_hash_by_value_and_changeable_results_do_not_hash():
    table = {cc.Material({"H2O": 1.0}, 1.0): "water", cc.Shield.slab(IRON, 1, 2): "wall"}
    assert table[cc.Material({"H2O": 1.0}, 1.0)] == "water" and table[cc.Shield.slab(IRON, 1, 2)] == "wall"
    assert len({cc.Layer(2.0, WATER), cc.Layer(2.0, WATER), cc.Layer(3.0, WATER)}) == 2
    for changeable in (VALUES["BuildupResult"][0], VALUES["InterpolationResult"][0]):
        with pytest.raises(TypeError, match="unhashable"):
            hash(changeable)
    # A BuildupResult's dicts are live: equality follows them.
    a, b = (cc.BuildupResult.from_dict({"mc": {"q": 1.0}}) for _ in range(2))
    assert a == b
    a.mc["q"] = 2.0
    assert a != b


def test_inputs_read_back_calculate_the_same_bits():
    shields = [cc.Shield.slab(IRON, 30, 32), cc.Shield.sphere(WATER, (50, 0, 20), 5)]
    model = cc.BuildupModel.ans643(rule="broder")
    air = cc.Material.named("air")
    args = (shields, SOURCE, [(60, 0, 20), (45, 10, 5)], "AP", model, 6, air)
    expected = [d.dose for d in cc.calculate_extended_dose(*args)]
    assert [d.dose for d in cc.calculate_extended_dose(*pickle.loads(pickle.dumps(args)))] == expected
    layers, source = [cc.Layer(10.0, IRON), cc.Layer(30.0, WATER)], cc.Source("photon", [(1e6, 1.0), (3e6, 0.2)])
    fit_back = pickle.loads(pickle.dumps(VALUES["BuildupFit"][0]))
    assert fit_back.interpolate("flux-photon", t=5.0, c=1.0).value == \
        VALUES["BuildupFit"][0].interpolate("flux-photon", t=5.0, c=1.0).value
    assert cc.calculate_dose(*pickle.loads(pickle.dumps((layers, source))), "AP").dose == \
        cc.calculate_dose(layers, source, "AP").dose


@pytest.mark.parametrize("cls, state, error", [
    (cc.Layer, (None,), TypeError),
    (cc.Layer, ("2", 1.0), TypeError),
    (cc.Source, (1e6, 7), ValueError),
    (cc.Material, ([("H2O", 1.0)], "volume", 1.0), ValueError),
    (cc.Shield, (0, None, (0.0, 0.0), (1.0, 1.0, 1.0), (0.0, 0.0, 0.0), (0.0, 0.0, 0.0), 0.0, 0.0, 0.0), TypeError),
    # Well-formed, but no shape: a sphere of radius -1, a source without lines, a void thickness.
    (cc.Shield, (2, None, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0), (0.0, 0.0, 0.0), (0.0, 0.0, 0.0), 0.0, -1.0, 0.0),
     ValueError),
    (cc.ExtendedSource, (0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0), (0.0, 0.0, 0.0), 0.0, [], 1.0, None), ValueError),
    (cc.Layer, (None, -2.0), ValueError),
])
def test_a_state_that_is_not_one_is_refused(cls, state, error):
    with pytest.raises(error, match="invalid state|invalid layer thickness"):
        cls._from_state(state)


def dose_behind(thickness_cm):
    """A design-study function: picklable inputs in, picklable results out."""
    shields = [cc.Shield.slab(IRON, 30, 30 + thickness_cm)]
    return cc.calculate_extended_dose(shields, SOURCE, [(80, 0, 20)], order=4)[0]


def test_a_design_study_spreads_over_processes():
    thicknesses = [1.0, 2.0, 4.0]
    serial = [dose_behind(t) for t in thicknesses]
    # spawn: nothing is inherited, every input and result crosses by pickle.
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        parallel = list(pool.map(dose_behind, thicknesses))
    assert parallel == serial
    assert [r.dose for r in parallel] == [r.dose for r in serial]
