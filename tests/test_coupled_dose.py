"""calculate_coupled_dose and CoupledDoseResult: the removal-diffusion neutron and capture-gamma dose."""
import inspect
import math

import pytest

import corvane_core as cc
from corvane_core import BuildupModel, Layer, Material, Source
from conftest import CASE3_MATERIALS, ORDINARY_CONCRETE as CONCRETE, STEEL, WATER

POLYETHYLENE = Material({"H": 0.143716, "C": 0.856284}, 0.94)
BORATED_PE = Material({"H": 0.1325, "C": 0.8175, "B": 0.05}, 0.95)
NEUTRON = Source("neutron", 2e6)
FIELDS = ("neutron_dose", "photon_dose", "capture_photon_dose", "inelastic_photon_dose", "total_dose")


def coupled(layers, source=NEUTRON, buildup=None):
    return cc.calculate_coupled_dose(layers, source, "AP", photon_buildup=buildup)


def test_signature_docstring_and_fields():
    assert str(inspect.signature(cc.calculate_coupled_dose)) == (
        "(layers, source, geometry, photon_buildup='standard', *, hydrogen_binding='bound')")
    assert cc.calculate_coupled_dose.__doc__.startswith("Calculate the neutron and photon dose per source neutron")
    r = coupled([Layer(10, WATER)])
    assert r.total_distance_cm == 10.0 and r.source_strength == 1.0
    assert r.photon_dose == pytest.approx(r.capture_photon_dose + r.inelastic_photon_dose, rel=1e-15)
    assert r.total_dose == pytest.approx(r.neutron_dose + r.photon_dose, rel=1e-15)
    assert all(getattr(r, f) > 0 for f in FIELDS)
    assert repr(r).startswith("CoupledDoseResult(neutron=") and repr(r).endswith("source_strength=1.000e0)")
    with pytest.raises(TypeError):
        cc.CoupledDoseResult()
    with pytest.raises(AttributeError):
        del r.total_dose


def test_scale_replaces_the_strength():
    r = coupled([Layer(20, WATER)])
    s = r.scale(2.0).scale(5.0)
    for field in FIELDS:
        assert getattr(s, field) == pytest.approx(5.0 * getattr(r, field), rel=1e-14)
    assert s.source_strength == 5.0 and s.total_distance_cm == r.total_distance_cm
    assert r.source_strength == 1.0
    for bad in (0.0, -1.0, math.nan):
        with pytest.raises(ValueError, match="invalid source strength"):
            r.scale(bad)


@pytest.mark.parametrize("layers, source, geometry, buildup, error, message", [
    ([Layer(10, WATER)], Source("photon", 1e6), "AP", None, ValueError,
     "calculate_coupled_dose requires a neutron source"),
    ([], NEUTRON, "AP", None, ValueError, "calculate_coupled_dose requires at least one layer"),
    ([Layer(10, WATER)], NEUTRON, "ap", None, ValueError, "invalid geometry ap"),
    ([Layer(10, WATER)], NEUTRON, "AP", object(), TypeError, "buildup must be BuildupModel"),
    ([Layer(10, WATER)], Source("neutron", [(2e6, 0.0)]), "AP", None, ValueError, "invalid energy"),
    ([Layer(1, Material({"Xq": 1.0}, 1.0))], NEUTRON, "AP", None, ValueError, "Xq"),
])
def test_errors(layers, source, geometry, buildup, error, message):
    with pytest.raises(error, match=message):
        cc.calculate_coupled_dose(layers, source, geometry, buildup)


def test_a_spectrum_is_nearly_the_weighted_sum_of_its_lines():
    # Not exactly: the group of the highest line holds collided neutrons only below that line, so
    # the 1 MeV line's group takes the whole group's constants beside a 5 MeV line and the part
    # below 1 MeV alone (here 0.1 % of the neutron dose, 0.5 % of the inelastic photons).
    layers = [Layer(15, POLYETHYLENE), Layer(5, STEEL)]
    low, high = coupled(layers, Source("neutron", 1e6)), coupled(layers, Source("neutron", 5e6))
    mixed = coupled(layers, Source("neutron", [(1e6, 3.0), (5e6, 1.0)]))
    single = coupled(layers, Source("neutron", [(1e6, 2.0)]))
    for field in FIELDS:
        assert getattr(mixed, field) == pytest.approx(0.75 * getattr(low, field) + 0.25 * getattr(high, field),
                                                      rel=0.01)
        assert getattr(single, field) == pytest.approx(getattr(low, field), rel=1e-12)


