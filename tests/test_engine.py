"""Layers, sources, build-up models and the calculation functions through the Python API."""
import math

import numpy as np
import pytest

import corvane_core as cc
from corvane_core import BuildupModel, BuildupResult, InterpolationResult, Layer, Source
from conftest import IRON, WATER

FOUR_PI = 12.566370614359172
GEOMETRY_ERROR = 'invalid geometry {}: must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'
ENERGY_EV_ERROR = "energy_ev must be a float or list of (energy_eV, weight) tuples"
ENERGY_ERROR = "energy must be a float or list of (energy_eV, weight) tuples"



def shield():
    return [Layer(10, WATER), Layer(5, IRON)]


# --- layers and sources --------------------------------------------------------------------------

def test_layer_properties_and_repr():
    void = Layer(10)
    assert (void.thickness, void.has_material, void.material) == (10.0, False, None)
    assert repr(void) == "Layer(thickness=10, void)"
    full = Layer(2.5, WATER)
    assert repr(full) == "Layer(thickness=2.5, material=...)"
    a, b = full.material, full.material
    assert a is not b and repr(a) == repr(b) == repr(WATER)


@pytest.mark.parametrize("t, shown", [(0.0, "0"), (-1.0, "-1"), (1e-7 * -1, "-0.0000001"), (float("nan"), "NaN")])
def test_layer_rejects_non_positive_thickness(t, shown):
    with pytest.raises(ValueError) as e:
        Layer(t)
    assert str(e.value) == f"invalid layer thickness: {shown} (must be > 0)"


def test_layer_checks_material_type_before_thickness():
    with pytest.raises(TypeError, match="^argument 'material': 'str' object cannot be converted to 'Material'$"):
        Layer(-5.0, "iron")


def test_source_forms_and_repr():
    assert repr(Source("neutron", 14.1e6)) == "Source(particle='neutron', energy=14100000 eV)"
    assert repr(Source("photon", 0.0253)) == "Source(particle='photon', energy=0 eV)"
    s = Source("photon", [(1e6, 2.0), (2e6, 2.0), (3e6, 1.0)])
    assert repr(s) == "Source(particle='photon', energy=3 lines)"
    assert s.energy == [(1e6, 2.0), (2e6, 2.0), (3e6, 1.0)]
    assert Source("neutron", np.float64(2e6)).energy == 2e6
    assert Source("neutron", ((1e6, 1),)).energy == [(1e6, 1.0)]
    assert Source("neutron", -5.0).energy == -5.0 and Source("neutron", []).energy == []


@pytest.mark.parametrize("energy", ["1e6", [[1e6, 1.0]], [(1e6,)], [(1e6, "x")], None, {1e6: 1.0},
                                    np.array([1.0, 2.0])])
def test_source_rejects_bad_energy(energy):
    with pytest.raises(TypeError) as e:
        Source("photon", energy)
    assert str(e.value) == ENERGY_ERROR


def test_source_particle_checks():
    with pytest.raises(ValueError) as e:
        Source("Neutron", 1e6)
    assert str(e.value) == "particle must be 'neutron' or 'photon', got 'Neutron'"
    with pytest.raises(TypeError, match="^argument 'particle': 'int' object cannot be converted to 'PyString'$"):
        Source(1, 1e6)


# --- build-up models ------------------------------------------------------------------------------

def test_buildup_model_reprs_and_no_constructor():
    assert repr(BuildupModel.none()) == "BuildupModel.none()"
    assert repr(BuildupModel.linear(1.0)) == "BuildupModel.linear(a=1)"
    assert repr(BuildupModel.polynomial([1.0, 0.5])) == "BuildupModel.polynomial(coeffs=[1.0, 0.5])"
    assert repr(BuildupModel.polynomial(())) == "BuildupModel.polynomial(coeffs=[])"
    assert repr(BuildupModel.taylor(a=10, alpha1=-0.1, alpha2=0.05)) == (
        "BuildupModel.taylor(a=10, alpha1=-0.1, alpha2=0.05)")
    assert repr(BuildupModel.constant(3.5)) == "BuildupModel.constant(value=3.5)"
    for cls in (BuildupModel, cc.CalcResult, cc.SecondaryGammaResult):
        with pytest.raises(TypeError) as e:
            cls()
        assert str(e.value) == f"No constructor defined for {cls.__name__}"
    with pytest.raises(TypeError, match="^argument 'coeffs': Can't extract `str` to `Vec`$"):
        BuildupModel.polynomial("12")


