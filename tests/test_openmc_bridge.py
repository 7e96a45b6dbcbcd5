"""The OpenMC bridge `corvane` without OpenMC: the weight-window reshape, the quantity keys, the
tallies-to-BuildupResult step, the source lines and the errors for missing OpenMC or data.
The run through OpenMC itself is in test_openmc_smoke.py."""

import math
import subprocess
import sys
import warnings
from types import SimpleNamespace

import pytest

import corvane
import corvane_core as cc
from corvane import model as shield_model
from corvane.run import _results

GEOMETRIES = corvane.GEOMETRIES


# ---------------------------------------------------------------------------------------------
# Weight windows: a plan's (nE, nr) bounds in OpenMC's (nr, 1, 1, nE) layout

@pytest.fixture
def plan():
    # 3 radial bins, 2 energy bins; the bound of (energy g, radial k) is 10 g + k + 1, all distinct.
    return SimpleNamespace(
        r_grid=[0.0, 2.0, 5.0, 9.0],
        energy_bounds=[1e-5, 1e3, 2e7],
        lower_bounds=[[10.0 * g + k + 1.0 for k in range(3)] for g in range(2)],
    )


def test_bound_of_radial_bin_k_and_energy_bin_g_lands_at_k_0_0_g(plan):
    ww = corvane.weight_window_arguments(plan, "photon")
    assert ww.lower_ww_bounds.shape == (3, 1, 1, 2)
    for g in range(2):
        for k in range(3):
            assert ww.lower_ww_bounds[k, 0, 0, g] == plan.lower_bounds[g][k]
    assert ww.r_grid.tolist() == plan.r_grid
    assert ww.energy_bounds.tolist() == plan.energy_bounds
    assert ww.particle_type == "photon"


def test_single_energy_bin_plan():
    plan = SimpleNamespace(r_grid=[0.0, 1.0, 2.0, 3.0, 4.0], energy_bounds=[1e-5, 1e7],
                           lower_bounds=[[1.0, 0.1, 0.01, 0.001]])
    ww = corvane.weight_window_arguments(plan, "neutron")
    assert ww.lower_ww_bounds.shape == (4, 1, 1, 1)
    assert ww.lower_ww_bounds[:, 0, 0, 0].tolist() == [1.0, 0.1, 0.01, 0.001]


def test_a_real_plan_reshapes_to_its_own_bins():
    layers = [cc.Layer(100.0, cc.Material({"H2O": 1.0}, 1.0))]
    plan = cc.build_weight_windows_maybe(layers, cc.Source("neutron", 2e6), cc.Quantity.dose("AP"),
                                         "neutron")
    ww = corvane.weight_window_arguments(plan, "neutron")
    n_r, n_e = len(plan.r_grid) - 1, len(plan.energy_bounds) - 1
    assert ww.lower_ww_bounds.shape == (n_r, 1, 1, n_e)
    assert ww.lower_ww_bounds[n_r - 1, 0, 0, n_e - 1] == plan.lower_bounds[n_e - 1][n_r - 1]


@pytest.mark.parametrize("particle", ["Neutron", "electron", ""])
def test_rejects_particles_openmc_windows_are_not_made_for(plan, particle):
    with pytest.raises(ValueError, match="particle_type must be 'neutron' or 'photon'"):
        corvane.weight_window_arguments(plan, particle)


def test_bounds_that_do_not_match_the_edges_are_rejected(plan):
    plan.lower_bounds = [[1.0, 0.5], [0.2, 0.1]]
    with pytest.raises(ValueError):
        corvane.weight_window_arguments(plan, "neutron")


def test_example_recipe_is_the_bridge():
    sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parents[1] / "examples"))
    from openmc_recipe import weight_window_arguments  # noqa: PLC0415
    assert weight_window_arguments is corvane.weight_window_arguments


# ---------------------------------------------------------------------------------------------
# Weight-window settings: the birth weight inside the source's window, the OpenMC settings

