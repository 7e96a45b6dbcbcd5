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

The function only reshapes; it needs numpy (pip install "corvane_core[openmc]"), not OpenMC.
Run as a script, it plans weight windows for a 14.1 MeV neutron source behind 1 m of concrete and
prints what it would hand to OpenMC:

    python examples/openmc_recipe.py
"""

from typing import NamedTuple

try:
    import numpy as np
except ModuleNotFoundError as e:
    raise ModuleNotFoundError(
        'examples/openmc_recipe.py needs numpy: pip install "corvane_core[openmc]" (or pip install numpy)'
    ) from e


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


def main():
    import corvane_core as cc

    concrete = cc.Material(
        {"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
         "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014},
        2.3,
    )
    layers = [cc.Layer(20.0), cc.Layer(100.0, concrete)]
    source = cc.Source("neutron", 14.1e6)
    plan = cc.build_weight_windows_maybe(layers, source, cc.Quantity.dose("AP"), "neutron")
    print("14.1 MeV neutrons, 20 cm void + 100 cm concrete, windows for the AP dose behind it")
    if plan is None:
        print("the shield is too thin to need weight windows: nothing to hand to OpenMC")
        return
    ww = weight_window_arguments(plan, "neutron")
    np.set_printoptions(precision=4, linewidth=100)
    print(f"{plan!r}")
    print(f"openmc.SphericalMesh(r_grid=...)  r_grid [cm], {ww.r_grid.size} edges:\n  {ww.r_grid}")
    print(f"openmc.WeightWindows(mesh, lower_ww_bounds, upper_bound_ratio=5.0, energy_bounds=..., "
          f"particle_type={ww.particle_type!r})")
    print(f"  energy_bounds [eV], {ww.energy_bounds.size} edges:\n  {ww.energy_bounds}")
    print(f"  lower_ww_bounds, shape {ww.lower_ww_bounds.shape} (radial, polar, azimuthal, energy bin),"
          f" one line per energy bin:")
    for g in range(ww.energy_bounds.size - 1):
        print(f"  {ww.lower_ww_bounds[:, 0, 0, g]}")


if __name__ == "__main__":
    main()
