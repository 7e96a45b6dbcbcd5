"""calculate_secondary_photon_dose and SecondaryGammaResult through the Python API."""
import math

import pytest

import corvane_core as cc
from corvane_core import BuildupModel, BuildupResult, Layer, Material, Source
from conftest import ORDINARY_CONCRETE as CONCRETE, STEEL

NEUTRON = Source("neutron", 2e6)


def shield():
    return [Layer(50, CONCRETE), Layer(10, STEEL)]


def test_neutron_part_equals_plain_dose_without_buildup():
    r = cc.calculate_secondary_photon_dose(shield(), NEUTRON, "AP")
    plain = cc.calculate_dose(shield(), NEUTRON, "AP")
    assert r.neutron_dose == plain.dose
    assert r.total_dose == r.neutron_dose + r.secondary_photon_dose
    assert r.total_distance_cm == 60.0 and r.source_strength == 1.0


def test_void_only_stack_has_no_gamma():
    r = cc.calculate_secondary_photon_dose([Layer(10), Layer(5)], NEUTRON, "ISO")
    assert r.secondary_photon_dose == 0.0 and r.total_dose == r.neutron_dose


def test_neutron_buildup_enters_the_neutron_dose():
    bare = cc.calculate_secondary_photon_dose(shield(), NEUTRON, "AP")
    doubled = cc.calculate_secondary_photon_dose(shield(), NEUTRON, "AP", BuildupModel.constant(2.0))
    assert doubled.neutron_dose == pytest.approx(2 * bare.neutron_dose)
    assert doubled.secondary_photon_dose == pytest.approx(2 * bare.secondary_photon_dose)
    from_result = BuildupResult.from_dict({"buildup": {"dose-AP-neutron": 2.0}})
    assert cc.calculate_secondary_photon_dose(shield(), NEUTRON, "AP", from_result).total_dose == doubled.total_dose


def test_scale_repr_and_no_constructor():
    r = cc.calculate_secondary_photon_dose(shield(), NEUTRON, "AP")
    s = r.scale(2.0).scale(5.0)
    assert s.total_dose == pytest.approx(5 * r.total_dose) and s.total_distance_cm == r.total_distance_cm
    assert repr(r).startswith("SecondaryGammaResult(neutron=") and repr(r).endswith(", source_strength=1.000e0)")
    for bad in (0.0, -1.0, math.nan):
        with pytest.raises(ValueError, match="^invalid source strength: "):
            r.scale(bad)


@pytest.mark.parametrize(
    "source, geometry, buildup, exc, message",
    [
        (Source("photon", [(1e6, 1.0)]), "ap", object(), ValueError,
         'invalid geometry ap: must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'),
        (Source("photon", [(1e6, 1.0)]), "AP", object(), ValueError,
         "calculate_secondary_photon_dose requires a neutron source"),
        (Source("neutron", [(1e6, 1.0)]), "AP", object(), ValueError,
         "calculate_secondary_photon_dose requires a monoenergetic source"),
        (NEUTRON, "AP", object(), TypeError, "buildup must be BuildupModel, BuildupResult, or InterpolationResult"),
        (NEUTRON, "PA", BuildupResult(), ValueError, "BuildupResult doesn't contain 'dose-PA-neutron'. Available: []"),
        (Source("neutron", 0.0), "AP", None, ValueError, "invalid energy: 0 eV (must be > 0)"),
        (Source("neutron", 1e9), "AP", None, ValueError, "energy 1000000000 eV is outside data range"),
    ],
)
def test_checks_in_order(source, geometry, buildup, exc, message):
    with pytest.raises(exc) as e:
        cc.calculate_secondary_photon_dose(shield(), source, geometry, buildup)
    assert str(e.value).startswith(message)


def test_unknown_key_in_a_layer_fails():
    with pytest.raises(ValueError, match="^unknown element: Xq$"):
        cc.calculate_secondary_photon_dose([Layer(1, Material({"Xq": 1.0}, 1.0))], NEUTRON, "AP")