@pytest.mark.parametrize("source_energy, lower", [
    (None, 1.0),      # no energy: the bin with the lowest bound in the first radial bin (g = 0)
    (10.0, 1.0),      # in energy bin 0, [1e-5, 1e3]
    (1e4, 11.0),      # in energy bin 1, [1e3, 2e7]
])
@pytest.mark.parametrize("ratio", [2.0, 5.0, 10.0])
def test_birth_weight_sits_at_the_centre_of_the_source_window(plan, source_energy, lower, ratio):
    s = corvane.weight_window_settings(plan, "neutron", upper_bound_ratio=ratio,
                                       source_energy=source_energy)
    # the window [lower x scale, ratio x lower x scale] has its centre (lower + upper) / 2 at 1
    assert s.bound_scale == pytest.approx(2.0 / (lower * (1.0 + ratio)), rel=1e-12)
    assert s.source_window[0] == pytest.approx(2.0 / (1.0 + ratio), rel=1e-12)
    assert s.source_window[1] == pytest.approx(2.0 * ratio / (1.0 + ratio), rel=1e-12)
    assert s.source_weight == 1.0


def test_unscaled_windows_warn_when_the_birth_weight_is_not_inside(plan):
    # The plan's source bound is 1: the birth weight on the lower edge, where OpenMC roulettes.
    with pytest.warns(RuntimeWarning, match=r"birth weight 1 lies outside the source's window"):
        s = corvane.weight_window_settings(plan, "photon", normalise=False)
    assert s.bound_scale == 1.0 and s.source_window == (1.0, 5.0)
    plan.lower_bounds = [[0.5, 0.1, 0.01], [5.0, 1.0, 0.1]]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = corvane.weight_window_settings(plan, "photon", normalise=False)
    assert s.source_window == (0.5, 2.5)


@pytest.mark.parametrize("shield, target, quantity, model", [
    ("polyethylene", "neutron", cc.Quantity.dose("AP"), "buildup"),
    ("polyethylene", "neutron", cc.Quantity.dose("AP"), "uncollided"),
    ("iron", "photon", cc.Quantity.secondary_photon_dose("AP"), "buildup"),
])
def test_real_plans_get_the_birth_weight_inside_their_source_window(shield, target, quantity,
                                                                    model):
    material = {"polyethylene": cc.Material({"C": 1.0, "H": 2.0}, 0.95, fraction="atom"),
                "iron": cc.Material({"Fe": 1.0}, 7.874)}[shield]
    p = cc.build_weight_windows_maybe([cc.Layer(50.0, material)], cc.Source("neutron", 2e6),
                                      quantity, target, model=model)
    energy = 2e6 if target == "neutron" else None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = corvane.weight_window_settings(p, target, source_energy=energy)
    assert s.source_window[0] < 1.0 < s.source_window[1]


def test_default_settings_check_at_surfaces_and_collisions_and_bound_the_splitting(plan):
    s = corvane.weight_window_settings(plan, "neutron")
    assert s.checkpoints() == {"surface": True, "collision": True}
    assert (s.upper_bound_ratio, s.survival_ratio, s.max_split) == (5.0, 3.0, 10)
    assert 1 < s.max_history_splits < 10_000_000   # OpenMC's own default lets a history run away
    s = corvane.weight_window_settings(plan, "neutron", surface_checkpoint=False)
    assert s.checkpoints() == {"surface": False, "collision": True}


@pytest.mark.parametrize("kwargs, match", [
    ({"upper_bound_ratio": 1.0}, "upper_bound_ratio must be > 1"),
    ({"survival_ratio": 0.5}, "survival_ratio must be > 1"),
    ({"survival_ratio": 1.0}, "survival_ratio must be > 1"),
    ({"max_split": 1}, "max_split must be >= 2"),
    ({"max_history_splits": 0}, "max_history_splits must be >= 1"),
    # What OpenMC takes and then misuses: checked here, the argument named.
    ({"upper_bound_ratio": math.inf}, "upper_bound_ratio must be > 1 and finite, got inf"),
    ({"survival_ratio": math.nan}, "survival_ratio must be > 1 and finite, got nan"),
    ({"max_split": math.nan}, "max_split must be >= 2 and finite, got nan"),
    ({"max_split": 2.5}, "max_split must be a whole number, got 2.5"),
    ({"weight_cutoff": math.nan}, "weight_cutoff must be >= 0 and < 1 and finite, got nan"),
    ({"weight_cutoff": 1e300}, "weight_cutoff must be >= 0 and < 1 and finite, got 1e"),
    ({"weight_cutoff": -1.0}, "weight_cutoff must be >= 0"),
    ({"weight_cutoff": 0.5}, "weight_cutoff must be below the lowest window bound"),
])
def test_settings_outside_what_openmc_takes_are_refused(plan, kwargs, match):
    with pytest.raises(ValueError, match=match):
        corvane.weight_window_settings(plan, "neutron", **kwargs)


