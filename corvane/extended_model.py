"""The OpenMC model of a three-dimensional corvane_core problem, and its mesh weight windows.

`build_extended_model` turns what `corvane_core.calculate_extended_dose` takes (shields, an
extended photon source, detector points, the medium) into an openmc.Model: the same shields as
cells (where shields overlap, the first listed holds the point, as in the point kernel; a source
with a material of its own is its first shield), the source as an OpenMC source, and at each
detector point a small sphere scoring the track-length flux and dose (point detectors are spheres
of `detector_radius`, filled with whatever holds their centre). Everything lies inside a box, the
bounding box of the finite shapes and the detectors widened by `margin`, with a vacuum boundary:
slabs, infinite for the point kernel, end there.

`plan_mesh_weight_windows` plans photon weight windows on an openmc.RegularMesh or
CylindricalMesh with corvane_core's point-kernel adjoint (build_mesh_weight_windows), and
`attach_mesh_weight_windows` switches them on in the model.

The shapes are read from the values' states (what pickling them stores), which hold every
coordinate. Sources OpenMC has no distribution for are refused: a line, a rectangle, a disk or a
cylinder whose axis or normal is not along x, y or z (disks and cylinders: z only).
"""

import math
from dataclasses import dataclass, field

import numpy as np

import corvane_core as cc
from ._openmc import require_openmc
from .model import atom_densities, dose_coefficients

SHIELD_SHAPES = ("slab", "box", "sphere", "cylinder")
SOURCE_SHAPES = ("point", "line", "disk", "rectangle", "cylinder", "box", "sphere")
PSV_TO_SV = 1e-12


def _state(value):
    """The state tuple of a corvane_core value (what its __reduce__ pickles)."""
    return value.__reduce__()[1][0]


@dataclass
class ExtendedModel:
    """An openmc.Model of an extended-source problem with what is needed to read its tallies."""

    model: object                   # openmc.Model
    detectors: list                 # (x, y, z) of each detector, cm
    detector_cells: list            # openmc.Cell of each detector sphere
    detector_radius: float          # cm
    geometry: str                   # the dose geometry (or response) tallied
    lines: list                     # (energy_eV, probability) of a source photon
    bounds: tuple                   # ((x, y, z) low, (x, y, z) high) of the world box, cm
    materials: dict = field(default_factory=dict)

    @property
    def detector_volume(self):
        return 4.0 / 3.0 * math.pi * self.detector_radius ** 3

    def doses(self, statepoint):
        """[(dose, std) per source photon, in Sv (or the response's unit)] of each detector from
        an openmc.StatePoint (or its path)."""
        openmc = require_openmc()
        if not isinstance(statepoint, openmc.StatePoint):
            with openmc.StatePoint(statepoint) as sp:
                return self.doses(sp)
        tally = statepoint.get_tally(name="dose")
        mean = tally.mean.ravel() * PSV_TO_SV / self.detector_volume
        std = tally.std_dev.ravel() * PSV_TO_SV / self.detector_volume
        return [(float(m), float(s)) for m, s in zip(mean, std)]


def _openmc_material(openmc, material, name, cache):
    key = id(material)
    if key not in cache:
        fill = openmc.Material(name=name)
        densities = atom_densities(material)
        for nuclide, density in densities.items():
            fill.add_nuclide(nuclide, density, "ao")
        fill.set_density("atom/b-cm", sum(densities.values()))
        cache[key] = (material, fill)
    return cache[key][1]


def _cylinder_region(openmc, start, axis, length, radius, inner_radius):
    start = np.asarray(start, dtype=float)
    axis = np.asarray(axis, dtype=float)
    side = openmc.Cylinder(x0=start[0], y0=start[1], z0=start[2], r=radius, dx=axis[0], dy=axis[1], dz=axis[2])
    bottom = openmc.Plane(a=axis[0], b=axis[1], c=axis[2], d=float(axis @ start))
    top = openmc.Plane(a=axis[0], b=axis[1], c=axis[2], d=float(axis @ (start + length * axis)))
    region = -side & +bottom & -top
    if inner_radius > 0.0:
        hollow = openmc.Cylinder(x0=start[0], y0=start[1], z0=start[2], r=inner_radius,
                                 dx=axis[0], dy=axis[1], dz=axis[2])
        region = region & +hollow
    return region


