"""Pictures of corvane_core results, drawn with matplotlib (an optional extra:
`pip install corvane_core[plot]`), imported only when a function here is called.

- dose_map: the dose-rate map of an extended source behind shields, in plan view at a height,
  with the shields and the source outlined and labelled contours (zone boundaries);
- dose_curve: a scan_dose curve (dose against thickness, distance or energy);
- fit_residuals: the residuals of a BuildupFit at its training points, in Monte Carlo sigmas.

Each returns the matplotlib Figure, and writes it to `path` (PNG, SVG, PDF: by the suffix) when
one is given. Without a display, select a non-interactive backend first (matplotlib.use("Agg"),
or MPLBACKEND=Agg), as scripts and tests do.
"""
import math

import corvane_core as cc

# Dose-rate zone boundaries drawn on a map in Sv-per-hour units, µSv/h (a supervised area from
# 2.5, a controlled area from 7.5 µSv/h in the usual classification).
ZONE_LEVELS_USV_H = (2.5, 7.5)

_PREFIXES = {"p": 1e-12, "n": 1e-9, "u": 1e-6, "\u00b5": 1e-6, "m": 1e-3, "": 1.0}
_UNITS = {"Sv": 1.0, "rem": 0.01, "Gy": 1.0, "rad": 0.01, "R": 1.0}


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        raise ImportError("corvane.plot needs matplotlib: pip install 'corvane_core[plot]' "
                          "(or pip install matplotlib)") from None
    return plt


def rate_factor(unit):
    """The factor from a dose per second (Sv/s, Gy/s or R/s: a source strength per second) to
    `unit`, "[prefix]unit/time": prefix p, n, u or µ, m or none; unit Sv, rem, Gy, rad or R;
    time s or h ("uSv/h", "mSv/h", "mrem/h", "Gy/s")."""
    try:
        dose, time_unit = unit.split("/")
    except ValueError:
        raise ValueError(f"unit {unit!r}: expected '[prefix]unit/time', e.g. 'uSv/h'") from None
    seconds = {"s": 1.0, "h": 3600.0}.get(time_unit)
    for base, to_base in _UNITS.items():
        if dose.endswith(base) and dose[: -len(base)] in _PREFIXES and seconds:
            return seconds / (_PREFIXES[dose[: -len(base)]] * to_base)
    raise ValueError(f"unit {unit!r}: expected '[prefix]unit/time' with prefix p, n, u, m or none, unit Sv, "
                     "rem, Gy, rad or R and time s or h")


def _axis(bounds, name):
    try:
        start, stop, n = bounds
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be (start, stop, n), cm and a number of points") from None
    n = int(n)
    if n < 2 or not stop > start:
        raise ValueError(f"{name} must be (start, stop, n) with stop > start and n >= 2, got {bounds!r}")
    return [start + (stop - start) * i / (n - 1) for i in range(n)]


# The states of Shield and ExtendedSource (their __reduce__), field by field:
#   Shield: (shape, material, low, high, start, axis, length, radius, inner_radius),
#     shape 0 slab, 1 box, 2 sphere, 3 cylinder;
#   ExtendedSource: (shape, origin, u, v, radius, lines, strength, material),
#     shape 0 point, 1 line, 2 disk, 3 rectangle, 4 cylinder, 5 box, 6 sphere.
def _state(value):
    return value.__reduce__()[1][0]


def _circle_at(z, centre, radius):
    dz = z - centre[2]
    return math.sqrt(radius * radius - dz * dz) if abs(dz) < radius else None


def _outline_cylinder(ax, patches, start, axis, length, radius, inner, z, style):
    """The section at height z of a cylinder whose axis is vertical or horizontal."""
    if abs(abs(axis[2]) - 1.0) < 1e-9:  # vertical: a circle (a ring for a pipe)
        z0, z1 = sorted((start[2], start[2] + length * axis[2]))
        if z0 < z < z1:
            for r in (radius, inner):
                if r > 0:
                    ax.add_patch(patches.Circle(start[:2], r, **style))
        return
    if abs(axis[2]) < 1e-9:  # horizontal: a band along the axis
        half = _circle_at(z, (0.0, 0.0, start[2]), radius)
        if half is None:
            return
        perp = (-axis[1], axis[0])
        end = (start[0] + length * axis[0], start[1] + length * axis[1])
        corners = [(start[0] + s * half * perp[0], start[1] + s * half * perp[1]) for s in (1, -1)]
        corners += [(end[0] - s * half * perp[0], end[1] - s * half * perp[1]) for s in (1, -1)]
        ax.add_patch(patches.Polygon(corners, closed=True, **style))
        return
    # An oblique axis: its projection, as a line.
    ax.plot([start[0], start[0] + length * axis[0]], [start[1], start[1] + length * axis[1]],
            color=style["edgecolor"], linewidth=style["linewidth"], linestyle=":")


