"""Importance models of weight-window plans: the secondary photons' own importance and its skip-gate,
and the GP build-up option for photon plans (model="buildup")."""
import math

import pytest

import corvane_core as cc


def polyethylene():
    return cc.Material({"CH2": 1.0}, 0.94)


def concrete():
    # NIST "Concrete, Ordinary" mass fractions, 2.3 g/cm3.
    return cc.Material({"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                        "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}, 2.3)


NEUTRONS = cc.Source("neutron", 2e6)
SECONDARY = cc.Quantity.secondary_photon_dose("AP")

# Smallest photon mass attenuation coefficient the birth photons (at most 15 MeV) can have, cm2/g,
# rounded down from NIST XCOM (total with coherent) at 15 MeV: ordinary concrete 0.0197, polyethylene 0.0179.
MU_RHO_MIN = {"concrete": 0.0185, "polyethylene": 0.017}


@pytest.mark.parametrize("name, material, density, thickness", [
    ("polyethylene", polyethylene, 0.94, 150.0),  # 100 cm with build-up: within e^3
    ("concrete", concrete, 2.3, 100.0),
])
def test_thick_shields_get_secondary_photon_windows_falling_toward_the_detector(name, material, density, thickness):
    layers = [cc.Layer(thickness, material())]
    for model in ("uncollided", "buildup"):
        plan = cc.build_weight_windows_maybe(layers, NEUTRONS, SECONDARY, "photon", model=model)
        assert plan is not None, model
        for row in plan.lower_bounds:
            assert all(b <= a for a, b in zip(row, row[1:])), model
        # Every birth photon is attenuated at least as the hardest possible one.
        assert plan.tau_total >= MU_RHO_MIN[name] * density * thickness * (1.0 - 1e-6), model
        if model == "uncollided":
            assert plan.energy_bounds == [1000.0, 1e7] and plan.lower_bounds[0][0] == 1.0


def test_the_build_up_slows_the_fall_of_the_secondary_photon_windows():
    layers = [cc.Layer(100.0, concrete())]
    bare = cc.build_weight_windows_maybe(layers, NEUTRONS, SECONDARY, "photon")
    built = cc.build_weight_windows_maybe(layers, NEUTRONS, SECONDARY, "photon", model="buildup")
    assert 0.0 < built.tau_total < bare.tau_total


@pytest.mark.parametrize("layers", [
    [cc.Layer(10.0, polyethylene())],   # about 0.5 mfp at 2.2 MeV
    [cc.Layer(10.0, concrete())],       # about 1 mfp at 2 MeV
])
def test_thin_shields_get_no_secondary_photon_windows(layers):
    for model in ("uncollided", "buildup"):
        assert cc.build_weight_windows_maybe(layers, NEUTRONS, SECONDARY, "photon", model=model) is None


def test_secondary_photon_plan_errors():
    layers = [cc.Layer(100.0, concrete())]
    with pytest.raises(ValueError, match="XY"):
        cc.build_weight_windows_maybe(layers, NEUTRONS, cc.Quantity.secondary_photon_dose("XY"), "photon")
    with pytest.raises(ValueError):
        cc.build_weight_windows_maybe(layers, cc.Source("neutron", 0.0), SECONDARY, "photon")


# ---------------------------------------------------------------------------------------------
# Photon plans with build-up

PHOTONS = cc.Source("photon", 1.25e6)


def test_uncollided_is_the_default():
    layers = [cc.Layer(100.0, concrete())]
    for source, target, q in [(PHOTONS, "photon", cc.Quantity.dose("AP")),
                              (NEUTRONS, "neutron", cc.Quantity.flux())]:
        default = cc.build_weight_windows_maybe(layers, source, q, target)
        explicit = cc.build_weight_windows_maybe(layers, source, q, target, model="uncollided")
        assert default.lower_bounds == explicit.lower_bounds and default.r_grid == explicit.r_grid


# ---------------------------------------------------------------------------------------------
# Neutron plans with the removal-diffusion field

H_AP_2MEV = 409.0  # pSv cm2, ICRP Publication 116, neutrons, AP, 2 MeV


@pytest.mark.parametrize("thickness", [30.0, 50.0, 70.0])
def test_neutron_dose_windows_follow_the_removal_diffusion_dose(thickness):
    layers = [cc.Layer(thickness, polyethylene())]
    built = cc.build_weight_windows_maybe(layers, NEUTRONS, cc.Quantity.dose("AP"), "neutron", model="buildup")
    # tau_total = ln(uncollided dose at the source / dose at R) with the spreading removed; the
    # dose at R is the coupled calculation's neutron dose (its surface flux is the Milne emergent
    # flux, the plan's the cell fluxes extrapolated: within e^1 of each other).
    dose = cc.calculate_coupled_dose(layers, NEUTRONS, "AP").neutron_dose
    reference = math.log(H_AP_2MEV * 1e-12 / (dose * 4.0 * math.pi * thickness ** 2))
    assert built.tau_total == pytest.approx(reference, abs=1.0)
    row = built.lower_bounds[0]
    assert row[0] == 1.0 and all(b < a or b == a <= 1.000001e-6 for a, b in zip(row, row[1:]))  # floor 1e-6
    # Flux and dose plans differ once the spectrum softens with depth.
    flux = cc.build_weight_windows_maybe(layers, NEUTRONS, cc.Quantity.flux(), "neutron", model="buildup")
    assert flux.lower_bounds != built.lower_bounds and flux.tau_total < built.tau_total