def test_a_source_window_without_a_positive_bound_is_refused(plan):
    plan.lower_bounds = [[0.0, 1.0, 1.0], [0.0, 1.0, 1.0]]
    with pytest.raises(ValueError, match=r"plan.lower_bounds must be finite and > 0, got .*0\.0"):
        corvane.weight_window_settings(plan, "neutron")


def test_simulate_takes_one_plan_or_plans_by_particle(plan):
    from corvane.run import _plans_by_particle  # noqa: PLC0415
    assert _plans_by_particle(None, "neutron") == {}
    assert _plans_by_particle(plan, "photon") == {"photon": plan}
    assert _plans_by_particle({"neutron": plan, "photon": None}, "neutron") == {"neutron": plan}


def test_applied_windows_carry_the_settings(plan):
    openmc = pytest.importorskip("openmc")
    model = openmc.Model(settings=openmc.Settings())
    model.settings.max_history_splits = 500   # a stricter cap set beforehand stays
    neutron = corvane.apply_weight_windows(model, plan, "neutron")
    s = corvane.weight_window_settings(plan, "photon", upper_bound_ratio=4.0, max_split=3,
                                       surface_checkpoint=False, source_energy=1e4)
    photon = corvane.apply_weight_windows(model, plan, "photon", settings=s)
    expected = corvane.weight_window_arguments(plan, "neutron").lower_ww_bounds / 3.0
    assert neutron.lower_ww_bounds == pytest.approx(expected.reshape(neutron.lower_ww_bounds.shape))
    assert photon.lower_ww_bounds.ravel()[1] == pytest.approx(11.0 * s.bound_scale)
    assert photon.upper_ww_bounds.ravel()[1] == pytest.approx(44.0 * s.bound_scale)
    assert (neutron.survival_ratio, neutron.max_split, photon.max_split) == (3.0, 10, 3)
    assert model.settings.weight_windows == [neutron, photon]
    assert model.settings.weight_windows_on is True
    assert model.settings.max_history_splits == 500
    # the neutron windows asked for surface checks: the photon windows do not switch them off
    assert model.settings.weight_window_checkpoints == {"surface": True, "collision": True}
    with pytest.raises(ValueError, match="settings are for photon windows, not neutron"):
        corvane.apply_weight_windows(model, plan, "neutron", settings=s)


def test_window_edges_become_surfaces_inside_the_layers(plan):
    # Edges 2, 5 and 9 cm over layers of 3 cm (iron) and 6 cm (void): 2 and 5 cut the layers,
    # 9 is the outer radius and 0 the centre, which cut nothing; a cut keeps its layer's fill.
    assert shield_model.checkpoint_radii([plan, None], 9.0) == [2.0, 5.0]
    assert shield_model.checkpoint_radii([plan], 20.0) == [2.0, 5.0, 9.0]
    pytest.importorskip("openmc")
    iron = cc.Material({"Fe": 1.0}, 7.874)
    shield = shield_model.build_model([cc.Layer(3.0, iron), cc.Layer(6.0)], cc.Source("photon", 1e6),
                                      ["AP"], surfaces_at=[2.0, 3.0, 5.0, 9.0, 12.0])
    cells = list(shield.model.geometry.get_all_cells().values())
    shells = [c for c in cells if c.name.startswith("layer")]
    assert [c.name for c in shells] == ["layer 0", "layer 0", "layer 1", "layer 1"]
    assert shells[0].fill is shells[1].fill is not None and shells[2].fill is shells[3].fill is None
    radii = sorted(s.r for s in shield.model.geometry.get_all_surfaces().values())
    assert radii == pytest.approx([2.0, 3.0, 5.0, 9.0, 9.0 * (1.0 + shield_model.SCORING_SHELL_FRACTION)])


def test_importing_the_bridge_does_not_import_openmc():
    code = "import sys, corvane, corvane.run; print('openmc' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


# ---------------------------------------------------------------------------------------------
# Quantity keys and BuildupResult assembly

def test_quantity_keys_follow_the_module_scheme():
    assert corvane.quantity_keys("photon", "photon", ["AP", "ISO"]) == {
        "flux": "flux-photon", "AP": "dose-AP-photon", "ISO": "dose-ISO-photon"}
    assert corvane.quantity_keys("neutron", "neutron", ["AP"]) == {
        "flux": "flux-neutron", "AP": "dose-AP-neutron"}
    # Photons of a neutron source are the coupled photons; they have no flux key of their own.
    assert corvane.quantity_keys("neutron", "photon", ["AP", "PA"]) == {
        "AP": "dose-AP-coupled-photon", "PA": "dose-PA-coupled-photon"}


