"""scan_dose: every point equals the calculate_dose call it stands for, the accepted value forms,
and the errors."""
import array
import math

import numpy as np
import pytest

import corvane_core as cc
from corvane_core import BuildupModel, BuildupResult, Layer, Material, Source
from conftest import IRON, WATER

CONCRETE = Material({"H": 0.01, "O": 0.53, "Si": 0.34, "Ca": 0.05, "Al": 0.035, "Fe": 0.035}, 2.3)
SHIELD = [Layer(10, WATER), Layer(2, None), Layer(30, CONCRETE), Layer(5, IRON)]
SPECTRUM = Source("neutron", [(1e5, 1.0), (1e6, 3.0), (1.4e7, 0.5)])


def stack_for(vary, layer, value):
    """The shield and source energy that point `value` of a scan stands for."""
    if vary == "thickness":
        stack = list(SHIELD)
        stack[layer] = Layer(value, stack[layer].material if stack[layer].has_material else None)
        return stack
    if vary == "distance":
        return SHIELD + [Layer(value - sum(layer.thickness for layer in SHIELD))]
    return SHIELD


CASES = [
    # (label, source, geometry, vary, layer, values, buildup)
    ("outer thickness, photon, Taylor", Source("photon", 1.25e6), "AP", "thickness", -1,
     np.linspace(0.25, 40.0, 17), BuildupModel.taylor(10.0, -0.1, 0.05)),
    ("inner thickness, spectrum, result", SPECTRUM, "ISO", "thickness", 0, [0.5, 3, 10.0, 77.7],
     BuildupResult.from_dict({"buildup": {"dose-ISO-neutron": 1.7}})),
    ("void layer thickness", Source("neutron", 2e6), "ROT", "thickness", 1, (0.1, 1.0, 100.0), None),
    ("distance, photon, polynomial", Source("photon", 6.62e5), "PA", "distance", -1,
     array.array("d", [47.5, 50.0, 100.0, 1e4]), BuildupModel.polynomial([0.3, 0.01])),
    ("distance, spectrum", SPECTRUM, "LLAT", "distance", -1, [48.0, 60.0], BuildupModel.linear(0.2)),
    ("energy, neutron", Source("neutron", 1.0), "AP", "energy", -1, [1e-3, 0.0253, 1e3, 2e6, 1.4e7], None),
    ("energy, photon", Source("photon", 1e6), "RLAT", "energy", -1, np.geomspace(2e4, 1e7, 9),
     BuildupModel.constant(2.0)),
    # The GP build-up reads the layers at every point (it once gave NaN everywhere).
    ("outer thickness, photon, ans643", Source("photon", 1.25e6), "AP", "thickness", -1,
     [0.5, 5.0, 40.0, 90.0], BuildupModel.ans643()),
    ("inner thickness, photon spectrum, ans643 broder", Source("photon", [(6.62e5, 1.0), (1.25e6, 3.0)]), "ISO",
     "thickness", 0, [0.5, 3.0, 77.7], BuildupModel.ans643(rule="broder")),
    ("distance, photon, ans643 largest", Source("photon", 6.62e5), "PA", "distance", -1, [47.5, 100.0, 1e4],
     BuildupModel.ans643(rule="largest")),
    ("energy, photon, ans643 water", Source("photon", 1e6), "AP", "energy", -1, np.geomspace(2e4, 1e7, 5),
     BuildupModel.ans643("water")),
]


@pytest.mark.parametrize("label, source, geometry, vary, layer, values, buildup", CASES, ids=[c[0] for c in CASES])
def test_each_point_equals_the_single_call(label, source, geometry, vary, layer, values, buildup):
    flux, dose = cc.scan_dose(SHIELD, source, geometry, values, vary=vary, layer=layer, buildup=buildup)
    assert isinstance(flux, array.array) and flux.typecode == "d" and len(flux) == len(values)
    assert isinstance(dose, array.array) and len(dose) == len(values)
    for k, value in enumerate(values):
        point_source = Source(source.particle, float(value)) if vary == "energy" else source
        single = cc.calculate_dose(stack_for(vary, layer, float(value)), point_source, geometry, buildup)
        assert (flux[k], dose[k]) == (single.flux, single.dose), (label, k)