def test_photon_windows_with_build_up_through_concrete():
    # 1.25 MeV photons, 100 cm ordinary concrete: mu/rho = 0.0569 cm2/g (NIST XCOM, 1.25 MeV,
    # interpolated), 13.1 mfp. Uncollided windows fall by e per bin; with the GP dose build-up
    # (concrete at 1.25 MeV, ANSI/ANS-6.4.3: B grows to a few tens at 10-15 mfp) they fall slower,
    # so the plan spans fewer decades and has fewer bins.
    layers = [cc.Layer(100.0, concrete())]
    q = cc.Quantity.dose("AP")
    bare = cc.build_weight_windows_maybe(layers, PHOTONS, q, "photon")
    built = cc.build_weight_windows_maybe(layers, PHOTONS, q, "photon", model="buildup")
    assert bare.tau_total == pytest.approx(0.0569 * 2.3 * 100.0, rel=0.03)
    assert built is not None and built.tau_total < bare.tau_total
    # tau(uncollided) - tau(build-up) = ln B at the outer surface (the coherent part removed from
    # x is below 2 % of mu at 1.25 MeV): a factor between 10 and 100 at about 13 mfp.
    log_b = bare.tau_total - built.tau_total
    assert math.log(10.0) < log_b < math.log(100.0)
    assert len(built.r_grid) < len(bare.r_grid)
    # Energy groups up to 1.1 E: the source group's bound at the source is about 1 (its birth
    # weight lies inside its window); a group's bounds fall outward; at every radius a lower
    # energy group has the higher bound (roulette for the photons that matter less).
    assert built.energy_bounds[0] == 1000.0 and built.energy_bounds[-1] == pytest.approx(1.375e6)
    top = built.lower_bounds[-1]
    assert 0.2 < top[0] <= 1.0
    for row in built.lower_bounds:
        assert all(b <= a for a, b in zip(row, row[1:]))
    for low, high in zip(built.lower_bounds, built.lower_bounds[1:]):
        assert all(a >= b for a, b in zip(low, high))
    assert max(max(row) for row in built.lower_bounds) <= 1e6


def test_build_up_plans_of_flux_and_dose_differ_for_a_spectrum():
    layers = [cc.Layer(100.0, concrete())]
    source = cc.Source("photon", [(0.5e6, 1.0), (2.5e6, 1.0)])
    flux = cc.build_weight_windows_maybe(layers, source, cc.Quantity.flux(), "photon", model="buildup")
    dose = cc.build_weight_windows_maybe(layers, source, cc.Quantity.dose("AP"), "photon", model="buildup")
    assert flux.lower_bounds != dose.lower_bounds


@pytest.mark.parametrize("bad", ["Buildup", "", "gp"])
def test_model_is_checked_exactly(bad):
    layers = [cc.Layer(100.0, concrete())]
    names = "'uncollided', 'buildup', 'coupled', 'adjoint' or 'fw_cadis'"
    with pytest.raises(ValueError, match=f"^model must be {names}, got '{bad}'$"):
        cc.build_weight_windows_maybe(layers, PHOTONS, cc.Quantity.flux(), "photon", model=bad)
    with pytest.raises(TypeError):
        cc.build_weight_windows_maybe(layers, PHOTONS, cc.Quantity.flux(), "photon", model=1)


# ---------------------------------------------------------------------------------------------
# The total dose of a neutron source (model="coupled")

DOSE = cc.Quantity.dose("AP")


def test_total_dose_windows_of_thick_polyethylene_fall_far_slower_than_the_neutron_dose_windows():
    # 2 MeV neutrons, 100 cm of polyethylene: the capture photons carry nearly all the dose. A
    # neutron anywhere is captured within a few diffusion lengths and makes about one 2.223 MeV
    # hydrogen capture photon, whose importance rises toward the surface at most as
    # exp(mu x), mu/rho = 0.0448 cm2/g (NIST XCOM, polyethylene, 2.223 MeV, interpolated between
    # 0.04675 at 2 MeV and 0.03795 at 3 MeV): 4.2 over 100 cm, less with build-up. The neutron
    # dose importance rises with the neutrons' own attenuation, more than 20 e-folds here.
    # Hydrogen a free gas: bound hydrogen halves the thermal neutrons' transport mean free path,
    # so that fewer of them sit in the last centimetres before the surface and the importance of
    # each (the neutron part, counted per neutron) rises there by about one more e-fold (4.3).
    layers = [cc.Layer(100.0, polyethylene())]
    dose = cc.calculate_coupled_dose(layers, NEUTRONS, "AP")
    assert dose.photon_dose > 100.0 * dose.neutron_dose
    total = cc.build_weight_windows_maybe(layers, NEUTRONS, DOSE, "neutron", model="coupled", hydrogen_binding="free")
    neutron = cc.build_weight_windows_maybe(layers, NEUTRONS, DOSE, "neutron", model="buildup",
                                            hydrogen_binding="free")
    assert neutron.tau_total > 20.0
    assert 1.0 <= total.tau_total < 0.0448 * 0.94 * 100.0
    row = total.lower_bounds[0]
    assert row[0] == 1.0 and all(b < a for a, b in zip(row, row[1:]))
    assert len(total.r_grid) < len(neutron.r_grid)
    # The total-dose windows stop far fewer of the thermalising neutrons that make the photons.
    assert min(row) > 1e3 * min(neutron.lower_bounds[0])


