"""Attach a corvane_core weight-window plan to an OpenMC model.

A plan holds radial edges in cm, energy edges in eV and lower bounds in (nE, nr) layout, one row
per energy bin. OpenMC wants the bounds on the mesh first and the energy last, (nr, 1, 1, nE) for
a spherical mesh with one polar and one azimuthal bin. `weight_window_arguments` only reshapes
(it needs numpy, not OpenMC); `apply_weight_windows` builds the `openmc.WeightWindows` and
switches them on in the model's settings.
"""

from typing import NamedTuple

import numpy as np

WEIGHT_WINDOW_PARTICLES = ("neutron", "photon")


class WeightWindowArguments(NamedTuple):
    r_grid: np.ndarray           # (nr + 1,) radial edges in cm, for openmc.SphericalMesh(r_grid=...)
    lower_ww_bounds: np.ndarray  # (nr, 1, 1, nE) lower weight bounds
    energy_bounds: np.ndarray    # (nE + 1,) energy edges in eV
    particle_type: str           # "neutron" or "photon"


def weight_window_arguments(plan, particle_type):
    """weight_window_arguments(plan, particle_type)
    --

    Return what openmc.WeightWindows needs for `plan` (anything with `r_grid`, `energy_bounds`
    and `lower_bounds` lists, such as a corvane_core.WeightWindowPlan) and the particle the
    windows are for ("neutron" or "photon").
    """
    if particle_type not in WEIGHT_WINDOW_PARTICLES:
        raise ValueError(f"particle_type must be 'neutron' or 'photon', got {particle_type!r}")
    r_grid = np.asarray(plan.r_grid, dtype=float)
    energy_bounds = np.asarray(plan.energy_bounds, dtype=float)
    n_r = len(r_grid) - 1
    n_e = len(energy_bounds) - 1
    lower = np.asarray(plan.lower_bounds, dtype=float).reshape(n_e, n_r)  # row g: energy bin g
    # Radial bin first, one polar and one azimuthal bin, energy last.
    lower_ww_bounds = np.ascontiguousarray(lower.T).reshape(n_r, 1, 1, n_e)
    return WeightWindowArguments(r_grid, lower_ww_bounds, energy_bounds, particle_type)


def apply_weight_windows(model, plan, particle_type, upper_bound_ratio=5.0):
    """apply_weight_windows(model, plan, particle_type, upper_bound_ratio=5.0)
    --

    Add the weight windows of `plan` for `particle_type` to `model.settings` (an openmc.Model)
    on a spherical mesh centred on the source, and switch weight windows on. The windows cover
    the plan's radial edges only; beyond the last edge particles run without windows. Returns
    the openmc.WeightWindows object.
    """
    from ._openmc import require_openmc  # noqa: PLC0415

    openmc = require_openmc()
    ww = weight_window_arguments(plan, particle_type)
    mesh = openmc.SphericalMesh(r_grid=ww.r_grid)
    windows = openmc.WeightWindows(
        mesh, ww.lower_ww_bounds, upper_bound_ratio=upper_bound_ratio,
        energy_bounds=ww.energy_bounds, particle_type=ww.particle_type)
    existing = list(model.settings.weight_windows or [])
    model.settings.weight_windows = existing + [windows]
    model.settings.weight_windows_on = True
    return windows
