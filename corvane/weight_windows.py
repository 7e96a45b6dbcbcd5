"""Attach a corvane_core weight-window plan to an OpenMC model.

A plan holds radial edges in cm, energy edges in eV and lower bounds in (nE, nr) layout, one row
per energy bin. OpenMC wants the bounds on the mesh first and the energy last, (nr, 1, 1, nE) for
a spherical mesh with one polar and one azimuthal bin. `weight_window_arguments` only reshapes
(it needs numpy, not OpenMC); `apply_weight_windows` builds the `openmc.WeightWindows` and
switches them on in the model's settings, with the OpenMC settings of `weight_window_settings`.

The plans put the lower bound at 1 at the source itself, the birth weight of every OpenMC source
particle, so the source's window (the first radial bin) starts at about 1 (0.6 for 1.25 MeV
photons in concrete): the birth weight sits near the window's lower edge, where OpenMC plays
roulette (a weight at or below the lower bound is rouletted). `weight_window_settings` therefore scales
every bound by one factor so that the birth weight lies at the centre (lower + upper) / 2 of the
source's window, [2 / (1 + u), 2 u / (1 + u)] for an upper-bound ratio u. One factor on every
bound changes no importance ratio, so the answer stays unbiased. OpenMC 0.16 rescales the windows
of each particle the same way itself (to its birth weight over the centre of the window it was
born in; runs with scaled and unscaled bounds give identical tallies), so there the scaling only
makes the windows written the windows run; an OpenMC without that rescaling needs it.
"""

import math
import warnings
from typing import NamedTuple

import numpy as np

WEIGHT_WINDOW_PARTICLES = ("neutron", "photon")


class WeightWindowArguments(NamedTuple):
    r_grid: np.ndarray           # (nr + 1,) radial edges in cm, for openmc.SphericalMesh(r_grid=...)
    lower_ww_bounds: np.ndarray  # (nr, 1, 1, nE) lower weight bounds
    energy_bounds: np.ndarray    # (nE + 1,) energy edges in eV
    particle_type: str           # "neutron" or "photon"


def _edges(values, name, unit, lowest):
    """A 1-D array of at least two finite, strictly increasing edges, the first >= `lowest`
    (> 0 when `lowest` is None): what OpenMC's meshes and energy bins take without a word and
    then misuse."""
    edges = np.asarray(values, dtype=float)
    if edges.ndim != 1 or edges.size < 2:
        raise ValueError(f"{name} must hold at least two edges, got {edges.size}")
    if not np.all(np.isfinite(edges)):
        raise ValueError(f"{name} must be finite, got {float(edges[~np.isfinite(edges)][0])!r} {unit}")
    if not np.all(np.diff(edges) > 0.0):
        k = int(np.argmax(~(np.diff(edges) > 0.0)))
        raise ValueError(f"{name} must increase strictly: edge {k + 1} is {float(edges[k + 1])!r} {unit} "
                         f"after {float(edges[k])!r}")
    if (edges[0] < lowest) if lowest is not None else not edges[0] > 0.0:
        bound = f">= {lowest!r}" if lowest is not None else "> 0"
        raise ValueError(f"{name} must start {bound}, got {float(edges[0])!r} {unit}")
    return edges


def _finite_number(value, name, low, high=math.inf, *, low_open=True):
    """float(value), refused with the argument named unless finite and within (low, high)."""
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, got {value!r}") from None
    inside = (number > low if low_open else number >= low) and number < high
    if not (math.isfinite(number) and inside):
        limits = f"{'>' if low_open else '>='} {low:g}" + (f" and < {high:g}" if high < math.inf else "")
        raise ValueError(f"{name} must be {limits} and finite, got {value!r}")
    return number


def _count(value, name, lowest):
    """int(value) for a whole number >= lowest, refused with the argument named otherwise."""
    number = _finite_number(value, name, lowest, low_open=False)
    if number != int(number):
        raise ValueError(f"{name} must be a whole number, got {value!r}")
    return int(number)


