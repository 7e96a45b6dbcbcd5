"""Neutron weight windows from the adjoint of the removal-diffusion model (model="adjoint", CADIS,
and model="fw_cadis", FW-CADIS): their energy bins, the source's window, where they fall back to
the build-up plan, and their errors. The adjoint itself is checked against the forward model by
reciprocity in tests/cpp/test_neutron_adjoint.cpp."""
import math

import pytest

import corvane_core as cc

np = pytest.importorskip("numpy")
from corvane.weight_windows import weight_window_arguments, weight_window_settings  # noqa: E402


def polyethylene():
    return cc.Material({"CH2": 1.0}, 0.94)


def concrete():
    # NIST "Concrete, Ordinary" mass fractions, 2.3 g/cm3.
    return cc.Material({"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                        "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}, 2.3)


DOSE = cc.Quantity.dose("AP")
# The removal-diffusion model's group bounds (eV), ascending: data/README.md.
GROUP_EDGES = [0.4, 100.0, 1e4, 1e5, 3e5, 5e5, 8e5, 1.2e6, 1.7e6, 2.5e6, 3.5e6, 5e6, 7e6, 1e7, 1.4e7]

CASES = [
    ("2 MeV, polyethylene 50 cm", [cc.Layer(50.0, polyethylene())], cc.Source("neutron", 2e6), 2e6),
    ("14.1 MeV, concrete 100 cm", [cc.Layer(100.0, concrete())], cc.Source("neutron", 14.1e6), 14.1e6),
    ("spectrum, iron and polyethylene with a gap",
     [cc.Layer(10.0, cc.Material({"Fe": 1.0}, 7.874)), cc.Layer(5.0, None), cc.Layer(40.0, polyethylene())],
     cc.Source("neutron", [(1e6, 0.3), (4e6, 0.7)]), None),
]


@pytest.mark.parametrize("model", ["adjoint", "fw_cadis"])
@pytest.mark.parametrize("name, layers, source, energy", CASES, ids=[c[0] for c in CASES])
def test_one_bin_per_group_and_the_source_starts_inside_its_window(model, name, layers, source, energy):
    plan = cc.build_weight_windows_maybe(layers, source, DOSE, "neutron", model=model)
    assert plan is not None
    bounds = plan.energy_bounds
    assert bounds[0] == 1e-5 and bounds[1:-1] == pytest.approx(GROUP_EDGES, rel=1e-12)
    top = max(e for e, _ in source.energy) if isinstance(source.energy, list) else source.energy
    assert bounds[-1] >= max(2e7, 1.1 * top)
    assert len(plan.lower_bounds) == len(bounds) - 1
    assert plan.r_grid[0] == 0.0 and plan.r_grid[-1] == pytest.approx(sum(l.thickness for l in layers))
    for row in plan.lower_bounds:
        assert len(row) == len(plan.r_grid) - 1
        assert all(math.isfinite(b) and 1e-8 <= b <= 1e8 for b in row)
    # The source neutrons' bin: bounds fall toward the detector, and a birth weight of 1 lies in
    # the bridge's source window.
    if energy is not None:
        b = next(i for i in range(len(bounds) - 1) if bounds[i] <= energy < bounds[i + 1])
        row = plan.lower_bounds[b]
        assert all(y < x for x, y in zip(row, row[1:]))
        assert 0.1 < row[0] <= 1.0
        s = weight_window_settings(plan, "neutron", source_energy=energy)
        assert s.source_window[0] < 1.0 < s.source_window[1]
    # The bridge's layout: radial bin first, energy last.
    args = weight_window_arguments(plan, "neutron")
    assert args.lower_ww_bounds.shape == (len(plan.r_grid) - 1, 1, 1, len(bounds) - 1)


def test_thermal_neutrons_near_the_source_matter_less_than_source_neutrons():
    # 50 cm of polyethylene: a neutron slowed down near the source must still diffuse through
    # almost all of it, so its bound near the source is far above the source neutron's; near the
    # surface, thermal neutrons leak out and are among the most important.
    layers = [cc.Layer(50.0, polyethylene())]
    plan = cc.build_weight_windows_maybe(layers, cc.Source("neutron", 2e6), DOSE, "neutron", model="adjoint")
    thermal, source = plan.lower_bounds[0], plan.lower_bounds[9]
    assert thermal[0] > 10.0 * source[0]
    assert thermal[-1] < thermal[0] * 1e-3


@pytest.mark.parametrize("model", ["adjoint", "fw_cadis"])
@pytest.mark.parametrize("layers, source, quantity, target", [
    ([cc.Layer(100.0, concrete())], cc.Source("photon", 1.25e6), DOSE, "photon"),
    ([cc.Layer(100.0, concrete())], cc.Source("neutron", 2e6), cc.Quantity.secondary_photon_dose("AP"), "photon"),
    ([cc.Layer(150.0, polyethylene())], cc.Source("neutron", 2e6), DOSE, "photon"),
    ([cc.Layer(50.0, None)], cc.Source("neutron", 2e6), DOSE, "neutron"),
])
def test_everything_else_is_the_build_up_plan(model, layers, source, quantity, target):
    plan = cc.build_weight_windows_maybe(layers, source, quantity, target, model=model)
    built = cc.build_weight_windows_maybe(layers, source, quantity, target, model="buildup")
    assert (plan is None) == (built is None)
    if built is not None:
        assert plan.r_grid == built.r_grid and plan.lower_bounds == built.lower_bounds
        assert plan.energy_bounds == built.energy_bounds


def test_flux_and_dose_plans_differ_but_fw_cadis_is_the_same_for_both():
    layers = [cc.Layer(50.0, polyethylene())]
    source = cc.Source("neutron", 2e6)
    plan = {(m, q): cc.build_weight_windows_maybe(layers, source, quantity, "neutron", model=m)
            for m in ("adjoint", "fw_cadis") for q, quantity in (("flux", cc.Quantity.flux()), ("dose", DOSE))}
    assert plan["adjoint", "flux"].lower_bounds != plan["adjoint", "dose"].lower_bounds
    for a, b in zip(plan["fw_cadis", "flux"].lower_bounds, plan["fw_cadis", "dose"].lower_bounds):
        assert a == pytest.approx(b, rel=1e-9)


def test_thin_shields_get_no_plan_and_errors_are_raised():
    source = cc.Source("neutron", 2e6)
    for model in ("adjoint", "fw_cadis"):
        assert cc.build_weight_windows_maybe([cc.Layer(3.0, polyethylene())], source, DOSE, "neutron",
                                             model=model) is None
        assert cc.build_weight_windows_maybe([], source, DOSE, "neutron", model=model) is None
        with pytest.raises(ValueError, match="XY"):
            cc.build_weight_windows_maybe([cc.Layer(50.0, polyethylene())], source, cc.Quantity.dose("XY"),
                                          "neutron", model=model)
        with pytest.raises(ValueError):
            cc.build_weight_windows_maybe([cc.Layer(50.0, polyethylene())], cc.Source("neutron", -1.0), DOSE,
                                          "neutron", model=model)
