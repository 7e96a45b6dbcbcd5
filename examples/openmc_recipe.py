"""Attach a corvane_core weight-window plan to an OpenMC model.

A plan holds radial edges in cm, energy edges in eV and lower bounds in (nE, nr) layout, one row
per energy bin. OpenMC wants the bounds on the mesh first and the energy last, (nr, 1, 1, nE) for
a spherical mesh with one polar and one azimuthal bin:

    import openmc
    import corvane_core as cc
    from openmc_recipe import weight_window_arguments

    plan = cc.build_weight_windows_maybe(layers, source, cc.Quantity.dose("AP"), "neutron")
    if plan is not None:
        ww = weight_window_arguments(plan, "neutron")
        mesh = openmc.SphericalMesh(r_grid=ww.r_grid)
        settings.weight_windows = [openmc.WeightWindows(
            mesh, ww.lower_ww_bounds, upper_bound_ratio=5.0,
            energy_bounds=ww.energy_bounds, particle_type=ww.particle_type)]

The function only reshapes; it needs numpy, not OpenMC.
"""

from typing import NamedTuple

import numpy as np


class WeightWindowArguments(NamedTuple):
    r_grid: np.ndarray           # (nr + 1,) radial edges in cm, for openmc.SphericalMesh(r_grid=...)
    lower_ww_bounds: np.ndarray  # (nr, 1, 1, nE) lower weight bounds
    energy_bounds: np.ndarray    # (nE + 1,) energy edges in eV
    particle_type: str           # "neutron" or "photon"


def weight_window_arguments(plan, particle_type):
    """Return what openmc.WeightWindows needs for `plan` (anything with `r_grid`,
    `energy_bounds` and `lower_bounds` lists) and the particle the windows are for."""
    if particle_type not in ("neutron", "photon"):
        raise ValueError(f"particle_type must be 'neutron' or 'photon', got {particle_type!r}")
    r_grid = np.asarray(plan.r_grid, dtype=float)
    energy_bounds = np.asarray(plan.energy_bounds, dtype=float)
    n_r = len(r_grid) - 1
    n_e = len(energy_bounds) - 1
    lower = np.asarray(plan.lower_bounds, dtype=float).reshape(n_e, n_r)  # row g: energy bin g
    # Radial bin first, one polar and one azimuthal bin, energy last.
    lower_ww_bounds = np.ascontiguousarray(lower.T).reshape(n_r, 1, 1, n_e)
    return WeightWindowArguments(r_grid, lower_ww_bounds, energy_bounds, particle_type)