def weight_window_arguments(plan, particle_type):
    """weight_window_arguments(plan, particle_type)
    --

    Return what openmc.WeightWindows needs for `plan` (anything with `r_grid`, `energy_bounds`
    and `lower_bounds` lists, such as a corvane_core.WeightWindowPlan) and the particle the
    windows are for ("neutron" or "photon"). Raises ValueError, naming the field, for radial
    or energy edges that are fewer than two, not finite or not strictly increasing (radii from
    0 up, energies above 0), and for lower bounds that do not fill the (nE, nr) table or are
    not finite and > 0: OpenMC would take them and misplace or drop the windows.
    """
    if particle_type not in WEIGHT_WINDOW_PARTICLES:
        raise ValueError(f"particle_type must be 'neutron' or 'photon', got {particle_type!r}")
    r_grid = _edges(plan.r_grid, "plan.r_grid", "cm", 0.0)
    energy_bounds = _edges(plan.energy_bounds, "plan.energy_bounds", "eV", None)
    n_r = len(r_grid) - 1
    n_e = len(energy_bounds) - 1
    lower = np.asarray(plan.lower_bounds, dtype=float)
    if lower.size != n_e * n_r:
        raise ValueError(f"plan.lower_bounds must hold {n_e} x {n_r} = {n_e * n_r} bounds (energy bins "
                         f"x radial bins), got {lower.size}")
    if not np.all(np.isfinite(lower) & (lower > 0.0)):
        bad = lower.ravel()[~(np.isfinite(lower.ravel()) & (lower.ravel() > 0.0))][0]
        raise ValueError(f"plan.lower_bounds must be finite and > 0, got {float(bad)!r}")
    lower = lower.reshape(n_e, n_r)  # row g: energy bin g
    # Radial bin first, one polar and one azimuthal bin, energy last.
    lower_ww_bounds = np.ascontiguousarray(lower.T).reshape(n_r, 1, 1, n_e)
    return WeightWindowArguments(r_grid, lower_ww_bounds, energy_bounds, particle_type)


class WeightWindowSettings(NamedTuple):
    """The OpenMC settings a weight-window plan runs with (see weight_window_settings)."""

    particle_type: str           # "neutron" or "photon"
    upper_bound_ratio: float     # upper bound / lower bound of every window
    survival_ratio: float        # weight after a won roulette / lower bound
    max_split: int               # most particles one window check makes of one
    max_history_splits: int      # settings.max_history_splits: most splits in one history
    weight_cutoff: float         # weights below this are killed
    surface_checkpoint: bool     # windows checked at surface crossings
    collision_checkpoint: bool   # windows checked at collisions
    source_weight: float         # birth weight of a source particle (OpenMC's is 1)
    bound_scale: float           # factor applied to every lower bound of the plan
    source_window: tuple         # (lower, upper) of the source's window after the scaling

    def checkpoints(self):
        """The dict for openmc.Settings.weight_window_checkpoints."""
        return {"surface": self.surface_checkpoint, "collision": self.collision_checkpoint}


def _source_energy_bin(energy_bounds, source_energy, first_bin_bounds):
    """Energy bin of the source: the one holding `source_energy`, else the bin with the lowest
    bound in the first radial bin (the plans give the planned spectrum the lowest bound there)."""
    if source_energy is not None:
        e = float(source_energy)
        for g in range(len(energy_bounds) - 1):
            if energy_bounds[g] <= e <= energy_bounds[g + 1]:
                return g
    return int(np.argmin(first_bin_bounds))


