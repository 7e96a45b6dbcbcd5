"""The OpenMC model of a corvane_core shield: concentric spheres around an isotropic point source.

Geometry. Layer i fills the shell between the radii b_(i-1) and b_i (b_0 = 0, the source at the
centre), as in the point kernel. Outside the last layer, R = b_n, a thin void scoring shell
[R, R + delta] with delta = SCORING_SHELL_FRACTION * R ends at a vacuum boundary: nothing comes
back to the shield, as with the void outside the point-kernel shield.

Scoring. The track length l of a particle in the scoring shell estimates the flux at R: an
uncollided particle runs radially and leaves l = delta exactly, and the track of a particle
crossing at an angle theta to the radius tends to delta / cos(theta), the surface-crossing
estimator of the flux, as delta / R -> 0. The tallies are therefore divided by the area times
the thickness, 4 pi R^2 delta, not by the shell volume (which would bias even the uncollided
flux low by a fraction delta / R).

Tallies, per particle type transported (the source particle, and the photons a neutron source
makes): the flux and the dose of each ICRP 116 irradiation geometry, the latter through an
energy-function filter on the coefficients of `openmc.data.dose_coefficients` (pSv cm^2,
interpolated log-log as the module does), and of each response asked for ("H*(10)",
"air-kerma", "exposure") through the module's own table (`corvane_core.dose_response_table`:
pSv, pGy or pR cm^2); each once in total and once uncollided. Uncollided
means no collision AND an energy within a narrow window at a source line (an energy-function
filter worth 1, or the dose coefficient of the line, inside each window and 0 outside): secondary particles
(photons made by neutrons, fluorescence or bremsstrahlung photons) start with a collision count
of zero too, so the collision filter alone would count them as uncollided.
"""

import math
from dataclasses import dataclass, field
from math import pi

import numpy as np

import corvane_core as cc
from ._openmc import require_openmc

GEOMETRIES = ("AP", "PA", "RLAT", "LLAT", "ROT", "ISO")
# The responses beside the geometries: ambient dose equivalent (photons and neutrons), air kerma
# and exposure (photons only). Their tallies come out in Sv, Gy and R as the module's doses do.
RESPONSES = ("H*(10)", "air-kerma", "exposure")
PHOTON_ONLY_RESPONSES = ("air-kerma", "exposure")
SCORING_SHELL_FRACTION = 1e-3
# Half-width of the uncollided energy window, relative to the line energy.
LINE_WINDOW = 1e-6
PSV_TO_SV = 1e-12
AVOGADRO = 6.02214076e23
BARN_CM2 = 1e-24


@dataclass
class ShieldModel:
    """An openmc.Model of a shield with what is needed to read its tallies back."""

    model: object                     # openmc.Model
    layers: list                      # the corvane_core.Layer list it was built from
    source: object                    # the corvane_core.Source
    geometries: tuple                 # dose geometries tallied
    particles: tuple                  # particle types tallied ("neutron", "photon")
    radius_cm: float                  # R, the outer radius of the shield
    shell_cm: float                   # delta, the thickness of the scoring shell
    lines: list                       # (energy_eV, weight) of the source, weights normalised
    nuclides: list = field(default_factory=list)
    elements: list = field(default_factory=list)

    @property
    def transports_neutrons(self):
        return self.source.particle == "neutron"

    @property
    def score_normalisation(self):
        """Divide a track-length tally by this to get the flux at R per source particle."""
        return 4.0 * pi * self.radius_cm ** 2 * self.shell_cm


def tally_name(kind, particle, uncollided):
    """"flux-photon", "dose-AP-neutron", with "-uncollided" appended for the uncollided part."""
    return f"{kind}-{particle}" + ("-uncollided" if uncollided else "")


def source_lines(source):
    """The source as a list of (energy_eV, weight) with weights summing to 1."""
    energy = source.energy
    if isinstance(energy, float):
        if not energy > 0:
            raise ValueError(f"source energy must be > 0 eV, got {energy}")
        return [(energy, 1.0)]
    total = sum(w for _, w in energy)
    if not energy or not total > 0:
        raise ValueError("source spectrum must have lines with a positive total weight")
    if any(not e > 0 or w < 0 for e, w in energy):
        raise ValueError("source spectrum lines must have energies > 0 eV and weights >= 0")
    return [(e, w / total) for e, w in energy]