def test_photon_buildup_multiplies_the_photons_only():
    layers = [Layer(30, POLYETHYLENE), Layer(5, STEEL)]
    plain, doubled = coupled(layers), coupled(layers, buildup=BuildupModel.constant(2.0))
    assert doubled.capture_photon_dose == pytest.approx(2.0 * plain.capture_photon_dose, rel=1e-12)
    assert doubled.inelastic_photon_dose == pytest.approx(2.0 * plain.inelastic_photon_dose, rel=1e-12)
    assert doubled.neutron_dose == plain.neutron_dose


def test_nuclides_without_capture_photons_are_named():
    # Cr, Ni, Mn and K have no evaluation of their own here (stand-ins): they absorb neutrons but
    # add no photons, and the result says so. Ca has evaluations of its own, without capture
    # photons: its captures emit the separation energy and it is not named.
    steel = coupled([Layer(10, STEEL)])
    assert {"Cr50", "Cr52", "Cr53", "Mn55", "Ni58", "Ni60"} <= set(steel.nuclides_without_photons)
    assert "Fe56" not in steel.nuclides_without_photons
    concrete = coupled([Layer(20, CONCRETE)])
    assert "K39" in concrete.nuclides_without_photons
    assert "Si28" not in concrete.nuclides_without_photons and "Ca40" not in concrete.nuclides_without_photons
    assert concrete.nuclides_without_photons == sorted(concrete.nuclides_without_photons)
    assert coupled([Layer(10, POLYETHYLENE)]).nuclides_without_photons == []


def test_the_voids_make_no_photons_and_the_neutrons_cross_them():
    r = coupled([Layer(10, None)])
    assert r.photon_dose == 0.0 and r.capture_photon_dose == 0.0
    # An empty sphere passes the source neutrons unattenuated: 1 / (4 pi R^2) x h(2 MeV).
    direct = cc.calculate_neutron_dose_rate([Layer(10, None)], 2e6, "AP")
    assert r.neutron_dose == pytest.approx(direct.dose, rel=1e-12)


@pytest.mark.parametrize("gap", [1.0, 40.0, 200.0])
def test_neutrons_stream_across_an_outer_void_by_the_inverse_square(gap):
    # Past the water every neutron moves outward in vacuum: the flux falls as 1/r^2.
    bare = coupled([Layer(10, WATER)])
    spaced = coupled([Layer(10, WATER), Layer(gap, None)])
    assert spaced.neutron_dose == pytest.approx(bare.neutron_dose * (10 / (10 + gap)) ** 2, rel=0.04)


def test_hydrogen_capture_photons_dominate_behind_thick_polyethylene():
    # Monte Carlo (2 MeV point source in polyethylene spheres) gives photons 0.14 % of the dose
    # behind 5 cm and 99.9 % behind 50 cm: the 2.223 MeV line of hydrogen capture.
    thin, thick = coupled([Layer(5, POLYETHYLENE)]), coupled([Layer(50, POLYETHYLENE)])
    assert thin.photon_dose / thin.total_dose < 0.05
    assert thick.photon_dose / thick.total_dose > 0.9
    assert thick.capture_photon_dose > 100 * thick.inelastic_photon_dose


def test_inelastic_photons_need_neutrons_above_the_first_level():
    # Fe56's first excited state lies at 847 keV: 500 keV neutrons and everything they slow down
    # to make no inelastic photons in iron (only the fast capture photons of the production
    # data), 2 MeV neutrons make the 847 keV line and more.
    iron = [Layer(10, Material({"Fe56": 1.0}, 7.874))]
    below, above = coupled(iron, Source("neutron", 5e5)), coupled(iron, Source("neutron", 2e6))
    assert below.inelastic_photon_dose < 0.1 * above.inelastic_photon_dose
    assert above.inelastic_photon_dose > above.capture_photon_dose


# OpenMC, 14.1 MeV isotropic point source at the centre of the spheres, AP dose at the outer
# radius in Sv per source neutron, mean and relative standard deviation
# (validation/results/fast_neutrons_vs_mc.json, 1.7e5-7.8e5 histories; ENDF/B-VII.1 iron).
D_T_ROWS = [
    ([(30.0, "iron")], 2.264e-14, 0.001, 4.953e-17, 0.007),
    ([(20.0, "iron"), (30.0, "polyethylene")], 3.635e-16, 0.021, 1.365e-16, 0.004),
]


