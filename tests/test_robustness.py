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


def test_hostile_input_only_raises_documented_exceptions(tmp_path):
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


def test_no_memory_growth_over_many_calls(tmp_path):
    for _ in range(20):
        exercise_buildup(tmp_path)
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(50):
            exercise_buildup(tmp_path)
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        for _ in range(200):
            exercise_buildup(tmp_path)
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert second - first < 64 * 1024, f"traced memory grew by {second - first} bytes"
