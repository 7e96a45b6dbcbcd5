"""The OpenMC recipe reorders a plan's (nE, nr) bounds into OpenMC's (nr, 1, 1, nE) layout."""

import pathlib
import sys
from types import SimpleNamespace

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
from openmc_recipe import weight_window_arguments  # noqa: E402


@pytest.fixture
def plan():
    # 3 radial bins, 2 energy bins; the bound of (energy g, radial k) is 10 g + k + 1, all distinct.
    return SimpleNamespace(
        r_grid=[0.0, 2.0, 5.0, 9.0],
        energy_bounds=[1e-5, 1e3, 2e7],
        lower_bounds=[[10.0 * g + k + 1.0 for k in range(3)] for g in range(2)],
    )


def test_bound_of_radial_bin_k_and_energy_bin_g_lands_at_k_0_0_g(plan):
    ww = weight_window_arguments(plan, "photon")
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
    ww = weight_window_arguments(plan, "neutron")
    assert ww.lower_ww_bounds.shape == (4, 1, 1, 1)
    assert ww.lower_ww_bounds[:, 0, 0, 0].tolist() == [1.0, 0.1, 0.01, 0.001]


@pytest.mark.parametrize("particle", ["Neutron", "electron", ""])
def test_rejects_particles_openmc_windows_are_not_made_for(plan, particle):
    with pytest.raises(ValueError):
        weight_window_arguments(plan, particle)


def test_bounds_that_do_not_match_the_edges_are_rejected(plan):
    plan.lower_bounds = [[1.0, 0.5], [0.2, 0.1]]
    with pytest.raises(ValueError):
        weight_window_arguments(plan, "neutron")


def test_recipe_does_not_need_openmc(plan):
    weight_window_arguments(plan, "neutron")
    assert "openmc" not in sys.modules