def weight_window_settings(plan, particle_type, *, upper_bound_ratio=5.0, survival_ratio=3.0,
                           max_split=10, max_history_splits=10_000, weight_cutoff=1e-38,
                           surface_checkpoint=True, collision_checkpoint=True, source_energy=None,
                           normalise=True):
    """weight_window_settings(plan, particle_type, *, upper_bound_ratio=5.0, survival_ratio=3.0, max_split=10, max_history_splits=10000, weight_cutoff=1e-38, surface_checkpoint=True, collision_checkpoint=True, source_energy=None, normalise=True)
    --

    The OpenMC settings that go with the windows of `plan` for `particle_type`, as a
    WeightWindowSettings (numpy, no OpenMC). apply_weight_windows uses them.

    Args:
        upper_bound_ratio: upper bound / lower bound of every window (finite, > 1).
        survival_ratio: weight of a particle that wins its roulette / lower bound (above 1; at
            most upper_bound_ratio keeps the survivor inside its window).
        max_split: most particles a single window check makes of one (at least 2).
        max_history_splits: most splits in one history (OpenMC's default, ten million, lets a
            runaway history fill the memory).
        weight_cutoff: weights below this are killed (finite, >= 0 and below the lowest
            window bound after the scaling).
        surface_checkpoint, collision_checkpoint: where OpenMC checks the windows. OpenMC checks
            at collisions only unless told; a particle crossing a void or a thin layer without a
            collision is then split late.
        source_energy: the source's energy in eV, for the energy bin of the source's window
            (default: the bin with the lowest bound in the first radial bin).
        normalise: scale every bound so that the birth weight 1 lies at the centre
            (lower + upper) / 2 of the source's window (the first radial bin, the source's
            energy bin). With False the bounds stay as planned, and a birth weight outside the
            open window (at or below its lower bound, where OpenMC roulettes, or above its upper
            bound) gives a RuntimeWarning.
    """  # noqa: E501 (the signature line of a text signature is one line)
    if particle_type not in WEIGHT_WINDOW_PARTICLES:
        raise ValueError(f"particle_type must be 'neutron' or 'photon', got {particle_type!r}")
    upper_bound_ratio = _finite_number(upper_bound_ratio, "upper_bound_ratio", 1.0)
    survival_ratio = _finite_number(survival_ratio, "survival_ratio", 1.0)
    max_split = _count(max_split, "max_split", 2)
    max_history_splits = _count(max_history_splits, "max_history_splits", 1)
    # Below every window: a cutoff at or above a lower bound kills what the window would keep.
    weight_cutoff = _finite_number(weight_cutoff, "weight_cutoff", 0.0, 1.0, low_open=False)
    ww = weight_window_arguments(plan, particle_type)
    first = ww.lower_ww_bounds[0, 0, 0, :]
    g = _source_energy_bin(ww.energy_bounds, source_energy, first)
    lower = float(first[g])
    if not lower > 0.0 or not math.isfinite(lower):
        raise ValueError(f"the source's window has lower bound {lower!r}; it must be positive")
    source_weight = 1.0
    scale = 2.0 * source_weight / (lower * (1.0 + upper_bound_ratio)) if normalise else 1.0
    window = (lower * scale, lower * scale * upper_bound_ratio)
    lowest = float(np.min(ww.lower_ww_bounds)) * scale
    if not weight_cutoff < lowest:
        raise ValueError(f"weight_cutoff must be below the lowest window bound {lowest:.4g}, got {weight_cutoff!r}")
    if not window[0] < source_weight < window[1]:
        warnings.warn(f"the birth weight {source_weight:g} lies outside the source's window "
                      f"[{window[0]:.4g}, {window[1]:.4g}] ({particle_type} windows): an OpenMC "
                      f"that does not rescale the windows to the birth weight (0.16 does) splits "
                      f"or roulettes every source particle at its first check",
                      RuntimeWarning, stacklevel=2)
    return WeightWindowSettings(
        particle_type=particle_type, upper_bound_ratio=float(upper_bound_ratio),
        survival_ratio=float(survival_ratio), max_split=int(max_split),
        max_history_splits=int(max_history_splits), weight_cutoff=float(weight_cutoff),
        surface_checkpoint=bool(surface_checkpoint),
        collision_checkpoint=bool(collision_checkpoint), source_weight=source_weight,
        bound_scale=scale, source_window=window)


def apply_weight_windows(model, plan, particle_type, upper_bound_ratio=5.0, *, settings=None):
    """apply_weight_windows(model, plan, particle_type, upper_bound_ratio=5.0, *, settings=None)
    --

    Add the weight windows of `plan` for `particle_type` to `model.settings` (an openmc.Model)
    on a spherical mesh centred on the source, and switch weight windows on. The windows cover
    the plan's radial edges only; beyond the last edge particles run without windows. Returns
    the openmc.WeightWindows object.

    `settings` (a WeightWindowSettings) says how the windows run; by default
    weight_window_settings(plan, particle_type, upper_bound_ratio=upper_bound_ratio): bounds
    scaled so the birth weight lies at the centre of the source's window, survival ratio 3, at
    most 10 splits per check and 10,000 per history, checks at surface crossings and collisions.
    Of the model-wide settings, the splits per history take the smaller of the value already
    set and this one, and a checkpoint already switched on stays on (several windows, one model).
    """
    from ._openmc import require_openmc  # noqa: PLC0415

    openmc = require_openmc()
    if settings is None:
        settings = weight_window_settings(plan, particle_type, upper_bound_ratio=upper_bound_ratio)
    elif settings.particle_type != particle_type:
        raise ValueError(f"settings are for {settings.particle_type} windows, not {particle_type}")
    ww = weight_window_arguments(plan, particle_type)
    mesh = openmc.SphericalMesh(r_grid=ww.r_grid)
    windows = openmc.WeightWindows(
        mesh, ww.lower_ww_bounds * settings.bound_scale,
        upper_bound_ratio=settings.upper_bound_ratio, energy_bounds=ww.energy_bounds,
        particle_type=ww.particle_type, survival_ratio=settings.survival_ratio,
        max_split=settings.max_split, weight_cutoff=settings.weight_cutoff)
    model_settings = model.settings
    existing = list(model_settings.weight_windows or [])
    model_settings.weight_windows = existing + [windows]
    model_settings.weight_windows_on = True
    splits = model_settings.max_history_splits
    model_settings.max_history_splits = (settings.max_history_splits if splits is None
                                         else min(int(splits), settings.max_history_splits))
    checkpoints = dict(model_settings.weight_window_checkpoints or {})
    for key, value in settings.checkpoints().items():
        checkpoints[key] = bool(checkpoints.get(key, False)) or value
    model_settings.weight_window_checkpoints = checkpoints
    return windows