@pytest.fixture(scope="module")
def iron_shield():
    return [cc.Layer(5.0, cc.Material({"Fe": 1.0}, 7.874)), cc.Layer(2.0)]


def fake_shield(layers, source, geometries, particles):
    radius = sum(layer.thickness for layer in layers)
    return shield_model.ShieldModel(model=None, layers=layers, source=source,
                                    geometries=tuple(geometries), particles=particles,
                                    radius_cm=radius, shell_cm=1e-3 * radius,
                                    lines=shield_model.source_lines(source))


def fake_tallies(shield, value_of):
    """Track-length tallies that read back as flux or dose value_of(name) at R, with 1 % std."""
    norm = shield.score_normalisation
    out = {}
    for particle in shield.particles:
        for uncollided in (False, True):
            for kind in ["flux"] + [f"dose-{g}" for g in shield.geometries]:
                name = shield_model.tally_name(kind, particle, uncollided)
                unit = 1.0 if kind == "flux" else 1e-12
                out[name] = (value_of(name) * norm / unit, 0.01 * value_of(name) * norm / unit)
    return out


def test_photon_tallies_become_total_and_uncollided_results(iron_shield):
    source = cc.Source("photon", 1e6)
    shield = fake_shield(iron_shield, source, ["AP", "ROT"], ("photon",))
    pk_flux = cc.calculate_flux(iron_shield, source)
    pk = {"flux-photon": pk_flux.flux,
          "dose-AP-photon": cc.calculate_dose(iron_shield, source, "AP").dose,
          "dose-ROT-photon": cc.calculate_dose(iron_shield, source, "ROT").dose}
    # Monte Carlo that reads 3 x the point kernel in total and exactly it uncollided.
    by_name = {"flux-photon": pk["flux-photon"], "dose-AP-photon": pk["dose-AP-photon"],
               "dose-ROT-photon": pk["dose-ROT-photon"]}

    def value_of(name):
        base = by_name[name.replace("-uncollided", "")]
        return base if name.endswith("-uncollided") else 3.0 * base

    total, uncollided = _results(shield, fake_tallies(shield, value_of))
    assert sorted(total.mc) == sorted(pk)
    for key, value in pk.items():
        assert total.pk[key] == pytest.approx(value, rel=1e-14)
        assert total.buildup[key] == pytest.approx(3.0, rel=1e-12)
        assert total.mc_std_dev[key] == pytest.approx(0.03 * value, rel=1e-12)
        assert uncollided.buildup[key] == pytest.approx(1.0, rel=1e-12)
    assert total.optical_thickness == pytest.approx(pk_flux.optical_thickness, rel=1e-15)


def test_neutron_run_adds_coupled_photon_and_total_doses():
    layers = [cc.Layer(20.0, cc.Material({"H1": 2.0, "O16": 1.0}, 1.0, fraction="atom"))]
    source = cc.Source("neutron", 2e6)
    shield = fake_shield(layers, source, ["AP"], ("neutron", "photon"))
    pk_n = cc.calculate_dose(layers, source, "AP").dose
    values = {"flux-neutron": 1e-5, "dose-AP-neutron": 4.0 * pk_n, "flux-photon": 2e-6,
              "dose-AP-photon": 1.0 * pk_n}
    total, uncollided = _results(shield, fake_tallies(
        shield, lambda name: values[name.replace("-uncollided", "")]))
    assert total.mc["dose-AP-coupled-photon"] == pytest.approx(pk_n, rel=1e-12)
    assert total.mc["dose-AP-total"] == pytest.approx(5.0 * pk_n, rel=1e-12)
    # Coupled photons and the total are relative to the neutron point kernel.
    assert total.buildup["dose-AP-total"] == pytest.approx(5.0, rel=1e-12)
    assert total.buildup["dose-AP-coupled-photon"] == pytest.approx(1.0, rel=1e-12)
    assert "flux-photon" not in total.mc
    assert sorted(uncollided.mc) == ["dose-AP-neutron", "flux-neutron"]