def void_optical_thickness_flux(model):
    """Flux behind one 10 cm water layer with a model, divided by the bare uncollided flux."""
    layers = [Layer(10, WATER)]
    with_b = cc.calculate_photon_uncollided_flux(layers, 1e6, model)
    bare = cc.calculate_photon_uncollided_flux(layers, 1e6)
    return with_b.buildup_factor, with_b.flux / bare.flux, with_b.optical_thickness


@pytest.mark.parametrize(
    "model, expected",
    [
        (BuildupModel.linear(0.5), lambda t: 1 + 0.5 * t),
        (BuildupModel.polynomial([0.5, 0.25]), lambda t: 1 + 0.5 * t + 0.25 * t * t),
        (BuildupModel.polynomial([]), lambda t: 1.0),
        (BuildupModel.taylor(1.0, 0.2, 7.0), lambda t: math.exp(-0.2 * t)),
        (BuildupModel.taylor(0.0, 7.0, -0.3), lambda t: math.exp(0.3 * t)),
        (BuildupModel.constant(3.5), lambda t: 3.5),
    ],
)
def test_buildup_models_multiply_the_flux(model, expected):
    b, ratio, tau = void_optical_thickness_flux(model)
    assert b == pytest.approx(expected(tau), rel=1e-12)
    assert ratio == pytest.approx(b, rel=1e-12)


# --- flux and dose ---------------------------------------------------------------------------------

def test_bare_photon_dose_at_100_cm():
    # ICRP 116: 4.49 pSv cm^2 for 1 MeV photons, AP; flux of a unit point source at 100 cm.
    r = cc.calculate_photon_dose_rate([Layer(100.0)], 1e6, "AP")
    assert r.dose == pytest.approx(4.49e-12 / (FOUR_PI * 100.0**2), rel=1e-14)
    assert (r.optical_thickness, r.transmission_fraction, r.total_distance_cm) == (0.0, 1.0, 100.0)


def test_neutron_dose_uses_the_rot_coefficient():
    # ICRP 116, table A.5: 1 MeV neutrons, ROT 174 pSv cm^2 (AP 301, ISO 137).
    r = cc.calculate_neutron_dose_rate([Layer(10.0)], 1e6, "ROT")
    assert r.dose == pytest.approx(174.0e-12 * r.flux, rel=1e-12)


def test_empty_stack_and_void_layer():
    empty = cc.calculate_neutron_uncollided_flux([], 1e6)
    assert math.isinf(empty.flux) and empty.total_distance_cm == 0.0
    void = cc.calculate_neutron_uncollided_flux([Layer(10)], 1e6, BuildupModel.constant(2.0))
    assert void.flux == pytest.approx(2.0 / (FOUR_PI * 100.0))
    assert cc.calculate_neutron_transmission_fraction([], 1e6) == 1.0


def test_keywords_positional_and_tuples_agree():
    src = Source("photon", 1.25e6)
    a = cc.calculate_dose(shield(), src, "ISO")
    b = cc.calculate_dose(layers=tuple(shield()), source=src, geometry="ISO")
    assert a.dose == b.dose and a.flux == b.flux


def test_flux_has_no_dose_and_repr():
    r = cc.calculate_flux(shield(), Source("photon", 1e6))
    assert r.dose is None
    assert repr(r).startswith("CalcResult(flux=") and "dose" not in repr(r)
    assert repr(r).endswith("source_strength=1.000e0)")
    d = cc.calculate_dose(shield(), Source("photon", 1e6), "AP")
    assert ", dose=" in repr(d)