def test_total_dose_photon_windows_are_the_secondary_photon_plan():
    layers = [cc.Layer(100.0, concrete())]
    coupled = cc.build_weight_windows_maybe(layers, NEUTRONS, DOSE, "photon", model="coupled")
    secondary = cc.build_weight_windows_maybe(layers, NEUTRONS, SECONDARY, "photon", model="buildup")
    assert coupled.r_grid == secondary.r_grid and coupled.lower_bounds == secondary.lower_bounds
    assert coupled.energy_bounds == secondary.energy_bounds


@pytest.mark.parametrize("source, quantity, target", [
    (PHOTONS, cc.Quantity.dose("AP"), "photon"),           # photon sources: the build-up plan
    (NEUTRONS, cc.Quantity.flux(), "neutron"),             # flux: no total dose to follow
    (NEUTRONS, SECONDARY, "photon"),
])
def test_coupled_is_the_build_up_model_where_there_is_no_total_neutron_dose(source, quantity, target):
    layers = [cc.Layer(100.0, concrete())]
    coupled = cc.build_weight_windows_maybe(layers, source, quantity, target, model="coupled")
    built = cc.build_weight_windows_maybe(layers, source, quantity, target, model="buildup")
    assert (coupled is None) == (built is None)
    if built is not None:
        assert coupled.r_grid == built.r_grid and coupled.lower_bounds == built.lower_bounds


@pytest.mark.parametrize("layers", [
    [cc.Layer(10.0, None), cc.Layer(60.0, polyethylene()), cc.Layer(5.0, None),
     cc.Layer(10.0, cc.Material({"Fe": 1.0}, 7.874))],
    [cc.Layer(30.0, cc.Material({"Fe": 1.0}, 7.874)), cc.Layer(60.0, polyethylene())],
    [cc.Layer(80.0, polyethylene()), cc.Layer(20.0, None)],
])
def test_total_dose_windows_of_layered_shields_with_voids(layers):
    plan = cc.build_weight_windows_maybe(layers, NEUTRONS, DOSE, "neutron", model="coupled")
    assert plan is not None and plan.r_grid[-1] == pytest.approx(sum(layer.thickness for layer in layers))
    row = plan.lower_bounds[0]
    assert row[0] == 1.0 and all(0.0 < b <= a for a, b in zip(row, row[1:]))


def test_total_dose_plan_edge_cases_and_errors():
    assert cc.build_weight_windows_maybe([cc.Layer(50.0, None)], NEUTRONS, DOSE, "neutron", model="coupled") is None
    layers = [cc.Layer(50.0, polyethylene())]
    with pytest.raises(ValueError, match="XY"):
        cc.build_weight_windows_maybe(layers, NEUTRONS, cc.Quantity.dose("XY"), "neutron", model="coupled")
    with pytest.raises(ValueError):
        cc.build_weight_windows_maybe(layers, cc.Source("neutron", 0.0), DOSE, "neutron", model="coupled")


def test_total_dose_gates_neutrons_at_e_and_photons_at_e_cubed():
    # 50 cm of polyethylene, 2 MeV neutrons: the total-dose importance changes by about the
    # capture photons' uncollided optical depth, 0.0421 1/cm x 50 cm = 2.1 (see above; a neutron
    # near the surface also leaks instead of being captured), less than e^3, but the neutron plan
    # is made from e. The photons' own importance changes by less than e^3 (the same 2.1 with
    # build-up): no photon plan, as for the secondary photon dose. 10 cm: neither. Hydrogen a free
    # gas for the neutron plan's bound (bound hydrogen: 3.05, see above).
    layers = [cc.Layer(50.0, polyethylene())]
    neutron = cc.build_weight_windows_maybe(layers, NEUTRONS, DOSE, "neutron", model="coupled",
                                            hydrogen_binding="free")
    assert 1.0 <= neutron.tau_total < 3.0
    assert cc.build_weight_windows_maybe(layers, NEUTRONS, DOSE, "neutron", model="coupled").tau_total >= 1.0
    assert cc.build_weight_windows_maybe(layers, NEUTRONS, DOSE, "photon", model="coupled") is None
    assert cc.build_weight_windows_maybe(layers, NEUTRONS, SECONDARY, "photon", model="buildup") is None
    thin = [cc.Layer(10.0, polyethylene())]
    for target in ("neutron", "photon"):
        assert cc.build_weight_windows_maybe(thin, NEUTRONS, DOSE, target, model="coupled") is None
