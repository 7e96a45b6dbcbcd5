"""Attach a corvane_core weight-window plan to an OpenMC model, with the `corvane` bridge.

A plan holds radial edges in cm, energy edges in eV and lower bounds in (nE, nr) layout, one row
per energy bin. OpenMC wants the bounds on the mesh first and the energy last, (nr, 1, 1, nE) for
a spherical mesh with one polar and one azimuthal bin. The bridge does both steps:

    import corvane
    import corvane_core as cc

    plan = cc.build_weight_windows_maybe(layers, source, cc.Quantity.dose("AP"), "neutron")
    shield = corvane.build_model(layers, source)          # an openmc.Model inside
    if plan is not None:
        corvane.apply_weight_windows(shield.model, plan, "neutron")
    run = corvane.run_model(shield, particles=20_000, batches=10)

apply_weight_windows also sets what the windows run with (corvane.weight_window_settings): the
bounds scaled so that the birth weight 1 sits at the centre of the source's window, survival
ratio, splits per check and per history, checks at surface crossings and collisions. Or, for a
model of your own, reshape and take the settings (numpy, no OpenMC):

    ww = corvane.weight_window_arguments(plan, "neutron")
    s = corvane.weight_window_settings(plan, "neutron", source_energy=2e6)
    mesh = openmc.SphericalMesh(r_grid=ww.r_grid)
    settings.weight_windows = [openmc.WeightWindows(
        mesh, ww.lower_ww_bounds * s.bound_scale, upper_bound_ratio=s.upper_bound_ratio,
        energy_bounds=ww.energy_bounds, particle_type=ww.particle_type,
        survival_ratio=s.survival_ratio, max_split=s.max_split, weight_cutoff=s.weight_cutoff)]
    settings.weight_windows_on = True
    settings.max_history_splits = s.max_history_splits
    settings.weight_window_checkpoints = s.checkpoints()

Run: python3 examples/openmc_recipe.py   (prints the plan for 2 MeV neutrons through 50 cm of
polyethylene; with OpenMC installed it also builds the model and attaches the windows)
"""

try:
    import numpy as np
except ModuleNotFoundError as e:
    raise ModuleNotFoundError(
        'examples/openmc_recipe.py needs numpy: pip install "corvane_core[openmc]" (or pip install numpy)'
    ) from e

from corvane.weight_windows import WeightWindowArguments, weight_window_arguments, weight_window_settings  # noqa: F401


def main():
    import corvane
    import corvane_core as cc

    polyethylene = cc.Material.named("polyethylene")  # PNNL-15870 Rev. 2: CH2, 0.93 g/cm^3
    layers = [cc.Layer(50.0, polyethylene)]
    source = cc.Source("neutron", 2e6)
    plan = cc.build_weight_windows_maybe(layers, source, cc.Quantity.dose("AP"), "neutron")
    if plan is None:
        print("the shield is too thin for weight windows")
        return
    ww = weight_window_arguments(plan, "neutron")
    np.set_printoptions(precision=4, linewidth=100)
    print("2 MeV neutrons, 50 cm polyethylene, windows for the AP dose behind it")
    print(f"{plan!r}")
    print(f"openmc.SphericalMesh(r_grid=...)  r_grid [cm], {ww.r_grid.size} edges:\n  {ww.r_grid}")
    print(f"openmc.WeightWindows(mesh, lower_ww_bounds, upper_bound_ratio=5.0, energy_bounds=..., "
          f"particle_type={ww.particle_type!r})")
    print(f"  energy_bounds [eV], {ww.energy_bounds.size} edges:\n  {ww.energy_bounds}")
    print(f"  lower_ww_bounds, shape {ww.lower_ww_bounds.shape} (radial, polar, azimuthal, energy bin),"
          f" one line per energy bin:")
    for g in range(ww.energy_bounds.size - 1):
        print(f"  {ww.lower_ww_bounds[:, 0, 0, g]}")
    s = weight_window_settings(plan, "neutron", source_energy=2e6)
    print(f"weight_window_settings: bounds x {s.bound_scale:.4g} (source window "
          f"[{s.source_window[0]:.4g}, {s.source_window[1]:.4g}] around the birth weight 1), "
          f"survival_ratio={s.survival_ratio:g}, max_split={s.max_split}, "
          f"max_history_splits={s.max_history_splits}, checkpoints={s.checkpoints()}")
    try:
        corvane.require_openmc()
    except corvane.OpenMCMissingError as exc:
        print(f"not building the OpenMC model: {exc}")
        return
    shield = corvane.build_model(layers, source, geometries=["AP"])
    windows = corvane.apply_weight_windows(shield.model, plan, "neutron")
    print(f"OpenMC model with {len(shield.model.tallies)} tallies and weight windows on a "
          f"{windows.mesh.dimension} spherical mesh")


if __name__ == "__main__":
    main()