def test_results_are_ready_for_a_fit(tmp_path, iron_shield):
    source = cc.Source("photon", 1e6)
    results = []
    for thickness in (2.0, 4.0, 6.0):
        layers = [cc.Layer(thickness, cc.Material({"Fe": 1.0}, 7.874))]
        shield = fake_shield(layers, source, ["AP"], ("photon",))
        pk = cc.calculate_flux(layers, source).flux
        doses = {"flux-photon": pk, "dose-AP-photon": cc.calculate_dose(layers, source, "AP").dose}
        results.append(_results(shield, fake_tallies(
            shield, lambda name, d=doses, t=thickness: d[name.replace("-uncollided", "")]
            * (1.0 if name.endswith("-uncollided") else 1.0 + 0.5 * t)))[0])
    cc.BuildupResult.save(results, tmp_path / "iron.json")
    fit = cc.BuildupFit([{"iron_cm": t} for t in (2.0, 4.0, 6.0)],
                        cc.BuildupResult.load(tmp_path / "iron.json"))
    assert fit.available_quantities == ["dose-AP-photon", "flux-photon"]
    assert fit.interpolate("flux-photon", iron_cm=4.0).value == pytest.approx(3.0, rel=0.05)


# ---------------------------------------------------------------------------------------------
# Source lines and the uncollided energy windows

@pytest.mark.parametrize("energy, lines", [
    (1.25e6, [(1.25e6, 1.0)]),
    ([(1.17e6, 1.0), (1.33e6, 1.0)], [(1.17e6, 0.5), (1.33e6, 0.5)]),
    ([(6.617e5, 0.851)], [(6.617e5, 1.0)]),
])
def test_source_lines_are_normalised(energy, lines):
    got = shield_model.source_lines(cc.Source("photon", energy))
    assert [e for e, _ in got] == [e for e, _ in lines]
    assert [w for _, w in got] == pytest.approx([w for _, w in lines], rel=1e-15)


@pytest.mark.parametrize("energy", [0.0, -1.0, [], [(1e6, 0.0)], [(1e6, 1.0), (-2e6, 1.0)]])
def test_unusable_sources_are_refused(energy):
    with pytest.raises(ValueError):
        shield_model.source_lines(cc.Source("photon", energy))


def test_line_windows_are_narrow_and_must_not_touch():
    edges = shield_model.line_window_edges([(2e6, 0.5), (1e6, 0.5)])
    assert edges == pytest.approx([1e6 * (1 - 1e-6), 1e6 * (1 + 1e-6), 2e6 * (1 - 1e-6),
                                   2e6 * (1 + 1e-6)], rel=1e-15)
    with pytest.raises(ValueError, match="closer than the uncollided energy window"):
        shield_model.line_window_edges([(1e6, 0.5), (1e6 * (1 + 1e-7), 0.5)])


def test_log_log_interpolation():
    # y = x^2 on a coarse grid: log-log interpolation is exact for a power law.
    x, y = [1.0, 10.0, 100.0], [1.0, 100.0, 1e4]
    assert shield_model.log_log(x, y, 3.0) == pytest.approx(9.0, rel=1e-13)
    assert shield_model.log_log(x, y, 100.0) == pytest.approx(1e4, rel=1e-15)
    assert shield_model.log_log(x, y, 200.0) == 0.0


# ---------------------------------------------------------------------------------------------
# Missing OpenMC or data

def test_missing_openmc_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "openmc", None)
    with pytest.raises(corvane.OpenMCMissingError, match=r"pip install corvane_core\[openmc\]"):
        corvane.require_openmc()
    with pytest.raises(corvane.OpenMCMissingError):
        corvane.simulate([cc.Layer(1.0)], cc.Source("photon", 1e6))


def test_missing_data_names_the_argument_and_the_variable(monkeypatch, tmp_path):
    monkeypatch.delenv("OPENMC_CROSS_SECTIONS", raising=False)
    with pytest.raises(corvane.DataMissingError, match="cross_sections=.*OPENMC_CROSS_SECTIONS"):
        corvane.resolve_data_location(None)
    monkeypatch.setenv("OPENMC_CROSS_SECTIONS", str(tmp_path / "nowhere"))
    with pytest.raises(corvane.DataMissingError, match=r"nowhere \(from \$OPENMC_CROSS_SECTIONS\)"):
        corvane.resolve_data_location(None)


def test_data_location_is_a_library_file_or_a_data_folder(tmp_path):
    xml = tmp_path / "cross_sections.xml"
    xml.write_text("<cross_sections/>")
    (tmp_path / "photon").mkdir()
    assert corvane.resolve_data_location(xml) == ("xml", xml)
    assert corvane.resolve_data_location(str(tmp_path)) == ("folder", tmp_path)
    with pytest.raises(corvane.DataMissingError):
        corvane.resolve_data_location(tmp_path / "photon")