@pytest.mark.parametrize("stack, mc_neutron, rel_neutron, mc_photon, rel_photon", D_T_ROWS)
def test_fourteen_mev_neutrons_through_iron_against_monte_carlo(stack, mc_neutron, rel_neutron, mc_photon,
                                                                 rel_photon):
    # 14 MeV neutrons in iron: (n,2n) sends two neutrons on and the inelastic continuum, (n,2n),
    # (n,p) and (n,alpha) make most of the photons. Without them the module gave 0.67 of the
    # neutron and 0.29 (iron) / 0.55 (iron + polyethylene) of the photon dose: the unsafe side.
    # Within the band every validation row is held to, 0.8 to 1.35, with 3 sigma of the
    # Monte Carlo beside it.
    materials = {"iron": Material({"Fe": 1.0}, 7.874),
                 "polyethylene": Material({"C": 1.0, "H": 2.0}, 0.95, fraction="atom")}
    r = coupled([Layer(t, materials[m]) for t, m in stack], Source("neutron", 14.1e6), BuildupModel.ans643())
    for value, mc, rel in ((r.neutron_dose, mc_neutron, rel_neutron), (r.photon_dose, mc_photon, rel_photon)):
        assert 0.8 - 3 * rel < value / mc < 1.35 + 3 * rel


def test_lead_makes_inelastic_photons_from_its_level_scheme():
    # Pb208's first excited state lies at 2614.5 keV (threshold 2627 keV): 2 MeV neutrons cannot
    # excite it, 3 MeV neutrons do. Pb206 (803 keV) and Pb207 (570, 898 keV) levels lie below
    # 2 MeV: natural lead makes inelastic photons from 2 MeV neutrons, far more than the few
    # captures of its small cross sections.
    pb208 = [Layer(10, Material({"Pb208": 1.0}, 11.35))]
    below, above = coupled(pb208, Source("neutron", 2e6)), coupled(pb208, Source("neutron", 3e6))
    assert below.inelastic_photon_dose < 0.01 * above.inelastic_photon_dose
    lead = coupled([Layer(10, Material({"Pb": 1.0}, 11.35))])
    assert lead.inelastic_photon_dose > 10 * lead.capture_photon_dose
    assert lead.nuclides_without_photons == []


def test_boron_takes_the_thermal_neutrons_from_hydrogen():
    # 5 % boron (B10 3844 b (n,alpha) against H 0.33 b capture) absorbs most thermal neutrons
    # with a 0.478 MeV photon instead of hydrogen's 2.223 MeV one: far fewer capture photons.
    plain, borated = coupled([Layer(30, POLYETHYLENE)]), coupled([Layer(30, BORATED_PE)])
    assert borated.capture_photon_dose < 0.2 * plain.capture_photon_dose


def test_ans643_photon_buildup_by_rule_medium_and_material():
    # One layer: the three multilayer rules and the layer's own material name the same factor; the
    # GP factor raises the photon dose (a few mean free paths of build-up) and leaves the neutrons.
    layers = [Layer(30, WATER)]
    plain = coupled(layers)
    outermost = coupled(layers, buildup=BuildupModel.ans643())
    assert math.isfinite(outermost.photon_dose) and math.isfinite(outermost.total_dose)
    assert 1.5 * plain.photon_dose < outermost.photon_dose < 10 * plain.photon_dose
    assert outermost.neutron_dose == plain.neutron_dose
    for same in (BuildupModel.ans643(rule="largest"), BuildupModel.ans643(rule="broder"),
                 BuildupModel.ans643(WATER)):
        r = coupled(layers, buildup=same)
        assert r.photon_dose == pytest.approx(outermost.photon_dose, rel=1e-9)
    # The standard's water medium and water's equivalent Z differ by a few per cent at most.
    assert coupled(layers, buildup=BuildupModel.ans643("water")).photon_dose == pytest.approx(
        outermost.photon_dose, rel=0.1)


def test_ans643_photon_buildup_in_thick_and_layered_shields():
    # Photons born beyond 40 mean free paths and below 15 keV are taken without an error.
    for layers in ([Layer(100, CONCRETE)], [Layer(30, POLYETHYLENE), Layer(5, STEEL), Layer(2, None)],
                   [Layer(20, BORATED_PE), Layer(10, Material({"Pb": 1.0}, 11.35))]):
        plain = coupled(layers, Source("neutron", [(1e6, 1.0), (8e6, 1.0)]))
        for rule in ("outermost", "largest", "broder"):
            r = coupled(layers, Source("neutron", [(1e6, 1.0), (8e6, 1.0)]), BuildupModel.ans643(rule=rule))
            assert math.isfinite(r.photon_dose) and r.photon_dose > plain.photon_dose