def _box_region(openmc, low, high):
    return -openmc.model.RectangularParallelepiped(low[0], high[0], low[1], high[1], low[2], high[2])


def _shield_region(openmc, shield):
    """(region, (low, high) bounding box or None for a slab, corvane_core material or None,
    (x_min, x_max) for a slab or None) of a corvane_core.Shield."""
    shape, material, low, high, start, axis, length, radius, inner = _state(shield)
    name = SHIELD_SHAPES[shape]
    if name == "slab":
        return +openmc.XPlane(low[0]) & -openmc.XPlane(high[0]), None, material, (low[0], high[0])
    if name == "box":
        return _box_region(openmc, low, high), (low, high), material, None
    if name == "sphere":
        region = -openmc.Sphere(x0=start[0], y0=start[1], z0=start[2], r=radius)
        if inner > 0.0:
            region = region & +openmc.Sphere(x0=start[0], y0=start[1], z0=start[2], r=inner)
        c = np.asarray(start)
        return region, (tuple(c - radius), tuple(c + radius)), material, None
    region = _cylinder_region(openmc, start, axis, length, radius, inner)
    ends = [np.asarray(start), np.asarray(start) + length * np.asarray(axis)]
    return region, (tuple(np.minimum(*ends) - radius), tuple(np.maximum(*ends) + radius)), material, None


def source_body_shield(source):
    """The corvane_core.Shield of a volume source's own material, or None."""
    shape, origin, u, _v, radius, _lines, _strength, material = _state(source)
    if material is None:
        return None
    name = SOURCE_SHAPES[shape]
    if name == "cylinder":
        return cc.Shield.cylinder(material, origin, tuple(np.add(origin, u)), radius)
    if name == "box":
        return cc.Shield.box(material, origin, u)
    if name == "sphere":
        return cc.Shield.sphere(material, origin, radius)
    return None


def _axis_of(vector, what):
    """0, 1 or 2 for a vector along x, y or z; ValueError otherwise."""
    v = np.asarray(vector, dtype=float)
    nonzero = np.flatnonzero(np.abs(v) > 1e-12 * np.max(np.abs(v)))
    if len(nonzero) != 1:
        raise ValueError(f"{what} must lie along x, y or z for an OpenMC source, got {tuple(v)}")
    return int(nonzero[0])


def source_space(openmc, source):
    """The openmc.stats spatial distribution of a corvane_core.ExtendedSource (uniform over its
    length, area or volume)."""
    shape, origin, u, v, radius, _lines, _strength, _material = _state(source)
    name = SOURCE_SHAPES[shape]
    stats = openmc.stats
    o = np.asarray(origin, dtype=float)
    if name == "point":
        return stats.Point(tuple(o))
    if name == "box":
        return stats.Box(tuple(o), tuple(u))
    if name == "sphere":
        return stats.SphericalIndependent(r=stats.PowerLaw(0.0, radius, 2.0), cos_theta=stats.Uniform(-1.0, 1.0),
                                          phi=stats.Uniform(0.0, 2.0 * math.pi), origin=tuple(o))
    if name in ("line", "rectangle"):
        edges = [np.asarray(u, dtype=float)] + ([np.asarray(v, dtype=float)] if name == "rectangle" else [])
        coordinates = [stats.Discrete([o[k]], [1.0]) for k in range(3)]
        for edge in edges:
            k = _axis_of(edge, f"a {name} source's edge")
            low, high = sorted((o[k], o[k] + edge[k]))
            coordinates[k] = stats.Uniform(low, high)
        return stats.CartesianIndependent(*coordinates)
    # Disk and cylinder: about the z axis only (CylindricalIndependent's axis).
    if _axis_of(u, f"a {name} source's axis") != 2:
        raise ValueError(f"a {name} source must have its axis along z for an OpenMC source")
    if name == "disk":
        z = stats.Discrete([o[2]], [1.0])
    else:
        z = stats.Uniform(min(o[2], o[2] + u[2]), max(o[2], o[2] + u[2]))
    return stats.CylindricalIndependent(r=stats.PowerLaw(0.0, radius, 1.0), phi=stats.Uniform(0.0, 2.0 * math.pi),
                                        z=z,
                                        origin=(o[0], o[1], 0.0))