def test_scale_replaces_strength():
    r = cc.calculate_dose(shield(), Source("photon", 1e6), "AP")
    s = r.scale(3.7e10)
    assert s.flux == pytest.approx(r.flux * 3.7e10) and s.dose == pytest.approx(r.dose * 3.7e10)
    assert r.scale(10).scale(10).dose == r.scale(10).dose
    assert s.optical_thickness == r.optical_thickness
    for bad in (0, -1, float("nan")):
        with pytest.raises(ValueError, match="^invalid source strength: "):
            r.scale(bad)


def test_spectrum_is_normalised_and_averaged():
    layers = shield()
    one = cc.calculate_photon_dose_rate(layers, [(1e6, 1.0)], "AP")
    mono = cc.calculate_photon_dose_rate(layers, 1e6, "AP")
    assert (one.flux, one.dose, one.optical_thickness) == (mono.flux, mono.dose, mono.optical_thickness)
    t1 = cc.calculate_photon_transmission_fraction(layers, 1e6)
    t2 = cc.calculate_photon_transmission_fraction(layers, 2e6)
    both = cc.calculate_photon_transmission_fraction(layers, [(1e6, 2.0), (2e6, 2.0)])
    assert both == pytest.approx((t1 + t2) / 2, rel=1e-14)


def test_two_layers_equal_one_thicker_layer():
    two = cc.calculate_neutron_transmission_fraction([Layer(2, IRON), Layer(3, IRON)], 2e6)
    one = cc.calculate_neutron_transmission_fraction([Layer(5, IRON)], 2e6)
    assert two == pytest.approx(one, rel=1e-12)


@pytest.mark.parametrize(
    "energy, message",
    [
        (0.0, "invalid energy: 0 eV (must be > 0)"),
        (-5.0, "invalid energy: -5 eV (must be > 0)"),
        ([], "invalid energy: 0 eV (must be > 0)"),
        ([(1e6, 1.0), (2e6, -1.0)], "invalid energy: 0 eV (must be > 0)"),
        ([(1e6, 1.0), (-3.0, 0.0)], "invalid energy: -3 eV (must be > 0)"),
        (1e-6, "energy 0.000001 eV is outside data range"),
    ],
)
def test_energy_errors(energy, message):
    with pytest.raises(ValueError) as e:
        cc.calculate_dose(shield(), Source("neutron", energy), "AP")
    assert str(e.value).startswith(message)


def test_photon_dose_below_the_coefficient_table():
    with pytest.raises(ValueError) as e:
        cc.calculate_photon_dose_rate([Layer(1.0)], 5000.0, "AP")
    assert str(e.value) == "energy 5000 eV is outside data range [10000, 10000000000] for nuclide photon dose AP"


# --- argument checks and their order ---------------------------------------------------------------

@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: cc.calculate_dose(shield(), Source("neutron", 1e6), "XX", buildup=object()), ValueError,
         GEOMETRY_ERROR.format("XX")),
        (lambda: cc.calculate_dose(shield(), Source("neutron", 1e6), "ap"), ValueError, GEOMETRY_ERROR.format("ap")),
        (lambda: cc.calculate_photon_dose_rate(shield(), "bad", "ap"), ValueError, GEOMETRY_ERROR.format("ap")),
        (lambda: cc.calculate_photon_dose_rate(shield(), "bad", "AP"), TypeError, ENERGY_EV_ERROR),
        (lambda: cc.calculate_photon_dose_rate(shield(), 1e6, 5), TypeError,
         "argument 'geometry': 'int' object cannot be converted to 'PyString'"),
        (lambda: cc.calculate_photon_dose_rate("abc", 1e6, 5), TypeError,
         "argument 'layers': Can't extract `str` to `Vec`"),
        (lambda: cc.calculate_neutron_uncollided_flux([Layer(1), 3], 1e6), TypeError,
         "argument 'layers': 'int' object cannot be converted to 'Layer'"),
        (lambda: cc.calculate_neutron_uncollided_flux(5, 1e6), TypeError,
         "argument 'layers': 'int' object cannot be converted to 'Sequence'"),
        (lambda: cc.calculate_neutron_dose_rate(shield(), 1e6, "AP", BuildupResult()), TypeError,
         "argument 'buildup': 'BuildupResult' object cannot be converted to 'BuildupModel'"),
        (lambda: cc.calculate_neutron_uncollided_flux(shield(), "x", BuildupModel.none()), TypeError, ENERGY_EV_ERROR),
        (lambda: cc.calculate_flux(shield(), Source("photon", 1e6), buildup=1.5), TypeError,
         "buildup must be BuildupModel, BuildupResult, or InterpolationResult"),
        (lambda: cc.calculate_flux(shield(), 1e6), TypeError,
         "argument 'source': 'float' object cannot be converted to 'Source'"),
        (lambda: cc.calculate_transmission(shield()), TypeError,
         "calculate_transmission() missing 1 required positional argument: 'source'"),
        (lambda: cc.calculate_dose(shield(), Source("photon", 1e6), "AP", None, 1), TypeError,
         "calculate_dose() takes from 3 to 4 positional arguments but 5 were given"),
    ],
)
def test_argument_errors_in_check_order(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value) == message