# ---------------------------------------------------------------------------------------------
# Bound hydrogen (hydrogen_binding)

# The water of the Monte Carlo runs (nuclides with neutron files; validation/results/
# bound_hydrogen_vs_mc.json) and its 2 MeV, 10 cm row: OpenMC with hydrogen bound by the
# ENDF/B-VIII.1 law H in H2O, and the same shield with hydrogen a free gas (coupled_vs_mc.json).
MC_WATER = Material({"H1": 0.6665899876728428, "H2": 7.666667613176157e-05, "O16": 0.3332066789808737,
                     "O17": 0.0001266666701517846}, 0.9997719324492962, fraction="atom")
MC_BOUND_WATER_10CM = {"neutron": (1.0580863e-13, 0.0009), "photon": (1.7000906e-15, 0.0020)}
MC_PHOTON_BOUND_OVER_FREE = (1.258, 0.008)  # bound / free-gas Monte Carlo photon dose, +- 1 sigma


def test_bound_hydrogen_against_the_bound_monte_carlo():
    # Bound hydrogen scatters thermal neutrons about twice as strongly in transport (31 b against
    # 16 b per atom in water): they leak less from a 10 cm shield and more are captured. OpenMC
    # with the S(alpha,beta) law sees 1.26 times the free-gas photon dose there.
    layers, source = [Layer(10.0, MC_WATER)], Source("neutron", 2e6)
    bound = cc.calculate_coupled_dose(layers, source, "AP", BuildupModel.ans643())
    free = cc.calculate_coupled_dose(layers, source, "AP", BuildupModel.ans643(), hydrogen_binding="free")
    explicit = cc.calculate_coupled_dose(layers, source, "AP", BuildupModel.ans643(), hydrogen_binding="bound")
    assert (bound.neutron_dose, bound.photon_dose) == (explicit.neutron_dose, explicit.photon_dose)
    # Within the band every validation row is held to, 0.8 to 1.35, with 3 sigma of the Monte Carlo.
    for value, (mc, rel) in ((bound.neutron_dose, MC_BOUND_WATER_10CM["neutron"]),
                             (bound.photon_dose, MC_BOUND_WATER_10CM["photon"])):
        assert 0.8 - 3 * rel < value / mc < 1.35 + 3 * rel
    # The model's own bound / free change against the Monte Carlo's: within 5 % (3 sigma of the
    # runs plus the model's thermal-group approximations); the fast neutrons do not see it (1 %).
    ratio, sd = MC_PHOTON_BOUND_OVER_FREE
    assert abs(bound.photon_dose / free.photon_dose - ratio) < 3 * sd + 0.05 * ratio
    assert bound.neutron_dose == pytest.approx(free.neutron_dose, rel=0.01)


def test_binding_leaves_a_shield_without_hydrogen_alone():
    layers = [Layer(20.0, STEEL)]
    bound = cc.calculate_coupled_dose(layers, NEUTRON, "AP", None)
    free = cc.calculate_coupled_dose(layers, NEUTRON, "AP", None, hydrogen_binding="free")
    assert (bound.neutron_dose, bound.photon_dose) == (free.neutron_dose, free.photon_dose)


def _coupled_with(binding):
    return cc.calculate_coupled_dose([Layer(10, WATER)], NEUTRON, "AP", None, hydrogen_binding=binding)


def _plan_with(binding):
    return cc.build_weight_windows_maybe([Layer(60, POLYETHYLENE)], NEUTRON, cc.Quantity.dose("AP"), "neutron",
                                         model="coupled", hydrogen_binding=binding)


@pytest.mark.parametrize("call", [_coupled_with, _plan_with], ids=["calculate_coupled_dose", "weight_windows"])
@pytest.mark.parametrize("value, error, message", [
    ("Bound", ValueError, "hydrogen_binding must be 'bound' or 'free', got 'Bound'"),
    ("", ValueError, "hydrogen_binding must be 'bound' or 'free', got ''"),
    ("free gas", ValueError, "hydrogen_binding must be 'bound' or 'free', got 'free gas'"),
    (None, TypeError, "hydrogen_binding"),
    (1, TypeError, "hydrogen_binding"),
])
def test_hydrogen_binding_errors(call, value, error, message):
    with pytest.raises(error, match=message):
        call(value)