def source_lines(source):
    """(energy_eV, probability) of a source photon."""
    lines = list(source.lines)
    total = sum(w for _, w in lines)
    return [(e, w / total) for e, w in lines]


def _source_box(source):
    shape, origin, u, v, radius, _lines, _strength, _material = _state(source)
    name = SOURCE_SHAPES[shape]
    o = np.asarray(origin, dtype=float)
    if name == "point":
        points = [o]
    elif name == "box":
        points = [o, np.asarray(u)]
    elif name == "sphere":
        points = [o - radius, o + radius]
    elif name == "line":
        points = [o, o + np.asarray(u)]
    elif name == "rectangle":
        points = [o, o + np.asarray(u), o + np.asarray(v), o + np.asarray(u) + np.asarray(v)]
    else:
        far = o + np.asarray(u) if name == "cylinder" else o
        points = [o - radius, o + radius, far - radius, far + radius]
    return np.min(points, axis=0), np.max(points, axis=0)


def build_extended_model(shields, source, detectors, geometry="AP", medium=None, detector_radius=5.0,
                         margin=50.0, detector_shells=(), slices=None):
    """build_extended_model(shields, source, detectors, geometry="AP", medium=None, detector_radius=5.0, margin=50.0, detector_shells=(), slices=None)
    --

    The OpenMC model of calculate_extended_dose's problem: `shields` (corvane_core.Shield list;
    the first listed holds an overlap), `source` (corvane_core.ExtendedSource; one source photon
    per OpenMC particle, its energy drawn from the lines by intensity), `detectors` ((x, y, z)
    points, cm), `medium` (corvane_core.Material outside every shield, or None for void).
    Each detector is a sphere of `detector_radius` cm around its point, filled with what holds
    the point; one tally, "dose", scores the track-length flux times the dose coefficients of
    `geometry` in each (OpenMC's ICRP 116 tables, or the module's table for "H*(10)",
    "air-kerma" and "exposure"), read back per source photon by ExtendedModel.doses. The world
    is the box around the finite shapes and the detectors widened by `margin` cm, with a vacuum
    boundary. Settings other than the source and photon transport (particles, batches, seed)
    are the caller's. Returns an ExtendedModel.

    `detector_shells`: radii (cm, above detector_radius) of spheres about each detector that
    cut the medium around it into shells. OpenMC checks weight windows at collisions and surface
    crossings only, so a photon crossing a void toward a detector meets no window until it reaches
    the detector; with shells it is split at each one it crosses on the way in, and a photon
    heading elsewhere crosses none. Only the medium is cut: a shell reaching into a shield leaves
    the shield whole.

    `slices`: None, or (axis, positions), axis "x", "y" or "z": every shield cell is cut by the
    planes at those positions (cm) into slices of the same material. Inside a thick shield a photon
    that flies on uncollided meets no window until it leaves; split at the exit, its copies fly on
    together, one lump. Cut into slices a mean free path or so thick (the mesh's planes), it is
    split at each plane, and each copy samples its own next collision.
    """  # noqa: E501 (the signature line of a text signature is one line)
    openmc = require_openmc()
    if not detectors:
        raise ValueError("at least one detector point is needed")
    if not (math.isfinite(detector_radius) and detector_radius > 0.0):
        raise ValueError(f"detector_radius must be finite and > 0, got {detector_radius!r}")
    if not (math.isfinite(margin) and margin > 0.0):
        raise ValueError(f"margin must be finite and > 0, got {margin!r}")
    detectors = [tuple(float(c) for c in p) for p in detectors]
    body = source_body_shield(source)
    ordered = ([body] if body is not None else []) + list(shields)

    cache = {}
    regions = []
    low, high = _source_box(source)
    slab_x = []
    for index, shield in enumerate(ordered):
        region, box, material, slab = _shield_region(openmc, shield)
        fill = None if material is None else _openmc_material(openmc, material, f"shield {index}", cache)
        regions.append((region, fill))
        if box is not None:
            low, high = np.minimum(low, box[0]), np.maximum(high, box[1])
        if slab is not None:
            slab_x += list(slab)
    points = np.asarray(detectors)
    low = np.minimum(low, points.min(axis=0) - detector_radius)
    high = np.maximum(high, points.max(axis=0) + detector_radius)
    if slab_x:
        low[0], high[0] = min(low[0], min(slab_x)), max(high[0], max(slab_x))
    low, high = low - margin, high + margin
    world = openmc.model.RectangularParallelepiped(low[0], high[0], low[1], high[1], low[2], high[2],
                                                   boundary_type="vacuum")
    medium_fill = None if medium is None else _openmc_material(openmc, medium, "medium", cache)

    detector_cells, spheres = [], []
    for k, p in enumerate(detectors):
        for other in detectors[:k]:
            if math.dist(p, other) < 2.0 * detector_radius:
                raise ValueError(f"detector spheres {detectors.index(other)} and {k} overlap; "
                                 f"give a smaller detector_radius")
        holder = next((fill for region, fill in regions if p in region), medium_fill)
        sphere = openmc.Sphere(x0=p[0], y0=p[1], z0=p[2], r=detector_radius)
        spheres.append(sphere)
        detector_cells.append(openmc.Cell(name=f"detector {k}", fill=holder, region=-sphere))
    cells = list(detector_cells)
    taken = None
    for sphere in spheres:
        taken = -sphere if taken is None else taken | -sphere
    cuts = []
    if slices is not None:
        axis, positions = slices
        plane = {"x": openmc.XPlane, "y": openmc.YPlane, "z": openmc.ZPlane}.get(axis)
        if plane is None:
            raise ValueError(f"slices must be along 'x', 'y' or 'z', got {axis!r}")
        cuts = [plane(float(v)) for v in sorted({float(v) for v in positions})]
    for index, (region, fill) in enumerate(regions):
        owned = -world & region & ~taken
        if not cuts:
            cells.append(openmc.Cell(name=f"shield {index}", fill=fill, region=owned))
        for k in range(len(cuts) + 1) if cuts else ():
            piece = owned
            if k > 0:
                piece = piece & +cuts[k - 1]
            if k < len(cuts):
                piece = piece & -cuts[k]
            cells.append(openmc.Cell(name=f"shield {index}", fill=fill, region=piece))
        taken = taken | region
    shells = sorted(float(r) for r in detector_shells)
    if shells and not shells[0] > detector_radius:
        raise ValueError(f"detector_shells must exceed detector_radius {detector_radius}, got {shells[0]}")
    for k, p in enumerate(detectors):
        inner = spheres[k]
        for radius in shells:
            outer = openmc.Sphere(x0=p[0], y0=p[1], z0=p[2], r=radius)
            cells.append(openmc.Cell(name=f"detector {k} shell {radius:g}", fill=medium_fill,
                                     region=-world & -outer & +inner & ~taken))
            taken = taken | (-outer & +inner)
            inner = outer
    cells.append(openmc.Cell(name="medium", fill=medium_fill, region=-world & ~taken))

    lines = source_lines(source)
    settings = openmc.Settings()
    settings.run_mode = "fixed source"
    settings.photon_transport = True
    settings.source = openmc.IndependentSource(
        space=source_space(openmc, source), angle=openmc.stats.Isotropic(),
        energy=openmc.stats.Discrete([e for e, _ in lines], [w for _, w in lines]), particle="photon")
    energies, coefficients = dose_coefficients(openmc, "photon", geometry)
    dose = openmc.Tally(name="dose")
    dose.filters = [openmc.CellFilter(detector_cells), openmc.ParticleFilter(["photon"]),
                    openmc.EnergyFunctionFilter(energies, coefficients, interpolation="log-log")]
    dose.scores = ["flux"]
    materials = [fill for _, fill in cache.values()]
    model = openmc.Model(geometry=openmc.Geometry(cells), materials=openmc.Materials(materials),
                         settings=settings, tallies=openmc.Tallies([dose]))
    return ExtendedModel(model=model, detectors=detectors, detector_cells=detector_cells,
                         detector_radius=float(detector_radius), geometry=geometry, lines=lines,
                         bounds=(tuple(low), tuple(high)),
                         materials={f.name: m for m, f in cache.values()})