def line_window_edges(lines):
    """Energy edges of the uncollided windows, [e0-, e0+, e1-, e1+, ...] in increasing order;
    the windows are the even bins. Raises ValueError if two windows touch."""
    energies = sorted({e for e, _ in lines})
    edges = []
    for e in energies:
        lo, hi = e * (1.0 - LINE_WINDOW), e * (1.0 + LINE_WINDOW)
        if edges and lo <= edges[-1]:
            raise ValueError(f"source lines at {e} eV and below are closer than the uncollided "
                             f"energy window (relative {LINE_WINDOW})")
        edges += [lo, hi]
    return edges


def log_log(x, y, at):
    """Log-log interpolation of the table (x, y) at `at` (0 outside the table or where y is 0)."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    if not x[0] <= at <= x[-1]:
        return 0.0
    i = min(int(np.searchsorted(x, at, side="right")) - 1, len(x) - 2)
    if y[i] <= 0.0 or y[i + 1] <= 0.0:
        return float(y[i] + (y[i + 1] - y[i]) * (at - x[i]) / (x[i + 1] - x[i]))
    f = np.log(at / x[i]) / np.log(x[i + 1] / x[i])
    return float(np.exp(np.log(y[i]) + f * np.log(y[i + 1] / y[i])))


def window_filter(openmc, window, values):
    """An energy-function filter worth values[k] inside the k-th line window and 0 elsewhere
    (histogram interpolation: the value at edge j holds up to edge j + 1)."""
    y = []
    for value in values:
        y += [float(value), 0.0]
    return openmc.EnergyFunctionFilter(window, y, interpolation="histogram")


def atom_densities(material):
    """{nuclide: atoms per barn-cm} of a corvane_core.Material from its nuclide mass fractions
    and density, with the nuclide masses of openmc.data.atomic_mass (AME)."""
    openmc = require_openmc()
    return {nuclide: material.density * w * AVOGADRO * BARN_CM2 / openmc.data.atomic_mass(nuclide)
            for nuclide, w in sorted(material.nuclide_mass_fractions().items())}


def checkpoint_radii(plans, radius):
    """The radial window edges of `plans` (objects with r_grid; None skipped) strictly inside a
    shield of outer radius `radius`, sorted, each once. Raises ValueError for a radius that is
    not finite and > 0, and for a plan whose edges are not finite or not strictly increasing."""
    radius_value = float(radius)
    if not (math.isfinite(radius_value) and radius_value > 0.0):
        raise ValueError(f"radius must be finite and > 0, got {radius!r}")
    radius = radius_value
    edges = set()
    for k, plan in enumerate(plans):
        if plan is None:
            continue
        grid = [float(r) for r in plan.r_grid]
        if not all(math.isfinite(r) for r in grid) or any(b <= a for a, b in zip(grid, grid[1:])):
            raise ValueError(f"plans[{k}].r_grid must be finite and strictly increasing, got {grid!r}")
        edges.update(grid)
    return sorted(r for r in edges if 0.0 < r < radius * (1.0 - 1e-12))


def dose_coefficients(openmc, particle, geometry):
    """(energies eV, coefficients) of a geometry (OpenMC's ICRP 116 tables, pSv cm^2) or of a
    response (the module's table: pSv, pGy or pR cm^2)."""
    if geometry in RESPONSES:
        energies, values = cc.dose_response_table(geometry, particle)
        return np.asarray(energies), np.asarray(values)
    return openmc.data.dose_coefficients(particle, geometry)


def build_model(layers, source, geometries=GEOMETRIES, shell_fraction=SCORING_SHELL_FRACTION,
                surfaces_at=()):
    """build_model(layers, source, geometries=GEOMETRIES, shell_fraction=1e-3, surfaces_at=())
    --

    Build the OpenMC model of `layers` (corvane_core.Layer list, innermost first) around an
    isotropic point `source` (corvane_core.Source), with flux and dose tallies at the outer
    radius. Settings other than the source and the particle physics (particles, batches, seed)
    are set by `run_model`. Returns a ShieldModel.

    `surfaces_at`: radii (cm) inside the shield where a layer's shell is cut in two by a sphere,
    both parts of the same material: OpenMC checks weight windows at collisions and surface
    crossings only, so a particle that streams across several window bins (a 2.2 MeV photon in
    polyethylene flies 22 cm between collisions) meets its windows only at its next collision;
    with a sphere at every window edge it meets each one as it crosses. Radii outside (0, R)
    or on a layer boundary change nothing.
    """
    geometries = tuple(geometries)
    for geometry in geometries:
        if geometry not in GEOMETRIES + RESPONSES:
            raise ValueError(f"invalid geometry {geometry}: must be one of {list(GEOMETRIES + RESPONSES)}")
        if geometry in PHOTON_ONLY_RESPONSES and source.particle == "neutron":
            raise ValueError(f"response {geometry} is defined for photons only, not for a neutron source")
    openmc = require_openmc()
    if not layers:
        raise ValueError("a shield needs at least one layer")
    cuts = sorted({float(r) for r in surfaces_at})
    lines = source_lines(source)
    particles = ("neutron", "photon") if source.particle == "neutron" else ("photon",)

    materials, cells, nuclides, elements = [], [], set(), set()
    outer = 0.0
    inner_surface = None
    for index, layer in enumerate(layers):
        start = outer
        outer += layer.thickness
        fill = None
        if layer.has_material:
            fill = openmc.Material(name=f"layer {index}")
            densities = atom_densities(layer.material)
            for nuclide, density in densities.items():
                fill.add_nuclide(nuclide, density, "ao")
                nuclides.add(nuclide)
                elements.add(openmc.data.ATOMIC_SYMBOL[openmc.data.zam(nuclide)[0]])
            # Atom densities only: no nuclide mass from the data files enters the model.
            fill.set_density("atom/b-cm", sum(densities.values()))
            materials.append(fill)
        close = 1e-9 * max(outer, 1.0)
        parts = [r for r in cuts if start + close < r < outer - close] + [outer]
        for r in parts:
            surface = openmc.Sphere(r=r)
            region = -surface if inner_surface is None else (+inner_surface & -surface)
            cells.append(openmc.Cell(name=f"layer {index}", fill=fill, region=region))
            inner_surface = surface
    radius = outer
    shell = shell_fraction * radius
    boundary = openmc.Sphere(r=radius + shell, boundary_type="vacuum")
    scoring = openmc.Cell(name="scoring shell", region=+inner_surface & -boundary)
    cells.append(scoring)

    settings = openmc.Settings()
    settings.run_mode = "fixed source"
    settings.photon_transport = True
    energies = openmc.stats.Discrete([e for e, _ in lines], [w for _, w in lines])
    settings.source = openmc.IndependentSource(
        space=openmc.stats.Point((0.0, 0.0, 0.0)), angle=openmc.stats.Isotropic(),
        energy=energies, particle=source.particle)

    tallies = []
    window = line_window_edges(lines)
    line_energies = sorted({e for e, _ in lines})
    coefficients = {(p, g): dose_coefficients(openmc, p, g) for p in particles for g in geometries}
    dose_filters = {key: openmc.EnergyFunctionFilter(e, h, interpolation="log-log")
                    for key, (e, h) in coefficients.items()}
    # One object per distinct filter: OpenMC writes equal filters once.
    cell_filter = openmc.CellFilter([scoring])
    first_flight = openmc.CollisionFilter([0])
    flux_window = window_filter(openmc, window, [1.0] * len(line_energies))
    window_filters = {}
    for particle in particles:
        uncollided_options = (False, True) if particle == source.particle else (False,)
        particle_filter = openmc.ParticleFilter([particle])
        for uncollided in uncollided_options:
            base = [cell_filter, particle_filter] + ([first_flight] if uncollided else [])
            flux = openmc.Tally(name=tally_name("flux", particle, uncollided))
            flux.filters = base + ([flux_window] if uncollided else [])
            flux.scores = ["flux"]
            tallies.append(flux)
            for geometry in geometries:
                e, h = coefficients[particle, geometry]
                if uncollided:
                    # An uncollided particle has its line energy exactly: the coefficient is
                    # constant over the window.
                    values = tuple(log_log(e, h, line) for line in line_energies)
                    if values not in window_filters:
                        window_filters[values] = window_filter(openmc, window, values)
                    dose_filter = window_filters[values]
                else:
                    dose_filter = dose_filters[particle, geometry]
                dose = openmc.Tally(name=tally_name(f"dose-{geometry}", particle, uncollided))
                dose.filters = base + [dose_filter]
                dose.scores = ["flux"]
                tallies.append(dose)

    model = openmc.Model(
        geometry=openmc.Geometry(cells), materials=openmc.Materials(materials),
        settings=settings, tallies=openmc.Tallies(tallies))
    return ShieldModel(model=model, layers=list(layers), source=source, geometries=geometries,
                       particles=particles, radius_cm=radius, shell_cm=shell, lines=lines,
                       nuclides=sorted(nuclides), elements=sorted(elements))