def _outline_shield(ax, patches, shield, z, style):
    shape, _material, low, high, start, axis, length, radius, inner = _state(shield)
    if shape == 0:  # slab: the band x_min < x < x_max
        ax.axvspan(low[0], high[0], **style)
    elif shape == 1 and low[2] < z < high[2]:
        ax.add_patch(patches.Rectangle(low[:2], high[0] - low[0], high[1] - low[1], **style))
    elif shape == 2:
        for r in (radius, inner):
            section = _circle_at(z, start, r) if r > 0 else None
            if section:
                ax.add_patch(patches.Circle(start[:2], section, **style))
    elif shape == 3:
        _outline_cylinder(ax, patches, start, axis, length, radius, inner, z, style)


def _outline_source(ax, patches, source, z, style):
    shape, origin, u, v, radius, _lines, _strength, _material = _state(source)
    if shape == 0:
        ax.plot(origin[0], origin[1], marker="*", color=style["edgecolor"], markersize=12)
    elif shape == 1:
        ax.plot([origin[0], origin[0] + u[0]], [origin[1], origin[1] + u[1]], color=style["edgecolor"], linewidth=2)
    elif shape == 4:
        length = math.sqrt(sum(c * c for c in u))
        _outline_cylinder(ax, patches, origin, [c / length for c in u], length, radius, 0.0, z, style)
    elif shape == 5 and origin[2] < z < u[2]:
        ax.add_patch(patches.Rectangle(origin[:2], u[0] - origin[0], u[1] - origin[1], **style))
    elif shape == 6:
        section = _circle_at(z, origin, radius)
        if section:
            ax.add_patch(patches.Circle(origin[:2], section, **style))
    elif shape in (2, 3):  # a disk or a rectangle: its centre
        ax.plot(origin[0], origin[1], marker="s", color=style["edgecolor"])


def _inside_source(source, px, py, pz):
    """Whether a point lies inside a volume source's body (cylinder, box, sphere)."""
    shape, origin, u, _v, radius, _lines, _strength, _material = _state(source)
    d = (px - origin[0], py - origin[1], pz - origin[2])
    if shape == 4:
        length2 = sum(c * c for c in u)
        t = sum(a * b for a, b in zip(d, u)) / length2
        off2 = sum(c * c for c in d) - t * t * length2
        return 0.0 < t < 1.0 and off2 < radius * radius
    if shape == 5:
        return all(lo < p < hi for lo, p, hi in zip(origin, (px, py, pz), u))
    if shape == 6:
        return sum(c * c for c in d) < radius * radius
    return False


def _default_levels(rates, unit):
    positive = [r for row in rates for r in row if r > 0 and math.isfinite(r)]
    if not positive:
        return []
    low, high = min(positive), max(positive)
    levels = [10.0 ** k for k in range(math.ceil(math.log10(low)), math.floor(math.log10(high)) + 1)]
    if unit in ("uSv/h", "\u00b5Sv/h"):
        levels += [z for z in ZONE_LEVELS_USV_H if low < z < high]
    levels = sorted(set(levels))
    while len(levels) > 9:  # every other decade
        levels = levels[::2]
    return levels