def _mesh_arguments(mesh):
    """('regular' or 'cylindrical', the mesh's arguments of the corvane_core planner)."""
    kind = type(mesh).__name__
    if kind == "RegularMesh":
        return "regular", {"lower_left": tuple(mesh.lower_left), "upper_right": tuple(mesh.upper_right),
                           "dimension": tuple(int(n) for n in mesh.dimension)}
    if kind == "CylindricalMesh":
        return "cylindrical", {"r_grid": list(mesh.r_grid), "z_grid": list(mesh.z_grid),
                               "phi_grid": list(mesh.phi_grid), "origin": tuple(mesh.origin)}
    raise TypeError(f"mesh must be an openmc.RegularMesh or openmc.CylindricalMesh, got {kind}")


def plan_mesh_weight_windows(shields, source, detectors, mesh, **options):
    """plan_mesh_weight_windows(shields, source, detectors, mesh, **options)
    --

    corvane_core's point-kernel CADIS plan (build_mesh_weight_windows or
    build_cylindrical_mesh_weight_windows) on an openmc.RegularMesh or openmc.CylindricalMesh;
    `options` go to the planner (energy_bounds, geometry, buildup, medium, order,
    upper_bound_ratio).
    """
    kind, arguments = _mesh_arguments(mesh)
    plan = (cc.build_mesh_weight_windows if kind == "regular" else cc.build_cylindrical_mesh_weight_windows)
    return plan(shields, source, detectors, **arguments, **options)


