"""The OpenMC model of an extended-source problem and its mesh weight windows, built without
running OpenMC (skipped when OpenMC is not installed)."""
import numpy as np
import pytest

import corvane_core as cc
from conftest import IRON, WATER

openmc = pytest.importorskip("openmc")
import corvane  # noqa: E402

# A water box source (its own body) overlapping an iron slab; detectors in the void and in the slab.
SOURCE = cc.ExtendedSource.box((0.0, -10.0, -10.0), (20.0, 10.0, 10.0), [(1.0e6, 3.0), (0.5e6, 1.0)], material=WATER)
SHIELDS = [cc.Shield.slab(IRON, 15.0, 40.0)]
DETECTORS = [(80.0, 0.0, 0.0), (30.0, 5.0, 0.0)]


@pytest.fixture
def extended():
    return corvane.build_extended_model(SHIELDS, SOURCE, DETECTORS, detector_radius=2.0, margin=10.0,
                                        detector_shells=(4.0, 6.0))


def cell_at(model, point):
    return model.geometry.find(point)[-1]


@pytest.mark.parametrize("point, holder", [
    ((5.0, 0.0, 0.0), "shield 0"),      # the source's own water body
    ((17.0, 0.0, 0.0), "shield 0"),     # where the body overlaps the slab, the body (listed first) holds it
    ((17.0, 15.0, 0.0), "shield 1"),    # the slab beside the body
    ((60.0, 0.0, 0.0), "medium"),
    ((80.0, 0.0, 1.0), "detector 0"),
    ((80.0, 0.0, 5.0), "detector 0 shell 6"),
    ((30.0, 5.0, 1.0), "detector 1"),
])
def test_cells_hold_the_points_as_the_point_kernel_does(extended, point, holder):
    assert cell_at(extended.model, point).name == holder


def test_detectors_take_the_fill_of_their_place_and_one_tally_scores_them(extended):
    void_detector, iron_detector = extended.detector_cells
    assert void_detector.fill is None
    assert iron_detector.fill is cell_at(extended.model, (17.0, 15.0, 0.0)).fill
    [tally] = extended.model.tallies
    cells = [f for f in tally.filters if isinstance(f, openmc.CellFilter)][0]
    assert list(cells.bins) == [c.id for c in extended.detector_cells]
    # Box source, lines drawn by intensity.
    source = extended.model.settings.source[0]
    assert isinstance(source.space, openmc.stats.Box)
    assert list(source.energy.x) == [1.0e6, 0.5e6] and list(source.energy.p) == pytest.approx([0.75, 0.25])
    low, high = extended.bounds
    assert np.allclose(low, (-10.0, -20.0, -20.0)) and np.allclose(high, (92.0, 20.0, 20.0))


def test_slices_cut_the_shields_and_leave_the_medium_whole():
    sliced = corvane.build_extended_model(SHIELDS, SOURCE, DETECTORS, detector_radius=2.0,
                                          slices=("x", [10.0, 25.0]))
    cells = sliced.model.geometry.get_all_cells().values()
    # Each of the two shields (the source's body, the slab) in three slices; one medium cell.
    assert sorted(c.name for c in cells if c.name.startswith("shield")) == ["shield 0"] * 3 + ["shield 1"] * 3
    assert [c.name for c in cells].count("medium") == 1
    iron = cell_at(sliced.model, (17.0, 15.0, 0.0)).fill
    for x in (16.0, 26.0, 39.0):  # both sides of the cut at 25 cm: still iron
        assert cell_at(sliced.model, (x, 15.0, 0.0)).fill is iron
    with pytest.raises(ValueError, match="along 'x', 'y' or 'z'"):
        corvane.build_extended_model(SHIELDS, SOURCE, DETECTORS, slices=("r", [1.0]))


def test_sources_openmc_cannot_draw_are_refused():
    tilted = cc.ExtendedSource.cylinder((0.0, 0.0, 0.0), (10.0, 0.0, 0.0), 5.0, 1e6)
    with pytest.raises(ValueError, match="axis along z"):
        corvane.build_extended_model([], tilted, [(50.0, 0.0, 0.0)])
    skew = cc.ExtendedSource.line((0.0, 0.0, 0.0), (10.0, 10.0, 0.0), 1e6)
    with pytest.raises(ValueError, match="along x, y or z"):
        corvane.build_extended_model([], skew, [(50.0, 0.0, 0.0)])


def test_window_bounds_reach_openmc_with_x_fastest_and_energy_slowest():
    dimension, n_e = (2, 3, 4), 2
    flat = np.arange(1.0, 1.0 + n_e * 24)
    plan = {"dimension": dimension, "energy_bounds": [1e3, 1e5, 2e6], "lower_bounds": flat,
            "upper_bound_ratio": 5.0}
    bounds = corvane.mesh_lower_bounds(plan)
    for i, j, k, g in [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (1, 2, 3, 1)]:
        assert bounds[i, j, k, g] == flat[g * 24 + i + 2 * (j + 3 * k)]
    mesh = openmc.RegularMesh()
    mesh.lower_left, mesh.upper_right, mesh.dimension = (0, 0, 0), (2, 3, 4), dimension
    model = openmc.Model(settings=openmc.Settings())
    windows = corvane.attach_mesh_weight_windows(model, plan, mesh)
    assert model.settings.weight_windows_on
    # What OpenMC writes (and its transport reads, mesh bin i + nx (j + ny k) within each energy
    # group): the plan's own order.
    written = [float(v) for v in windows.to_xml_element().find("lower_ww_bounds").text.split()]
    assert written == list(flat)
    other = openmc.RegularMesh()
    other.lower_left, other.upper_right, other.dimension = (0, 0, 0), (2, 3, 4), (4, 3, 2)
    with pytest.raises(ValueError, match="plan's mesh"):
        corvane.attach_mesh_weight_windows(model, plan, other)


def test_plans_follow_the_openmc_mesh_given():
    point = cc.ExtendedSource.point((0.0, 0.0, 0.0), 1e6)
    cylinder = openmc.CylindricalMesh(r_grid=[0.0, 5.0, 10.0], z_grid=[-5.0, 5.0], phi_grid=[0.0, np.pi, 2 * np.pi])
    plan = corvane.plan_mesh_weight_windows([], point, [(30.0, 0.0, 0.0)], cylinder, energy_bounds=[1e5, 2e6])
    assert plan["mesh"] == "cylindrical" and plan["dimension"] == (2, 2, 1)
    direct = cc.build_cylindrical_mesh_weight_windows([], point, [(30.0, 0.0, 0.0)], [0.0, 5.0, 10.0], [-5.0, 5.0],
                                                      phi_grid=[0.0, np.pi, 2 * np.pi], energy_bounds=[1e5, 2e6])
    assert list(plan["lower_bounds"]) == list(direct["lower_bounds"])
