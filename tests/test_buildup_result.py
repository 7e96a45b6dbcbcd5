"""BuildupResult: live dicts, the float check, scaling, dict form, dose totals and JSON files."""
import json
import math
import os

import pytest

from corvane_core import BuildupResult

FLOAT_CHECK = "BuildupResult.{} value at key {} must be float, got {}"
MISSING_ALL = (
    "BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', 'buildup' - "
    "looks like a malformed or wrong-shape payload."
)


def coupled_result():
    r = BuildupResult()
    r.mc = {"dose-AP-neutron": 3.0, "dose-AP-coupled-photon": 1.0}
    r.mc_std_dev = {"dose-AP-neutron": 0.3, "dose-AP-coupled-photon": 0.4}
    r.pk = {"dose-AP-neutron": 2.0}
    r.buildup = {"dose-AP-neutron": 1.5}
    return r


def test_empty_result_repr_and_defaults():
    r = BuildupResult()
    assert repr(r) == (
        "BuildupResult(mc={}, mc_std_dev={}, pk={}, buildup={}, optical_thickness=0, source_strength=1)"
    )
    assert (r.optical_thickness, r.source_strength) == (0.0, 1.0)


def test_dicts_are_live_and_held_by_reference():
    r = BuildupResult()
    r.mc["flux-neutron"] = 2.0
    assert r.mc == {"flux-neutron": 2.0}
    d = {"x": 1}
    r.pk = d
    assert r.pk is d
    d["y"] = 2.0
    assert r.pk["y"] == 2.0


@pytest.mark.parametrize("field", ["mc", "mc_std_dev", "pk", "buildup"])
def test_setter_float_check_keeps_old_dict(field):
    r = BuildupResult()
    old = getattr(r, field)
    with pytest.raises(TypeError) as e:
        setattr(r, field, {"ok": 1.0, "flux-neutron": "x"})
    assert str(e.value) == FLOAT_CHECK.format(field, "'flux-neutron'", "str")
    assert getattr(r, field) is old
    with pytest.raises(TypeError, match="^argument 'value': 'list' object cannot be converted to 'PyDict'$"):
        setattr(r, field, [])
    setattr(r, field, {"a": 1, "b": True})  # ints and bools convert
    assert getattr(r, field) == {"a": 1, "b": True}


@pytest.mark.parametrize("attr", ["mc", "mc_std_dev", "pk", "buildup", "optical_thickness", "source_strength"])
def test_deleting_any_attribute_is_refused(attr):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(BuildupResult(), attr)


def test_source_strength_is_read_only():
    with pytest.raises(AttributeError):
        BuildupResult().source_strength = 2.0


def test_scale_replaces_strength_and_leaves_receiver():
    r = coupled_result()
    s = r.scale(1e10)
    assert r.source_strength == 1.0 and r.mc["dose-AP-neutron"] == 3.0
    assert s.mc["dose-AP-neutron"] == pytest.approx(3e10)
    assert s.buildup == r.buildup and s.buildup is not r.buildup
    twice = s.scale(2e10)
    once = r.scale(2e10)
    for field in ("mc", "mc_std_dev", "pk"):
        assert getattr(twice, field) == pytest.approx(getattr(once, field))
    assert twice.source_strength == 2e10


def test_scale_from_strength_four_halves_values():
    r = BuildupResult.from_dict({"mc": {"a": 8.0}, "pk": {"a": 2}, "buildup": {"a": 4.0}, "source_strength": 4.0})
    s = r.scale(2.0)
    assert (s.mc["a"], s.pk["a"], s.buildup["a"]) == (4.0, 1.0, 4.0)


@pytest.mark.parametrize("strength, shown", [(0, "0"), (-1, "-1"), (float("nan"), "NaN")])
def test_scale_rejects_non_positive(strength, shown):
    with pytest.raises(ValueError) as e:
        BuildupResult().scale(strength)
    assert str(e.value) == f"invalid source strength: {shown} (must be > 0)"


def test_to_dict_shape_and_identity():
    r = coupled_result()
    d = r.to_dict()
    assert list(d) == ["mc", "mc_std_dev", "pk", "buildup", "optical_thickness", "source_strength"]
    assert d["mc"] is r.mc
    assert d["optical_thickness"] == 0.0 and d["source_strength"] == 1.0


def test_from_dict_defaults_and_errors():
    r = BuildupResult.from_dict({"buildup": {"flux-neutron": 2.0}, "other": 1})
    assert (r.mc, r.mc_std_dev, r.pk) == ({}, {}, {})
    assert (r.optical_thickness, r.source_strength) == (0.0, 1.0)
    for bad in ({}, {"optical_thickness": 1.0}):
        with pytest.raises(ValueError) as e:
            BuildupResult.from_dict(bad)
        assert str(e.value) == MISSING_ALL
    with pytest.raises(TypeError) as e:
        BuildupResult.from_dict({"mc": {"a": "x"}})
    assert str(e.value) == FLOAT_CHECK.format("mc", "'a'", "str")
    assert BuildupResult.from_dict({"mc": {"a": 3}}).mc["a"] == 3  # stays an int
    with pytest.raises(TypeError, match="cannot be converted to 'PyDict'"):
        BuildupResult.from_dict({"mc": [1.0]})
    with pytest.raises(TypeError, match="^argument 'd': "):
        BuildupResult.from_dict([])
    with pytest.raises(TypeError):
        BuildupResult.from_dict({"mc": {}, "source_strength": "strong"})