def test_hydrogen_binding_is_keyword_only():
    with pytest.raises(TypeError, match="positional"):
        cc.calculate_coupled_dose([Layer(10, WATER)], NEUTRON, "AP", None, "free")
    with pytest.raises(TypeError, match="positional"):
        cc.build_weight_windows_maybe([Layer(60, POLYETHYLENE)], NEUTRON, cc.Quantity.dose("AP"), "neutron", 1.0,
                                      0.5, "coupled", "free")


def test_weight_window_plans_follow_the_binding():
    # The coupled plan of a neutron source runs the removal-diffusion model: its windows move with
    # the thermal scattering of the shield's hydrogen.
    bound, free = _plan_with("bound"), _plan_with("free")
    assert bound is not None and free is not None
    assert bound.lower_bounds != free.lower_bounds
    assert _plan_with("bound").lower_bounds == cc.build_weight_windows_maybe(
        [Layer(60, POLYETHYLENE)], NEUTRON, cc.Quantity.dose("AP"), "neutron", model="coupled").lower_bounds


# Borated polyethylene of the Monte Carlo runs (validation/coupled_vs_mc.json, free-gas hydrogen)
# and OpenMC's photon dose, 2 MeV neutrons: nearly all of it is B10's 0.478 MeV line.
MC_BORATED_PE = Material({"B10": 0.00442875, "B11": 0.0178263, "C12": 0.32242, "C13": 0.0034872,
                          "H1": 0.651763, "H2": 7.49614e-05}, 0.95, fraction="atom")


@pytest.mark.parametrize("cm, mc_photon, rel", [(10, 1.067e-15, 0.003), (20, 2.917e-16, 0.002)])
def test_boron_photons_of_epithermal_absorption(cm, mc_photon, rel):
    # Most of boron's (n,alpha) reactions happen above the thermal group (B10 absorbs 328 b
    # averaged over 0.4-100 eV); each makes the 0.478 MeV photon as a thermal one does. Counting
    # the thermal group's alone gave 0.59 / 0.60 of the Monte Carlo photon dose: the unsafe side.
    r = cc.calculate_coupled_dose([Layer(float(cm), MC_BORATED_PE)], Source("neutron", 2e6), "AP",
                                  BuildupModel.ans643(), hydrogen_binding="free")
    assert 0.8 - 3 * rel < r.photon_dose / mc_photon < 1.35 + 3 * rel


# Thin shields, 2 MeV neutrons, free-gas hydrogen (validation/results/coupled_vs_mc.json): OpenMC's
# photon dose, Sv per source neutron, and its relative standard deviation.
THIN_SHIELD_PHOTONS = [
    ("water", 5.0, 3.975e-16, 0.012),
    ("polyethylene", 5.0, 1.048e-15, 0.011),
    ("concrete", 5.0, 2.467e-16, 0.015),
    ("concrete", 10.0, 4.047e-16, 0.015),
]
MC_THIN = {"water": MC_WATER, "polyethylene": CASE3_MATERIALS["polyethylene"], "concrete": CASE3_MATERIALS["concrete"]}


@pytest.mark.parametrize("material, cm, mc_photon, rel", THIN_SHIELD_PHOTONS)
def test_thin_shields_leak_their_epithermal_neutrons(material, cm, mc_photon, rel):
    # Most neutrons leak from a few centimetres of a hydrogenous shield, many of them while
    # slowing down between 100 keV and 0.4 eV, where most collisions with hydrogen keep them in
    # their (wide) group at small angles. Diffusion with that in-group scattering taken as
    # isotropic leaked too few and thermalised twice the captures of OpenMC (photon dose 1.96
    # times OpenMC's behind 5 cm of water, 1.60 polyethylene, 1.43 / 1.37 concrete). Within the
    # band every validation row is held to, 0.8 to 1.35, with 3 sigma of the Monte Carlo.
    r = cc.calculate_coupled_dose([Layer(cm, MC_THIN[material])], Source("neutron", 2e6), "AP", BuildupModel.ans643(),
                                  hydrogen_binding="free")
    assert 0.8 - 3 * rel < r.photon_dose / mc_photon < 1.35 + 3 * rel