def test_buildup_from_results():
    src = Source("neutron", 1e6)
    bare = cc.calculate_dose(shield(), src, "AP")
    r = BuildupResult.from_dict({"buildup": {"dose-AP-neutron": 2, "flux-neutron": 3.0}})
    assert cc.calculate_dose(shield(), src, "AP", r).dose == pytest.approx(2 * bare.dose)
    assert cc.calculate_flux(shield(), src, r).buildup_factor == 3.0
    assert cc.calculate_dose(shield(), src, "AP", InterpolationResult(1.5, 0.0)).buildup_factor == 1.5
    missing = BuildupResult.from_dict({"buildup": {"flux-neutron": 2.0, "b": 1.0, "B": 1.0}})
    with pytest.raises(ValueError) as e:
        cc.calculate_dose(shield(), src, "AP", buildup=missing)
    assert str(e.value) == ("BuildupResult doesn't contain 'dose-AP-neutron'. "
                            "Available: [\"B\", \"b\", \"flux-neutron\"]")
    empty = BuildupResult()
    with pytest.raises(ValueError, match=r"Available: \[\]$"):
        cc.calculate_flux(shield(), src, empty)
    r.buildup["dose-AP-neutron"] = "two"
    with pytest.raises(TypeError):
        cc.calculate_dose(shield(), src, "AP", r)


# --- sequences changed by the conversion of their own items ----------------------------------------

class _EmptiesTheList:
    """A number whose float conversion empties the list that holds it (and frees the other items)."""

    def __init__(self, owner):
        self.owner = owner

    def __float__(self):
        self.owner.clear()
        return 1.0


def _self_emptying(make_items):
    items = []
    items.extend(make_items(_EmptiesTheList(items)))
    return items


@pytest.mark.parametrize(
    "call",
    [
        lambda: Source("neutron", _self_emptying(lambda x: [(x, 1.0)] + [(1e6, 1.0)] * 200)),
        lambda: Source("neutron", _self_emptying(lambda x: [(1e6, x)])),
        lambda: cc.calculate_neutron_transmission_fraction(shield(), _self_emptying(lambda x: [(x, 1.0), (2e6, 1.0)])),
        lambda: BuildupModel.polynomial(_self_emptying(lambda x: [x] + [0.5] * 200)),
    ],
)
def test_conversion_that_mutates_the_callers_list_reads_the_list_as_passed(call):
    # The list is read as it was at the call: every item is converted, none is freed under us.
    assert call() is not None


def test_spectrum_read_as_passed_despite_mutation():
    spectrum = _self_emptying(lambda x: [(x, 1.0), (2e6, 3.0)])
    assert Source("photon", spectrum).energy == [(1.0, 1.0), (2e6, 3.0)]
    coeffs = _self_emptying(lambda x: [0.5, x])
    assert repr(BuildupModel.polynomial(coeffs)) == "BuildupModel.polynomial(coeffs=[0.5, 1.0])"