def dose_map(shields, source, x, y, z=0.0, geometry="AP", buildup="standard", medium=None, path=None, *,
             unit="uSv/h", levels=None, order=None, threads=None, progress=None, title=None, dpi=100,
             figsize=(8.0, 6.0), inside_source=False):
    """Draw the dose-rate map of `source` behind `shields` in plan view at height `z` (cm).

    x, y: (start, stop, n) in cm: the map's n points along each axis, ends included. The doses
    come from calculate_dose_map(shields, source, points, geometry, buildup, medium, threads,
    order, progress) in `unit` ("uSv/h" by default: the source strength per second). The map is
    coloured on a log scale; contours at `levels` (in `unit`; default: the decades in range and,
    in µSv/h, the zone boundaries 2.5 and 7.5) are labelled. Shields (grey) and the source (red)
    are outlined where the plane z cuts them (a slab as its band). Points inside a volume
    source's body are left blank unless `inside_source` (the quadrature, made for detectors
    outside the source, is coarse there).

    Returns the Figure; its attribute `corvane_map` holds {"x", "y", "rates" (rows along y),
    "unit", "levels"}. With `path`, the figure is also written there (PNG, SVG, ... by suffix;
    a PNG of figsize x dpi pixels).
    """
    plt = _pyplot()
    from matplotlib import colors, patches

    factor = rate_factor(unit)
    xs, ys = _axis(x, "x"), _axis(y, "y")
    points = [(px, py, float(z)) for py in ys for px in xs]
    doses = cc.calculate_dose_map(shields, source, points, geometry, buildup, medium, threads, order, progress)
    rates = [[doses[j * len(xs) + i] * factor for i in range(len(xs))] for j in range(len(ys))]
    if not inside_source:
        rates = [[math.nan if _inside_source(source, px, py, z) else rates[j][i] for i, px in enumerate(xs)]
                 for j, py in enumerate(ys)]
    positive = [r for row in rates for r in row if r > 0]
    if levels is None:
        levels = _default_levels(rates, unit)

    fig, ax = plt.subplots(figsize=figsize, dpi=dpi)
    if positive:
        floor = min(positive)
        shown = [[r if r > 0 or math.isnan(r) else floor for r in row] for row in rates]
        mesh = ax.pcolormesh(xs, ys, shown, shading="nearest", cmap="viridis",
                             norm=colors.LogNorm(vmin=floor, vmax=max(positive)))
        fig.colorbar(mesh, ax=ax, label=f"{geometry} dose rate, {unit}")
        if levels:
            contours = ax.contour(xs, ys, shown, levels=levels, colors="white", linewidths=1.0)
            ax.clabel(contours, fmt=lambda v: f"{v:g}", fontsize=8)
    style = {"facecolor": "none", "edgecolor": "0.75", "linewidth": 1.5, "hatch": "//"}
    for shield in shields:
        _outline_shield(ax, patches, shield, z, style)
    _outline_source(ax, patches, source, z, {"facecolor": "none", "edgecolor": "red", "linewidth": 1.5})
    ax.set_xlim(xs[0], xs[-1])
    ax.set_ylim(ys[0], ys[-1])
    ax.set_aspect("equal")
    ax.set_xlabel("x, cm")
    ax.set_ylabel("y, cm")
    ax.set_title(title or f"Dose rate at z = {z:g} cm", fontsize=10)
    fig.corvane_map = {"x": xs, "y": ys, "rates": rates, "unit": unit, "levels": list(levels)}
    fig.tight_layout()
    if path is not None:
        fig.savefig(path, dpi=dpi)  # figsize x dpi pixels
    return fig


def dose_curve(values, curve, vary="thickness", path=None, *, label=None, ylabel="dose per source particle, Sv",
               title=None, ax=None):
    """Draw a scan: `curve` (scan_dose's result, whose dose is drawn, or any sequence of doses,
    or a dict of label -> either to draw several) against `values` (as given to scan_dose), on
    a log dose axis. `vary` names the x axis (thickness or distance in cm, energy in eV).
    Returns the Figure (of `ax` when one is given); with `path`, writes it."""
    plt = _pyplot()
    if ax is None:
        fig, ax = plt.subplots(figsize=(7.0, 4.5))
    else:
        fig = ax.figure
    curves = curve if isinstance(curve, dict) else {label: curve}
    values = list(values)
    for name, c in curves.items():
        doses = list(getattr(c, "dose", c))
        if len(doses) != len(values):
            raise ValueError(f"{len(doses)} doses for {len(values)} values")
        ax.plot(values, doses, marker="o", markersize=3, label=name)
    ax.set_yscale("log")
    if vary == "energy":
        ax.set_xscale("log")
    ax.set_xlabel({"thickness": "thickness, cm", "distance": "distance, cm", "energy": "energy, eV"}.get(vary, vary))
    ax.set_ylabel(ylabel)
    if any(name is not None for name in curves):
        ax.legend()
    ax.grid(True, which="both", alpha=0.3)
    if title:
        ax.set_title(title)
    if path is not None:
        fig.savefig(path, bbox_inches="tight")
    return fig


def fit_residuals(fit, quantity=None, path=None, *, title=None):
    """Draw a BuildupFit's residuals at its training points: (fitted - Monte Carlo) / sigma for
    each point of each quantity (or of `quantity` alone), with the +-2 sigma band; the points it
    misses by more are the fit's poor points. Returns the Figure; with `path`, writes it."""
    plt = _pyplot()
    quality = fit.fit_quality
    names = [quantity] if quantity is not None else sorted(quality)
    missing = [n for n in names if n not in quality]
    if missing:
        raise KeyError(f"no fitted quantity {missing[0]!r}; the fit has {sorted(quality)}")
    fig, ax = plt.subplots(figsize=(7.0, 4.5))
    for name in names:
        zs = [point[3] for point in quality[name]["points"]]
        ax.plot(range(len(zs)), zs, marker="o", linestyle="none", label=name)
    ax.axhspan(-2.0, 2.0, color="0.9", zorder=0)
    ax.axhline(0.0, color="0.5", linewidth=0.8)
    ax.set_xlabel("training point")
    ax.set_ylabel("(fitted - Monte Carlo) / sigma")
    ax.legend()
    ax.set_title(title or "Build-up fit residuals")
    if path is not None:
        fig.savefig(path, bbox_inches="tight")
    return fig
