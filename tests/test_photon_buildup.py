"""GP photon build-up factors (ANSI/ANS-6.4.3-1991) through the Python API.

References written into the tests:
- GP coefficients: ANSI/ANS-6.4.3-1991 exposure build-up tables (rows quoted where used).
- Per-atom cross sections at 1 MeV, ENDF/B-VIII.1 photo-atomic sublibrary: total (MT501) and
  coherent (MT502) at the evaluated point 1e6 eV; oxygen's coherent value lin-lin interpolated.
"""
import inspect
import math

import pytest

import corvane_core as cc
from corvane_core import BuildupModel, Layer, Material, Source
from conftest import IRON, WATER

FOUR_PI = 12.566370614359172

LEAD = Material({"Pb": 1.0}, 11.35)

# (b, c, a, Xk, d) at 1 MeV, ANSI/ANS-6.4.3-1991.
AT_1MEV = {
    "water": (2.103, 1.441, -0.089, 14.22, 0.0378),
    "iron": (1.841, 1.25, -0.048, 19.49, 0.014),
    "lead": (1.367, 0.811, 0.051, 13.67, -0.0283),
    "concrete": (1.982, 1.332, -0.065, 15.38, 0.0193),
}

# Per-atom cross sections at 1 MeV in barns (ENDF/B-VIII.1): (total, coherent).
SIGMA_1MEV = {"H": (0.21110463, 4.62809e-06), "O": (1.69089041, 0.00168019), "Pb": (24.3470813, 0.956686445)}


def gp(b, c, a, xk, d, x):
    """The GP formula as the standard writes it."""
    k = c * x**a + d * (math.tanh(x / xk - 2) - math.tanh(-2)) / (1 - math.tanh(-2))
    return 1 + (b - 1) * x if k == 1 else 1 + (b - 1) * (k**x - 1) / (k - 1)


def coherent_fraction(atoms):
    """Share of coherent scattering in the total attenuation at 1 MeV, for {symbol: atoms}."""
    total = sum(n * SIGMA_1MEV[s][0] for s, n in atoms.items())
    return sum(n * SIGMA_1MEV[s][1] for s, n in atoms.items()) / total


def depth(tau, atoms):
    """Mean free paths as the GP tables count them: without coherent scattering."""
    return tau * (1 - coherent_fraction(atoms))


def interpolate_rows(e, e0, row0, e1, row1):
    f = math.log(e / e0) / math.log(e1 / e0)
    return tuple(p + f * (q - p) for p, q in zip(row0, row1))


PHOTON_1MEV = Source("photon", 1e6)


# --- the factor of a tabulated medium -------------------------------------------------------------

@pytest.mark.parametrize("medium", AT_1MEV)
@pytest.mark.parametrize("x", [0.5, 1.0, 4.0, 8.0, 20.0, 40.0])
def test_tabulated_media_at_1_mev_follow_the_formula(medium, x):
    assert BuildupModel.ans643(medium).evaluate(x, 1e6) == pytest.approx(gp(*AT_1MEV[medium], x), rel=1e-12)


def test_no_depth_no_build_up():
    assert BuildupModel.ans643("lead").evaluate(0.0, 1e6) == 1.0
    assert BuildupModel.geometric_progression(*AT_1MEV["water"]).evaluate(0.0) == 1.0


def test_coefficients_are_linear_in_log_energy_between_rows():
    # water, 0.6 and 0.8 MeV rows
    coefficients = interpolate_rows(0.662, 0.6, (2.377, 1.679, -0.124, 14.23, 0.0503),
                                    0.8, (2.212, 1.544, -0.105, 14.36, 0.0437))
    for x in (1.0, 5.0, 15.0):
        assert BuildupModel.ans643("water").evaluate(x, 662e3) == pytest.approx(gp(*coefficients, x), rel=1e-12)


# B(1) = b: the first coefficient of the row in use. Lead rows at 80, 88 (below the K edge at
# 88.0 keV), 89 (above it) and 90 keV: b = 1.058, 1.067, 2.368, 2.187.
@pytest.mark.parametrize("energy_ev, b", [
    (80e3, 1.058),
    (84e3, 1.058 + (1.067 - 1.058) * math.log(84 / 80) / math.log(88 / 80)),
    (88e3, 1.067),
    (88.5e3, 2.368),   # between the two edge rows but above the edge: the row above, no mixing
    (89e3, 2.368),
    (89.5e3, 2.368 + (2.187 - 2.368) * math.log(89.5 / 89) / math.log(90 / 89)),
])
def test_k_edge_takes_the_row_on_the_energys_side(energy_ev, b):
    assert BuildupModel.ans643("lead").evaluate(1.0, energy_ev) == pytest.approx(b, rel=1e-12)