def test_synthesize_dose_totals():
    r = coupled_result()
    r.synthesize_dose_totals()
    assert r.mc["dose-AP-total"] == 4.0
    assert r.mc_std_dev["dose-AP-total"] == pytest.approx(0.5)
    assert r.pk["dose-AP-total"] == 2.0 and r.pk["dose-AP-coupled-photon"] == 2.0
    assert r.buildup["dose-AP-total"] == 2.0
    assert r.buildup["dose-AP-coupled-photon"] == 0.5
    # the fits rely on the total being the sum of its parts
    assert r.buildup["dose-AP-total"] == r.buildup["dose-AP-neutron"] + r.buildup["dose-AP-coupled-photon"]
    before = {f: dict(getattr(r, f)) for f in ("mc", "mc_std_dev", "pk", "buildup")}
    r.synthesize_dose_totals()
    assert {f: dict(getattr(r, f)) for f in ("mc", "mc_std_dev", "pk", "buildup")} == before


def test_synthesize_dose_totals_partial_inputs():
    only_neutron = BuildupResult.from_dict({"mc": {"dose-AP-neutron": 1.0}})
    only_neutron.synthesize_dose_totals()
    assert only_neutron.mc == {"dose-AP-neutron": 1.0}
    no_pk = BuildupResult.from_dict({"mc": {"dose-ISO-neutron": 1.0, "dose-ISO-coupled-photon": 2.0}})
    no_pk.synthesize_dose_totals()
    assert no_pk.mc["dose-ISO-total"] == 3.0 and no_pk.mc_std_dev["dose-ISO-total"] == 0.0
    assert no_pk.pk == {} and no_pk.buildup == {}
    zero_pk = BuildupResult.from_dict({"mc": {"dose-PA-neutron": 1.0, "dose-PA-coupled-photon": 2.0},
                                       "pk": {"dose-PA-neutron": 0.0}})
    zero_pk.synthesize_dose_totals()
    assert zero_pk.pk == {"dose-PA-neutron": 0.0, "dose-PA-total": 0.0} and zero_pk.buildup == {}


def test_synthesize_dose_totals_stops_at_bad_value_keeping_earlier_geometries():
    r = BuildupResult.from_dict({"mc": {"dose-AP-neutron": 1.0, "dose-AP-coupled-photon": 1.0}})
    r.mc["dose-PA-neutron"] = "bad"
    r.mc["dose-PA-coupled-photon"] = 1.0
    with pytest.raises(TypeError):
        r.synthesize_dose_totals()
    assert r.mc["dose-AP-total"] == 2.0


def test_save_load_round_trip(tmp_path):
    path = tmp_path / "results.json"
    a = coupled_result()
    b = BuildupResult.from_dict({"buildup": {"flux-photon": 1.25}, "optical_thickness": 3.5,
                                 "source_strength": 2.0})
    BuildupResult.save([a, b], path)
    text = path.read_text(encoding="utf-8")
    assert text == json.dumps([a.to_dict(), b.to_dict()], indent=2)
    loaded = BuildupResult.load(str(path))
    assert [x.to_dict() for x in loaded] == [a.to_dict(), b.to_dict()]
    assert list(loaded[0].mc) == list(a.mc)


def test_save_empty_list(tmp_path):
    path = tmp_path / "empty.json"
    BuildupResult.save((), path)
    assert path.read_bytes() == b"[]"
    assert BuildupResult.load(path) == []


def test_failed_save_leaves_existing_file(tmp_path):
    path = tmp_path / "keep.json"
    path.write_text("precious")
    r = BuildupResult()
    r.mc["x"] = 1.0
    r.mc["y"] = object()  # put into the live dict after the check: not serialisable
    with pytest.raises(TypeError):
        BuildupResult.save([r], path)
    assert path.read_text() == "precious"


def test_file_errors(tmp_path):
    with pytest.raises(OSError) as e:
        BuildupResult.load(tmp_path / "missing.json")
    assert str(e.value).endswith(f"(os error {2})")
    assert str(e.value).startswith(os.strerror(2))
    with pytest.raises(OSError, match=r"\(os error 21\)$"):
        BuildupResult.save([], tmp_path)  # a directory
    bad = tmp_path / "bad.json"
    bad.write_bytes(b"[\xff]")
    with pytest.raises(OSError) as e:
        BuildupResult.load(bad)
    assert str(e.value) == "stream did not contain valid UTF-8"
    bad.write_text("[{")
    with pytest.raises(json.JSONDecodeError):
        BuildupResult.load(bad)
    bad.write_text('[{"mc": [1]}]')
    with pytest.raises(TypeError):
        BuildupResult.load(bad)
    bad.write_text('{"mc": {}}')
    with pytest.raises(TypeError, match="cannot be converted to 'PyList'"):
        BuildupResult.load(bad)
    bad.write_text('[{"mc": {}}, 3]')
    with pytest.raises(TypeError, match="cannot be converted to 'PyDict'"):
        BuildupResult.load(bad)
    bad.write_text('[{"mc": {}}, {"other": 1}]')
    with pytest.raises(ValueError, match="dict missing all of"):
        BuildupResult.load(bad)


def test_save_argument_errors(tmp_path):
    with pytest.raises(TypeError, match="^argument 'results': Can't extract `str` to `Vec`$"):
        BuildupResult.save("abc", tmp_path / "x.json")
    with pytest.raises(TypeError, match="^argument 'results': 'int' object cannot be converted to 'BuildupResult'$"):
        BuildupResult.save([BuildupResult(), 1], tmp_path / "x.json")
    with pytest.raises(TypeError, match="^argument 'path': "):
        BuildupResult.save([], 12)


def test_non_finite_values_survive_the_file(tmp_path):
    r = BuildupResult.from_dict({"mc": {"a": float("inf"), "b": float("nan")}})
    BuildupResult.save([r], tmp_path / "x.json")
    back = BuildupResult.load(tmp_path / "x.json")[0]
    assert back.mc["a"] == math.inf and math.isnan(back.mc["b"])