def mesh_lower_bounds(plan):
    """The plan's lower bounds shaped as openmc.WeightWindows takes them: (n0, n1, n2, nE), the
    mesh's three axes then energy (the plan's flat blocks run the first axis fastest)."""
    n0, n1, n2 = plan["dimension"]
    n_e = len(plan["energy_bounds"]) - 1
    flat = np.asarray(plan["lower_bounds"], dtype=float)
    if flat.size != n0 * n1 * n2 * n_e:
        raise ValueError(f"the plan holds {flat.size} bounds, not {n_e} x {n0} x {n1} x {n2}")
    return flat.reshape(n_e, n2, n1, n0).transpose(3, 2, 1, 0)


def attach_mesh_weight_windows(model, plan, mesh, *, survival_ratio=3.0, max_split=1000,
                               max_history_splits=1_000_000, weight_cutoff=1e-38):
    """attach_mesh_weight_windows(model, plan, mesh, *, survival_ratio=3.0, max_split=1000, max_history_splits=1000000, weight_cutoff=1e-38)
    --

    Switch the photon windows of `plan` (from plan_mesh_weight_windows on `mesh`) on in
    `model` (an openmc.Model or ExtendedModel), checked at collisions and surface crossings.
    Returns the openmc.WeightWindows.

    max_split is high (1000, where the spherical plans take 10): a photon that crosses a void
    toward a detector meets its next window only at the next surface, where the window may lie a
    hundred times lower; split ten times only, it goes on ten times too heavy. Behind a 40 cm
    concrete wall a limit of 1000 gave five times the figure of merit of 10.
    """  # noqa: E501
    openmc = require_openmc()
    model = getattr(model, "model", model)
    dimension = tuple(int(n) for n in mesh.dimension)
    if dimension != tuple(plan["dimension"]):
        raise ValueError(f"the plan's mesh is {tuple(plan['dimension'])}, the mesh given {dimension}")
    windows = openmc.WeightWindows(
        mesh, mesh_lower_bounds(plan), upper_bound_ratio=float(plan["upper_bound_ratio"]),
        energy_bounds=list(plan["energy_bounds"]), particle_type="photon", survival_ratio=survival_ratio,
        max_split=max_split, weight_cutoff=weight_cutoff)
    settings = model.settings
    settings.weight_windows = list(settings.weight_windows or []) + [windows]
    settings.weight_windows_on = True
    settings.max_history_splits = max_history_splits
    settings.weight_window_checkpoints = {"surface": True, "collision": True}
    return windows