def test_k_edge_rows_of_molybdenum_at_the_tables_edge_energy():
    # molybdenum rows 19 keV (b 1.017) and 20 keV (b 2.556): the edge is the table's 20 keV
    model = BuildupModel.ans643("molybdenum")
    assert model.evaluate(1.0, 19.9e3) == pytest.approx(1.017, rel=1e-12)
    assert model.evaluate(1.0, 20e3) == pytest.approx(2.556, rel=1e-12)


def test_range_ends_are_tabulated_rows():
    # beryllium at 15 keV and 15 MeV
    assert BuildupModel.ans643("beryllium").evaluate(1.0, 15e3) == pytest.approx(2.527, rel=1e-12)
    assert BuildupModel.ans643("beryllium").evaluate(1.0, 15e6) == pytest.approx(1.306, rel=1e-12)


# --- materials by equivalent atomic number --------------------------------------------------------

@pytest.mark.parametrize("material, medium", [(IRON, "iron"), (LEAD, "lead"), (Material({"Al": 1.0}, 2.7), "aluminum")])
@pytest.mark.parametrize("energy_ev", [20e3, 85e3, 100e3, 662e3, 1e6, 1e7])
def test_material_of_one_tabulated_element_gets_that_elements_factor(material, medium, energy_ev):
    for x in (1.0, 10.0, 40.0):
        assert BuildupModel.ans643(material).evaluate(x, energy_ev) == pytest.approx(
            BuildupModel.ans643(medium).evaluate(x, energy_ev), rel=1e-9)


@pytest.mark.parametrize("energy_ev", [15e3, 30e3, 50e3, 100e3, 200e3, 662e3, 1e6, 1.25e6, 2e6, 5e6, 15e6])
def test_water_as_a_material_is_close_to_the_tabulated_water(energy_ev):
    # Water's Z_eq falls among carbon, nitrogen and oxygen; their interpolated coefficients give
    # the tabulated water factors within 4 % up to 2 mean free paths and 9 % up to 10. Deeper the
    # gap grows where the factors are large (30 % at 40 mean free paths and 50 keV).
    for x, tolerance in ((1.0, 0.04), (2.0, 0.04), (10.0, 0.09)):
        assert BuildupModel.ans643(WATER).evaluate(x, energy_ev) == pytest.approx(
            BuildupModel.ans643("water").evaluate(x, energy_ev), rel=tolerance)


# --- in the calculations -------------------------------------------------------------------------

def test_flux_counts_mean_free_paths_without_coherent_scattering():
    layers = [Layer(5.0, LEAD)]
    r = cc.calculate_flux(layers, PHOTON_1MEV, BuildupModel.ans643("lead"))
    x = depth(r.optical_thickness, {"Pb": 1})
    b = gp(*AT_1MEV["lead"], x)
    # uncollided flux with the GP tables' attenuation, times their factor
    assert r.flux == pytest.approx(math.exp(-x) * b / (FOUR_PI * 25.0), rel=1e-6)
    assert r.buildup_factor == pytest.approx(b * math.exp(r.optical_thickness - x), rel=1e-6)
    assert r.transmission_fraction == pytest.approx(math.exp(-r.optical_thickness), rel=1e-15)


@pytest.mark.parametrize("call", [
    lambda layers, m: cc.calculate_flux(layers, PHOTON_1MEV, m),
    lambda layers, m: cc.calculate_dose(layers, PHOTON_1MEV, "AP", m),
    lambda layers, m: cc.calculate_photon_uncollided_flux(layers, 1e6, m),
    lambda layers, m: cc.calculate_photon_dose_rate(layers, 1e6, "AP", m),
])
def test_every_photon_calculation_accepts_the_gp_models(call):
    layers = [Layer(20.0, WATER)]
    bare = call(layers, None)
    for model in (BuildupModel.ans643(), BuildupModel.ans643("water"),
                  BuildupModel.geometric_progression(*AT_1MEV["water"])):
        r = call(layers, model)
        assert r.flux == pytest.approx(bare.flux * r.buildup_factor, rel=1e-14)
        assert r.buildup_factor > 2  # about 1.4 mean free paths of water


def test_geometric_progression_is_evaluated_at_the_optical_thickness_as_given():
    model = BuildupModel.geometric_progression(*AT_1MEV["iron"])
    r = cc.calculate_flux([Layer(10.0, IRON)], Source("neutron", 1e6), model)
    assert r.buildup_factor == pytest.approx(gp(*AT_1MEV["iron"], r.optical_thickness), rel=1e-12)
    assert model.evaluate(3.0) == pytest.approx(gp(*AT_1MEV["iron"], 3.0), rel=1e-12)


