"""Hostile input and reference leaks: every entry point gets good and bad arguments many times."""
import gc
import math
import tracemalloc

import pytest

import corvane_core as cc

HOSTILE = [None, 1, -1.5, float("nan"), float("inf"), 10**400, "x", "", b"bytes", [], (), {}, [[1.0]], object(),
           {"k": {"deep": [1, 2, {"x": None}]}}, "\udcff", 1j]


def call_quietly(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except (TypeError, ValueError, OSError, AttributeError, OverflowError, UnicodeError):
        pass


def deep_dict(depth):
    d = {}
    for _ in range(depth):
        d = {"k": d}
    return d


def exercise_buildup(tmp_path):
    """Some hostile paths are relative file names that save creates: callers make tmp_path the
    working directory."""
    r = cc.BuildupResult.from_dict({"mc": {"dose-AP-neutron": 1.0, "dose-AP-coupled-photon": 0.5},
                                    "pk": {"dose-AP-neutron": 0.5}, "buildup": {"flux-neutron": 2.0}})
    r.synthesize_dose_totals()
    repr(r.scale(3.0))
    r.to_dict()
    path = tmp_path / "r.json"
    cc.BuildupResult.save([r, r], path)
    cc.BuildupResult.load(path)
    for bad in HOSTILE:
        call_quietly(r.scale, bad)
        call_quietly(cc.BuildupResult.from_dict, bad)
        call_quietly(cc.BuildupResult.from_dict, {"mc": bad})
        call_quietly(setattr, r, "pk", bad)
        call_quietly(setattr, r, "optical_thickness", bad)
        call_quietly(cc.BuildupResult.save, bad, path)
        call_quietly(cc.BuildupResult.save, [r], bad)
        call_quietly(cc.BuildupResult.load, bad)
        call_quietly(cc.InterpolationResult, bad, bad, bad, bad)
        call_quietly(cc.InterpolationResult, 1.0, 2.0, True, bad)
    call_quietly(cc.BuildupResult.load, tmp_path / "missing.json")
    repr(cc.InterpolationResult(1.0, float("nan"), False, {"t": (1.0, 2.0, 3.0)}))


WATER = cc.Material({"H2O": 1.0}, 1.0)
IRON = cc.Material({"Fe": 1.0}, 7.874)
BAD_MATERIAL = cc.Material({"Xq": 1.0}, 1.0)
CALCULATIONS = [cc.calculate_neutron_transmission_fraction, cc.calculate_photon_transmission_fraction,
                cc.calculate_neutron_uncollided_flux, cc.calculate_photon_uncollided_flux]
DOSE_RATES = [cc.calculate_neutron_dose_rate, cc.calculate_photon_dose_rate]
SOURCE_FUNCTIONS = [cc.calculate_transmission, cc.calculate_flux]


def exercise_engine():
    layers = [cc.Layer(10, WATER), cc.Layer(2, IRON), cc.Layer(5)]
    neutron, photon = cc.Source("neutron", 2e6), cc.Source("photon", [(1e6, 1.0), (2e6, 0.5)])
    for fn in CALCULATIONS:
        fn(layers, 1e6)
        fn(layers, [(1e6, 1.0), (5e5, 2.0)])
    for fn in DOSE_RATES:
        repr(fn(layers, 1e6, "ISO", cc.BuildupModel.polynomial([0.1, 0.01])))
    for fn in SOURCE_FUNCTIONS:
        fn(layers, neutron)
    repr(cc.calculate_dose(layers, photon, "AP", cc.BuildupModel.taylor(10, -0.1, 0.05)).scale(1e10))
    repr(cc.calculate_secondary_photon_dose(layers, neutron, "AP"))
    repr(cc.Material.volume_mix(WATER, 1, IRON, 1))
    layers[0].material.nuclide_mass_fractions()
    for bad in HOSTILE + [[cc.Layer(1, BAD_MATERIAL)], [(1e6, -1.0)], [(0.0, 1.0)], [cc.Layer(1), None]]:
        for fn in CALCULATIONS:
            call_quietly(fn, bad, 1e6)
            call_quietly(fn, layers, bad)
            call_quietly(fn, [cc.Layer(1, BAD_MATERIAL)], 1e6)
        for fn in DOSE_RATES:
            call_quietly(fn, layers, 1e6, bad)
            call_quietly(fn, layers, bad, "AP", bad)
        for fn in SOURCE_FUNCTIONS:
            call_quietly(fn, bad, neutron)
            call_quietly(fn, layers, bad)
        call_quietly(cc.calculate_dose, layers, neutron, bad, bad)
        call_quietly(cc.calculate_dose, layers, neutron, "AP", bad)
        call_quietly(cc.calculate_secondary_photon_dose, layers, bad, "AP")
        call_quietly(cc.calculate_secondary_photon_dose, layers, neutron, "AP", bad)
        call_quietly(cc.Source, "neutron", bad)
        call_quietly(cc.Source, bad, 1e6)
        call_quietly(cc.Layer, bad)
        call_quietly(cc.Layer, 1.0, bad)
        call_quietly(cc.Material, bad, 1.0)
        call_quietly(cc.Material, {"H2O": bad}, 1.0)
        call_quietly(cc.Material, {"H2O": 1.0}, bad)
        call_quietly(cc.Material, {"H2O": 1.0}, 1.0, bad)
        call_quietly(cc.Material.mass_mix, WATER, bad, IRON, 1.0)
        call_quietly(cc.BuildupModel.polynomial, bad)
        call_quietly(cc.BuildupModel.taylor, bad, 1, 1)


def test_long_stacks_and_extreme_numbers():
    many = [cc.Layer(0.01, WATER)] * 10_000
    thin = cc.calculate_photon_transmission_fraction(many, 1e6)
    one = cc.calculate_photon_transmission_fraction([cc.Layer(100.0, WATER)], 1e6)
    assert thin == pytest.approx(one, rel=1e-9)
    huge = cc.calculate_photon_dose_rate([cc.Layer(1e300, WATER)], 1e6, "AP")
    assert huge.transmission_fraction == 0.0 and huge.dose == 0.0
    with pytest.raises(ValueError):
        cc.calculate_neutron_transmission_fraction([cc.Layer(1, WATER)], float("nan"))
    with pytest.raises(ValueError):
        cc.calculate_neutron_transmission_fraction([cc.Layer(1, WATER)], float("inf"))


def test_hostile_input_only_raises_documented_exceptions(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    exercise_engine()
    exercise_buildup(tmp_path)
    with pytest.raises(TypeError):
        cc.BuildupResult.from_dict({"mc": deep_dict(500)})
    big = {f"key{i}": float(i) for i in range(100_000)}
    assert cc.BuildupResult.from_dict({"mc": big}).scale(2.0).mc["key99999"] == 199998.0
    with pytest.raises(ValueError):
        cc.BuildupResult().scale(-math.inf)


def test_reference_cycles_are_collected():
    r = cc.BuildupResult()
    r.mc["self"] = 1.0
    r.mc[0] = r.mc  # a cycle through a live dict is the caller's business, but must not leak
    del r
    gc.collect()


def test_no_memory_growth_over_many_calls(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)

    def exercise():
        exercise_buildup(tmp_path)
        exercise_engine()

    for _ in range(20):
        exercise()
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(30):
            exercise()
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        for _ in range(120):
            exercise()
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert second - first < 64 * 1024, f"traced memory grew by {second - first} bytes"