def test_distance_through_voids_is_the_inverse_square():
    # Nothing attenuates: the flux is 1 / (4 pi R^2), the dose that times the coefficient.
    distances = [5.5, 10.0, 250.0]
    flux, dose = cc.scan_dose([Layer(2.0), Layer(3.0)], Source("photon", 1e6), "AP", distances, vary="distance")
    for k, r in enumerate(distances):
        assert flux[k] == pytest.approx(1.0 / (4.0 * math.pi * r * r), rel=1e-14)
        assert dose[k] / flux[k] == pytest.approx(dose[0] / flux[0], rel=1e-14)


@pytest.mark.parametrize("values", [
    [1.0, 2.0, 3.0], (1.0, 2.0, 3.0), array.array("d", [1.0, 2.0, 3.0]), np.array([1.0, 2.0, 3.0]),
    np.array([1, 2, 3]), np.array([3.0, 2.0, 1.0, 0.0])[2::-1], np.array([1.0, 2.0, 3.0], dtype=">f8"),
    np.array([1.0, 2.0, 3.0], dtype=np.float32), range(1, 4),
], ids=["list", "tuple", "array", "float64", "int64", "strided", "big-endian", "float32", "range"])
def test_any_float_sequence_is_accepted(values):
    flux, dose = cc.scan_dose(SHIELD, Source("photon", 1e6), "AP", values)
    expected = cc.scan_dose(SHIELD, Source("photon", 1e6), "AP", [1.0, 2.0, 3.0])
    assert (list(flux), list(dose)) == (list(expected[0]), list(expected[1]))
    assert np.asarray(flux).dtype == np.float64


def test_no_values_give_empty_curves_without_calculating():
    flux, dose = cc.scan_dose([Layer(1, Material({"Xq": 1.0}, 1.0))], Source("photon", 1e6), "AP", [])
    assert len(flux) == 0 and len(dose) == 0


def test_errors():
    photon = Source("photon", 1e6)
    with pytest.raises(ValueError) as single:
        Layer(-2.0)
    with pytest.raises(ValueError) as out_of_range:
        cc.calculate_dose(SHIELD, Source("photon", 1e12), "AP")
    cases = [
        (dict(values=[1.0, -2.0, float("nan")]), ValueError, str(single.value)),
        (dict(values=[1e6, 1e12], vary="energy", buildup=None), ValueError, str(out_of_range.value)),
        (dict(values=[60.0, 47.0], vary="distance"), ValueError,
         "invalid distance: 47 cm (must be > 47, the outer radius of the shield)"),
        (dict(values=[1.0], vary="Thickness"), ValueError,
         'invalid vary Thickness: must be one of ["thickness", "distance", "energy"]'),
        (dict(values=[1.0], geometry="ap"), ValueError,
         'invalid geometry ap: must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'),
        (dict(values=[1.0], layer=4), IndexError, "layer 4 out of range for 4 layers"),
        (dict(values=[1.0], layer=-5), IndexError, "layer -5 out of range for 4 layers"),
        (dict(values=[1.0], layer=1.0), TypeError,
         "argument 'layer': 'float' object cannot be interpreted as an integer"),
        (dict(values="1.0"), TypeError, "argument 'values': Can't extract `str` to `Vec`"),
        (dict(values=[1.0, "x"]), TypeError, "argument 'values': must be real number, not str"),
        (dict(values=[1.0], buildup=object()), TypeError, None),
    ]
    for kwargs, exc, message in cases:
        kwargs = {"geometry": "AP", **kwargs}
        with pytest.raises(exc) as e:
            cc.scan_dose(SHIELD, photon, kwargs.pop("geometry"), **kwargs)
        if message is not None:
            assert str(e.value) == message, kwargs
    # The layer index is not looked at unless the thickness varies.
    assert len(cc.scan_dose(SHIELD, photon, "AP", [50.0], vary="distance", layer=99)[0]) == 1


def test_signature_and_position_after_the_single_point_functions():
    assert cc.scan_dose.__text_signature__ == (
        '(layers, source, geometry, values, vary="thickness", layer=-1, buildup="standard")')
    assert cc.scan_dose.__doc__.splitlines()[0] == (
        "Calculate flux and dose per source particle along a curve of one variable.")