def test_default_medium_is_the_outermost_material_layer():
    layers = [Layer(10.0, WATER), Layer(2.0, LEAD), Layer(5.0)]
    default = cc.calculate_flux(layers, PHOTON_1MEV, BuildupModel.ans643())
    explicit = cc.calculate_flux(layers, PHOTON_1MEV, BuildupModel.ans643(LEAD))
    assert default.buildup_factor == explicit.buildup_factor
    assert cc.calculate_flux([Layer(5.0)], PHOTON_1MEV, BuildupModel.ans643()).buildup_factor == 1.0


def test_multilayer_rules_on_water_then_lead():
    water, lead = Layer(10.0, WATER), Layer(2.0, LEAD)
    tau_w = -math.log(cc.calculate_photon_transmission_fraction([water], 1e6))
    tau_pb = -math.log(cc.calculate_photon_transmission_fraction([lead], 1e6))
    x_w, x_pb = depth(tau_w, {"H": 2, "O": 1}), depth(tau_pb, {"Pb": 1})
    x = x_w + x_pb
    b_w = BuildupModel.ans643(WATER).evaluate  # Z_eq coefficients, as the rules use for a Material

    def b_pb(d):  # pure lead: lead's own row
        return gp(*AT_1MEV["lead"], d)

    expected = {
        "outermost": b_pb(x),
        "largest": max(b_w(x, 1e6), b_pb(x)),
        "broder": b_w(x_w, 1e6) + b_pb(x) - b_pb(x_w),  # Broder: B1(X1) + B2(X2) - B2(X1)
    }
    for rule, b in expected.items():
        r = cc.calculate_flux([water, lead], PHOTON_1MEV, BuildupModel.ans643(rule=rule))
        assert r.buildup_factor == pytest.approx(b * math.exp(r.optical_thickness - x), rel=1e-5), rule
    assert expected["outermost"] < expected["broder"] < expected["largest"]


def test_broder_with_one_material_is_the_outermost_rule():
    layers = [Layer(3.0, IRON), Layer(4.0, IRON)]
    factors = {rule: cc.calculate_flux(layers, PHOTON_1MEV, BuildupModel.ans643(rule=rule)).buildup_factor
               for rule in ("outermost", "largest", "broder")}
    assert factors["broder"] == pytest.approx(factors["outermost"], rel=1e-12)
    assert factors["largest"] == pytest.approx(factors["outermost"], rel=1e-12)


def test_spectrum_lines_get_their_own_factor_and_the_dose_weighted_mean():
    layers = [Layer(30.0, WATER)]
    lines = [(662e3, 1.0), (1.25e6, 3.0)]
    model = BuildupModel.ans643("water")
    one = [cc.calculate_dose(layers, Source("photon", e), "AP", model) for e, _ in lines]
    r = cc.calculate_dose(layers, Source("photon", lines), "AP", model)
    w = [0.25, 0.75]
    assert r.dose == pytest.approx(w[0] * one[0].dose + w[1] * one[1].dose, rel=1e-14)
    uncollided = [o.dose / o.buildup_factor for o in one]
    assert r.buildup_factor == pytest.approx(r.dose / (w[0] * uncollided[0] + w[1] * uncollided[1]), rel=1e-12)
    assert r.buildup_factor != pytest.approx(w[0] * one[0].buildup_factor + w[1] * one[1].buildup_factor)


# --- errors ---------------------------------------------------------------------------------------

MEDIA = ("air, aluminum, argon, beryllium, boron, calcium, carbon, concrete, copper, gadolinium, iron, "
         "lanthanum, lead, magnesium, molybdenum, nitrogen, oxygen, phosphorus, potassium, silicon, sodium, "
         "sulfur, tin, tungsten, uranium, or water")
NEUTRON_ERROR = "GP build-up factors are for photons, not for a neutron source"
RANGE_ERROR = "energy {} eV is outside the GP build-up range [15000, 15000000] eV"


@pytest.mark.parametrize("call, exc, message", [
    (lambda: cc.calculate_dose([Layer(5.0, WATER)], Source("neutron", 1e6), "AP", BuildupModel.ans643()),
     ValueError, NEUTRON_ERROR),
    (lambda: cc.calculate_neutron_uncollided_flux([Layer(5.0, WATER)], 1e6, BuildupModel.ans643("water")),
     ValueError, NEUTRON_ERROR),
    (lambda: cc.calculate_secondary_photon_dose([Layer(5.0, WATER)], Source("neutron", 1e6), "AP",
                                                BuildupModel.ans643()), ValueError, NEUTRON_ERROR),
    (lambda: cc.calculate_flux([Layer(5.0, WATER)], Source("photon", 14999.0), BuildupModel.ans643()),
     ValueError, RANGE_ERROR.format(14999)),
    (lambda: cc.calculate_flux([Layer(5.0, WATER)], Source("photon", 15.5e6), BuildupModel.ans643()),
     ValueError, RANGE_ERROR.format(15500000)),
    (lambda: cc.calculate_flux([Layer(5.0, WATER)], Source("photon", [(1e6, 1.0), (10e3, 0.0)]),
                               BuildupModel.ans643()), ValueError, RANGE_ERROR.format(10000)),
    (lambda: BuildupModel.ans643("lead").evaluate(1.0, 20e6), ValueError, RANGE_ERROR.format(20000000)),
    (lambda: BuildupModel.ans643("lead").evaluate(40.5, 1e6), ValueError,
     "depth of 40.5 mean free paths is outside the GP build-up range [0, 40]"),
    (lambda: BuildupModel.ans643("lead").evaluate(-1.0, 1e6), ValueError,
     "depth of -1 mean free paths is outside the GP build-up range [0, 40]"),
    (lambda: BuildupModel.ans643("steel"), ValueError, f"unknown build-up medium: steel (expected {MEDIA})"),
    (lambda: BuildupModel.ans643(rule="kalos"), ValueError,
     "unknown multilayer rule: kalos (expected outermost, largest, or broder)"),
    (lambda: BuildupModel.ans643("lead", rule="broder"), ValueError,
     "a multilayer rule applies only to ans643() without a medium"),
    (lambda: BuildupModel.ans643(26), TypeError,
     "argument 'medium': 'int' object is not a medium name, a Material or None"),
    (lambda: BuildupModel.ans643().evaluate(1.0, 1e6), ValueError,
     "ans643() without a medium takes its medium from the layers of a calculation: give a medium to evaluate it"),
    (lambda: BuildupModel.ans643("lead").evaluate(1.0), ValueError, "ans643() needs energy_ev to evaluate"),
    (lambda: BuildupModel.geometric_progression(1.0, 2.0, 3.0, 4.0), TypeError,
     "BuildupModel.geometric_progression() missing 1 required positional argument: 'd'"),
])
def test_errors(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value) == message


def test_deeper_than_the_tables_takes_the_factor_at_40_and_40_mean_free_paths_pass():
    # lead at 1 MeV: about 0.77 mean free paths per cm without coherent scattering, so 60 cm is
    # about 46: the GP factor at 40 times exp(tau - x), and the result says the path went beyond.
    r = cc.calculate_flux([Layer(60.0, LEAD)], PHOTON_1MEV, BuildupModel.ans643())
    x = depth(r.optical_thickness, {"Pb": 1})
    assert x > 40.0 and r.paths_beyond_buildup_range == 1
    assert r.buildup_factor == pytest.approx(gp(*AT_1MEV["lead"], 40.0) * math.exp(r.optical_thickness - x),
                                             rel=1e-6)
    assert cc.calculate_flux([Layer(40.0, LEAD)], PHOTON_1MEV, BuildupModel.ans643()).paths_beyond_buildup_range == 0
    assert BuildupModel.ans643("lead").evaluate(40.0, 1e6) == pytest.approx(gp(*AT_1MEV["lead"], 40.0))
    for energy_ev in (15e3, 15e6):
        cc.calculate_flux([Layer(0.01, WATER)], Source("photon", energy_ev), BuildupModel.ans643())


# --- reprs and signatures -------------------------------------------------------------------------

def test_reprs_and_signatures():
    assert repr(BuildupModel.geometric_progression(2.103, 1.441, -0.089, 14.22, 0.0378)) == (
        "BuildupModel.geometric_progression(b=2.103, c=1.441, a=-0.089, xk=14.22, d=0.0378)")
    assert repr(BuildupModel.ans643()) == "BuildupModel.ans643()"
    assert repr(BuildupModel.ans643(None, "outermost")) == "BuildupModel.ans643()"
    assert repr(BuildupModel.ans643(medium="water")) == 'BuildupModel.ans643(medium="water")'
    assert repr(BuildupModel.ans643(rule="broder")) == 'BuildupModel.ans643(rule="broder")'
    assert repr(BuildupModel.ans643(IRON)) == f"BuildupModel.ans643(medium={IRON!r})"
    assert str(inspect.signature(BuildupModel.geometric_progression)) == "(b, c, a, xk, d)"
    assert str(inspect.signature(BuildupModel.ans643)) == "(medium=None, rule='outermost')"
    assert str(inspect.signature(BuildupModel.ans643().evaluate)) == "(mfp, energy_ev=None)"


def test_comparison_example_runs(capsys):
    import pathlib
    import runpy
    runpy.run_path(str(pathlib.Path(__file__).parent.parent / "examples" / "gp_buildup.py"), run_name="__main__")
    out = capsys.readouterr().out
    assert "19.125" in out  # water, 8 mean free paths at 1 MeV: gp(2.103, 1.441, -0.089, 14.22, 0.0378, 8)
    assert round(gp(*AT_1MEV["water"], 8.0), 3) == 19.125
