"""Weight-window planning through the Python API: Quantity, importance_at, build_radial_grid,
grid_diagnostics, auto_energy_bounds, build_weight_windows_maybe and WeightWindowPlan."""
import gc
import math
import pathlib
import sys
import tracemalloc

import pytest

import corvane_core as cc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
from openmc_recipe import weight_window_arguments  # noqa: E402

GEOMETRY_ERROR = "unknown dose geometry: {} (expected AP, PA, RLAT, LLAT, ROT, or ISO)"
PARTICLE_ERROR = "target_particle must be 'neutron' or 'photon', got '{}'"


# ---------------------------------------------------------------------------------------------
# Shields

def water():
    return cc.Material({"H": 0.111894, "O": 0.888106}, 1.0)


def concrete():
    # Ordinary concrete, NIST mass fractions, 2.3 g/cm3.
    return cc.Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                        "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)


def steel():
    # SS304-like.
    return cc.Material({"Fe": 0.695, "Cr": 0.19, "Ni": 0.095, "Mn": 0.02}, 7.9)


def lead():
    return cc.Material({"Pb": 1.0}, 11.35)


@pytest.fixture(scope="module")
def shield():
    """Water 20 cm, concrete 60 cm, steel 10 cm, lead 5 cm."""
    return [cc.Layer(20.0, water()), cc.Layer(60.0, concrete()), cc.Layer(10.0, steel()), cc.Layer(5.0, lead())]


@pytest.fixture(scope="module")
def neutrons():
    return cc.Source("neutron", 2e6)


def removal_sigma(material, energy_ev, particle="neutron", slab_cm=1.0):
    """Sigma (1/cm) from the transmission of a slab: T = exp(-Sigma x slab)."""
    fn = (cc.calculate_neutron_transmission_fraction if particle == "neutron"
          else cc.calculate_photon_transmission_fraction)
    return -math.log(fn([cc.Layer(slab_cm, material)], energy_ev)) / slab_cm


def fmax(a, b):
    """C's fmax: a NaN argument loses."""
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    return a if a >= b else b


def optical_depth(reference, value):
    tau = math.log(fmax(reference, 1e-300) / fmax(value, 1e-300))
    return tau if tau >= 0.0 else 0.0


# ---------------------------------------------------------------------------------------------
# Straightforward plan: every importance comes from its own importance_at call, nothing reused.

def reference_grid(layers, source, quantity, a=1.0, b=0.5):
    if not layers:
        return [0.0]
    initial = [0.0]
    total = 0.0
    for layer in layers:
        total = total + layer.thickness
        initial.append(total)
    r_ref = fmax(layers[0].thickness, 1e-6) * 0.001 + 1e-6
    i_ref = cc.importance_at(layers, source, quantity, r_ref)
    radius = [k * total / 1024 for k in range(1025)]
    tau = [optical_depth(i_ref, cc.importance_at(layers, source, quantity, r)) for r in radius]
    for k in range(1, 1025):
        tau[k] = fmax(tau[k - 1], tau[k])

    def tau_at(x):
        if x <= radius[0]:
            return tau[0]
        if x >= radius[-1]:
            return tau[-1]
        lo, hi = 0, 1024
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if radius[mid] <= x:
                lo = mid
            else:
                hi = mid
        return tau[lo] + (tau[hi] - tau[lo]) * (x - radius[lo]) / fmax(radius[hi] - radius[lo], 1e-30)

    if a > 0 and math.isfinite(a):
        edges = [initial[0]]
        for lo, hi in zip(initial, initial[1:]):
            f, h = tau_at(lo), tau_at(hi)
            if h - f > a:
                for step in range(1, math.floor((h - f) / a) + 1):
                    target = f + step * a
                    if abs(h - target) < 1e-9:
                        continue
                    low, high = lo, hi
                    for _ in range(64):
                        mid = (low + high) * 0.5
                        if tau_at(mid) < target:
                            low = mid
                        else:
                            high = mid
                        if high - low < 1e-12:
                            break
                    edges.append((low + high) * 0.5)
            edges.append(hi)
    else:
        edges = initial
    if not b > 0 or len(edges) < 2:
        return edges
    merged = [edges[0]]
    for e in edges[1:-1]:
        if e - merged[-1] >= b:
            merged.append(e)
    if edges[-1] - merged[-1] >= b or len(merged) == 1:
        merged.append(edges[-1])
    else:
        merged[-1] = edges[-1]
    return merged


def reference_bounds(layers, source, quantity, r_grid):
    """One energy bin holding the source: importance at each mid-radius, normalised."""
    row = []
    for lo, hi in zip(r_grid, r_grid[1:]):
        try:
            row.append(fmax(cc.importance_at(layers, source, quantity, (lo + hi) * 0.5), 1e-300))
        except ValueError:
            row.append(1e-300)
    largest = fmax(max(row), 1e-300)
    return [[fmax(v, 1e-6 * largest) / largest for v in row]]


# ---------------------------------------------------------------------------------------------
# Quantity

@pytest.mark.parametrize("quantity, text", [
    (cc.Quantity.flux(), "Quantity.flux()"),
    (cc.Quantity.dose("AP"), 'Quantity.dose("AP")'),
    (cc.Quantity.secondary_photon_dose("ISO"), 'Quantity.secondary_photon_dose("ISO")'),
    (cc.Quantity.dose('a"b\\c'), 'Quantity.dose("a\\"b\\\\c")'),
    (cc.Quantity.dose("x\ny"), 'Quantity.dose("x\\ny")'),
    (cc.Quantity.dose(""), 'Quantity.dose("")'),
])
def test_quantity_repr(quantity, text):
    assert repr(quantity) == text


def test_quantity_class_interface():
    assert cc.Quantity.__doc__ == (
        "The tally quantity driving the WW map.\n\n"
        "Construct via classmethods: Quantity.flux(), Quantity.dose(\"AP\"),\n"
        "Quantity.secondary_photon_dose(\"AP\").")
    for name, signature in [("flux", "()"), ("dose", "(geometry)"), ("secondary_photon_dose", "(geometry)")]:
        method = getattr(cc.Quantity, name)
        assert method.__text_signature__ == signature
        assert not method.__doc__  # the signature line is the whole docstring
    with pytest.raises(TypeError, match="^No constructor defined for Quantity$"):
        cc.Quantity()
    with pytest.raises(TypeError, match="^argument 'geometry': 'int' object cannot be converted to 'PyString'$"):
        cc.Quantity.dose(1)
    assert repr(cc.Quantity.secondary_photon_dose(geometry="PA")) == 'Quantity.secondary_photon_dose("PA")'


# ---------------------------------------------------------------------------------------------
# importance_at

@pytest.mark.parametrize("r", [0.0, -1.0, -math.inf])
def test_importance_at_non_positive_radius_is_one_without_calculation(shield, neutrons, r):
    assert cc.importance_at(shield, neutrons, cc.Quantity.dose("XY"), r) == 1.0


@pytest.mark.parametrize("r", [1e-3, 7.0, 1e6])
def test_importance_of_an_empty_stack_is_one(neutrons, r):
    assert cc.importance_at([], neutrons, cc.Quantity.flux(), r) == 1.0


def test_radius_within_snap_distance_of_zero_cuts_nothing(shield, neutrons):
    # Closer than 1e-12 cm to the source no layer is kept, so the bad geometry is never looked up.
    assert cc.importance_at(shield, neutrons, cc.Quantity.dose("XY"), 5e-13) == 1.0
    with pytest.raises(ValueError, match="^unknown dose geometry: XY "):
        cc.importance_at(shield, neutrons, cc.Quantity.dose("XY"), 1e-11)


def test_radius_within_snap_distance_of_a_boundary_adds_no_sliver():
    # 10 keV photons: lead has Sigma ~ 1.5e3 / cm, so even a 1e-11 cm sliver is visible (~1.5e-8).
    layers = [cc.Layer(10.0, water()), cc.Layer(10.0, lead())]
    photons = cc.Source("photon", 1e4)
    sigma_lead = removal_sigma(lead(), 1e4, "photon", slab_cm=1e-3)
    at_boundary = cc.importance_at(layers, photons, cc.Quantity.flux(), 10.0)
    for d, sliver in [(5e-13, 0.0), (-5e-13, 0.0), (1e-10, 1e-10)]:
        r = 10.0 + d
        value = cc.importance_at(layers, photons, cc.Quantity.flux(), r)
        expected = at_boundary * (r / 10.0) ** 2 * math.exp(-sigma_lead * sliver)
        assert value == pytest.approx(expected, rel=1e-9)  # the sliver's 1.5e-7 stands 150 times above it


def test_flux_importance_inside_the_stack_is_the_attenuation(shield, neutrons):
    s_water, s_concrete = removal_sigma(water(), 2e6), removal_sigma(concrete(), 2e6)
    for r, tau in [(7.5, s_water * 7.5), (20.0, s_water * 20.0), (50.0, s_water * 20.0 + s_concrete * 30.0)]:
        assert cc.importance_at(shield, neutrons, cc.Quantity.flux(), r) == pytest.approx(math.exp(-tau), rel=1e-12)


def test_importance_beyond_the_outer_surface_grows_as_r_squared(shield, neutrons):
    q = cc.Quantity.flux()
    at_surface = cc.importance_at(shield, neutrons, q, 95.0)
    assert cc.importance_at(shield, neutrons, q, 190.0) == pytest.approx(4.0 * at_surface, rel=1e-12)
    flux = cc.calculate_flux(shield, neutrons).flux
    assert at_surface == pytest.approx(flux * 4.0 * math.pi * 95.0 ** 2, rel=1e-12)


def test_dose_and_secondary_photon_importance_match_the_calculations(shield, neutrons):
    r = 35.0
    cut = [shield[0], cc.Layer(15.0, concrete())]
    spread = 4.0 * math.pi * r * r
    dose = cc.calculate_dose(cut, neutrons, "AP").dose
    assert cc.importance_at(shield, neutrons, cc.Quantity.dose("AP"), r) == pytest.approx(dose * spread, rel=1e-12)
    # The geometry of a quantity is not checked by name: letter case is ignored.
    assert cc.importance_at(shield, neutrons, cc.Quantity.dose("ap"), r) == \
        cc.importance_at(shield, neutrons, cc.Quantity.dose("AP"), r)
    gamma = cc.calculate_secondary_photon_dose(cut, neutrons, "ISO").secondary_photon_dose
    value = cc.importance_at(shield, neutrons, cc.Quantity.secondary_photon_dose("ISO"), r)
    assert value == pytest.approx(gamma * spread, rel=1e-12)


def test_secondary_photon_importance_treats_a_photon_source_as_neutrons(shield):
    q = cc.Quantity.secondary_photon_dose("AP")
    assert cc.importance_at(shield, cc.Source("photon", 2e6), q, 30.0) == \
        cc.importance_at(shield, cc.Source("neutron", 2e6), q, 30.0)
    # A spectrum counts as neutrons of its highest energy.
    spectrum = cc.Source("neutron", [(1e5, 0.7), (2e6, 0.2), (float("nan"), 0.1)])
    assert cc.importance_at(shield, spectrum, q, 30.0) == cc.importance_at(shield, cc.Source("neutron", 2e6), q, 30.0)


@pytest.mark.parametrize("quantity, source, message", [
    (cc.Quantity.dose("XY"), cc.Source("neutron", 2e6), GEOMETRY_ERROR.format("XY")),
    (cc.Quantity.secondary_photon_dose("XY"), cc.Source("neutron", 2e6), GEOMETRY_ERROR.format("XY")),
    (cc.Quantity.flux(), cc.Source("neutron", 3e7),
     "energy 30000000 eV is outside data range [0.00001, 20000000] for nuclide H1"),
    (cc.Quantity.flux(), cc.Source("neutron", -1.0), "invalid energy: -1 eV (must be > 0)"),
])
def test_importance_errors_are_value_errors(shield, quantity, source, message):
    with pytest.raises(ValueError) as e:
        cc.importance_at(shield, source, quantity, 30.0)
    assert str(e.value) == message


# ---------------------------------------------------------------------------------------------
# build_radial_grid

@pytest.mark.parametrize("layers, kwargs, expected", [
    ([], {}, [0.0]),
    ([cc.Layer(10.0)], {}, [0.0, 10.0]),
    # A thin inner layer: its outer boundary lies closer than 0.5 cm to the kept edge 0.
    ([cc.Layer(0.3, steel()), cc.Layer(10.0)], {}, [0.0, 10.3]),
    # All edges closer than the minimum width to 0: one bin over the whole stack.
    ([cc.Layer(0.1), cc.Layer(0.1), cc.Layer(0.1)], {}, [0.0, 0.30000000000000004]),
    # A short last bin is merged into the one before it and the grid still ends at R.
    ([cc.Layer(10.0, water()), cc.Layer(0.2)], {"log_ratio_per_bin": 0.0}, [0.0, 10.2]),
    ([cc.Layer(0.2)], {}, [0.0, 0.2]),
])
def test_grid_edge_cases(neutrons, layers, kwargs, expected):
    assert cc.build_radial_grid(layers, neutrons, cc.Quantity.flux(), **kwargs) == expected


@pytest.mark.parametrize("log_ratio", [0.0, -1.0, math.inf, math.nan])
def test_without_subdivision_and_merge_the_grid_is_the_layer_boundaries(shield, neutrons, log_ratio):
    grid = cc.build_radial_grid(shield, neutrons, cc.Quantity.flux(), log_ratio_per_bin=log_ratio,
                                min_bin_width_cm=0.0)
    assert grid == [0.0, 20.0, 80.0, 90.0, 95.0]
    assert cc.build_radial_grid(shield, neutrons, cc.Quantity.flux(), log_ratio, math.nan) == grid


def test_edges_in_a_uniform_layer_are_one_log_ratio_apart():
    # Flux through one water layer: tau(r) = Sigma (r - r_ref) with r_ref = 40 x 0.001 + 1e-6.
    sigma = removal_sigma(water(), 2e6)
    a = 0.75
    grid = cc.build_radial_grid([cc.Layer(40.0, water())], cc.Source("neutron", 2e6), cc.Quantity.flux(),
                                log_ratio_per_bin=a, min_bin_width_cm=0.0)
    r_ref = 40.0 * 0.001 + 1e-6
    steps = math.floor(sigma * (40.0 - r_ref) / a)
    assert grid == pytest.approx([0.0] + [r_ref + k * a / sigma for k in range(1, steps + 1)] + [40.0], abs=1e-9)


def test_grid_follows_layer_boundaries_and_log_ratio(shield, neutrons):
    a = 0.5
    grid = cc.build_radial_grid(shield, neutrons, cc.Quantity.flux(), log_ratio_per_bin=a, min_bin_width_cm=0.0)
    for boundary in (20.0, 80.0, 90.0, 95.0):
        assert boundary in grid
    assert grid == sorted(grid) and len(set(grid)) == len(grid)
    # Inside a layer, consecutive edges lie `a` apart in optical depth (the flux attenuation).
    q = cc.Quantity.flux()
    bounds = [0.0, 20.0, 80.0, 90.0, 95.0]
    for lo, hi in zip(bounds, bounds[1:]):
        inner = [e for e in grid if lo < e < hi]
        for x, y in zip([lo] + inner, inner):
            step = math.log(cc.importance_at(shield, neutrons, q, x) / cc.importance_at(shield, neutrons, q, y))
            if x == lo:
                # The profile is sampled every 95/1024 cm and interpolated linearly across the
                # boundary's change of slope: the first step is exact to that resolution only.
                assert step == pytest.approx(a, abs=5e-3) or x == 0.0
            else:
                assert step == pytest.approx(a, rel=1e-9)


def test_merged_grid_keeps_bins_at_least_the_minimum_wide(shield, neutrons):
    grid = cc.build_radial_grid(shield, neutrons, cc.Quantity.flux(), log_ratio_per_bin=0.05, min_bin_width_cm=3.0)
    assert grid[0] == 0.0 and grid[-1] == 95.0
    assert min(b - a for a, b in zip(grid, grid[1:])) >= 3.0


@pytest.mark.parametrize("quantity", [cc.Quantity.flux(), cc.Quantity.dose("AP")])
@pytest.mark.parametrize("a, b", [(1.0, 0.5), (0.3, 0.0), (2.0, 4.0), (0.01, 0.5), (0.004, 3.0), (0.02, 1e-9)])
def test_grid_equals_the_straightforward_construction(shield, neutrons, quantity, a, b):
    assert cc.build_radial_grid(shield, neutrons, quantity, a, b) == reference_grid(shield, neutrons, quantity, a, b)


@pytest.mark.parametrize("b", [0.0, 0.5, 5.0])
def test_a_target_at_the_boundary_depth_makes_no_edge(neutrons, b):
    # One water layer whose optical depth is three steps, up to 1e-12: the third target is the
    # outer boundary itself.
    layers = [cc.Layer(30.0, water())]
    q = cc.Quantity.flux()
    i_ref = cc.importance_at(layers, neutrons, q, 30.0 * 0.001 + 1e-6)
    depth = optical_depth(i_ref, cc.importance_at(layers, neutrons, q, 30.0))
    a = depth / 3.0 * (1.0 - 1e-12)
    grid = cc.build_radial_grid(layers, neutrons, q, a, b)
    assert grid == reference_grid(layers, neutrons, q, a, b)
    if b < 5.0:
        assert len(grid) == 4  # 0, two inner edges, R


def test_tiny_log_ratio_costs_the_bins_kept_not_the_targets(shield, neutrons):
    # 1e-300 asks for ~1e301 targets; with the merge on only the kept bins are computed.
    grid = cc.build_radial_grid(shield, neutrons, cc.Quantity.flux(), 1e-300, 2.0)
    assert grid[0] == 0.0 and grid[-1] == 95.0
    assert min(y - x for x, y in zip(grid, grid[1:])) >= 2.0
    assert len(grid) > 95.0 / 4.0  # every few cm, as the optical depth keeps growing
    assert grid == pytest.approx(cc.build_radial_grid(shield, neutrons, cc.Quantity.flux(), 1e-9, 2.0), abs=1e-5)
    # Without the merge all of them would be edges: refused by the bin limit before any is computed.
    with pytest.raises(ValueError, match=r"^size limit exceeded: a radial grid with log_ratio_per_bin 1e-300 "
                                         r"and min_bin_width_cm 0.0 could have .* bins, "
                                         r"more than the limit of 100000$"):
        cc.build_radial_grid(shield, neutrons, cc.Quantity.flux(), 1e-300, 0.0)
    with pytest.raises(ValueError, match="more than the limit of 100000"):
        cc.build_weight_windows_maybe(shield, neutrons, cc.Quantity.flux(), "neutron", 1e-300, -1.0)


def test_secondary_photon_grid_is_the_plans_grid(neutrons):
    # The secondary photons' plan follows their own importance, and so does their grid: the one
    # the plan carries, not the one the secondary-gamma estimate of importance_at would give.
    layers = [cc.Layer(10.0, water()), cc.Layer(60.0, concrete()), cc.Layer(3.0), cc.Layer(5.0, steel())]
    q = cc.Quantity.secondary_photon_dose("AP")
    plan = cc.build_weight_windows_maybe(layers, neutrons, q, "photon")
    assert cc.build_radial_grid(layers, neutrons, q) == plan.r_grid != reference_grid(layers, neutrons, q)


def test_grid_errors_are_value_errors(shield, neutrons):
    with pytest.raises(ValueError) as e:
        cc.build_radial_grid(shield, neutrons, cc.Quantity.dose("XY"))
    assert str(e.value) == GEOMETRY_ERROR.format("XY")
    # No layers, no evaluation: a bad quantity cannot fail.
    assert cc.build_radial_grid([], neutrons, cc.Quantity.dose("XY")) == [0.0]


def test_grid_argument_forms(shield, neutrons):
    q = cc.Quantity.flux()
    assert cc.build_radial_grid(layers=tuple(shield), source=neutrons, quantity=q, min_bin_width_cm=1) == \
        cc.build_radial_grid(shield, neutrons, q, 1.0, 1.0)
    with pytest.raises(TypeError, match="^argument 'quantity': 'str' object cannot be converted to 'Quantity'$"):
        cc.build_radial_grid(shield, neutrons, "flux")
    with pytest.raises(TypeError, match="^argument 'log_ratio_per_bin': must be real number, not str$"):
        cc.build_radial_grid(shield, neutrons, q, "1")
    with pytest.raises(TypeError, match=r"^build_radial_grid\(\) missing 1 required positional argument: 'quantity'$"):
        cc.build_radial_grid(shield, neutrons)


# ---------------------------------------------------------------------------------------------
# grid_diagnostics

def diagnostics_tuple(d):
    return d.n_bins, d.min_bin_width_cm, d.max_bin_width_cm, d.bins_in_voids, d.total_thickness_cm


@pytest.mark.parametrize("r_grid, layers, expected", [
    ([0.0], [], (0, 0.0, 0.0, 0, 0.0)),
    ([], [cc.Layer(4.0)], (0, 0.0, 0.0, 0, 4.0)),
    ([0, 1, 3], [cc.Layer(3.0, water())], (2, 1.0, 2.0, 0, 3.0)),
    # Void layer 10..20: the bins 10-15 and 15-20 lie in it; the bin 20-30 lies beyond the layers.
    ([0, 5, 10, 15, 20, 30], [cc.Layer(10.0, water()), cc.Layer(10.0)], (5, 5.0, 10.0, 2, 20.0)),
    # A mid-point exactly on a boundary belongs to the outer layer.
    ([0, 20], [cc.Layer(10.0, water()), cc.Layer(10.0)], (1, 20.0, 20.0, 1, 20.0)),
    ([0, 20], [cc.Layer(10.0), cc.Layer(10.0, water())], (1, 20.0, 20.0, 0, 20.0)),
    # Any order and sign: widths are reported as found, the largest never below 0.
    ([3, 1, 0], [cc.Layer(3.0)], (2, -2.0, 0.0, 2, 3.0)),
    ([-4, -2], [cc.Layer(1.0)], (1, 2.0, 2.0, 0, 1.0)),
    # NaN widths are ignored; with no finite width the minimum is 0.
    ([0, math.nan, 1, 2.5], [cc.Layer(3.0)], (3, 1.5, 1.5, 1, 3.0)),
    ([0, math.inf], [], (1, 0.0, math.inf, 0, 0.0)),
])
def test_grid_diagnostics(r_grid, layers, expected):
    assert diagnostics_tuple(cc.grid_diagnostics(r_grid, layers)) == expected


def test_grid_diagnostics_object():
    d = cc.grid_diagnostics((0.0, 2.5, 10), [cc.Layer(4.0), cc.Layer(6.0, water())])
    assert repr(d) == ("GridDiagnostics(n_bins=2, min_bin_width_cm=2.5, max_bin_width_cm=7.5, bins_in_voids=1, "
                       "total_thickness_cm=10)")
    assert type(d.n_bins) is int and type(d.bins_in_voids) is int and type(d.total_thickness_cm) is float
    assert not cc.GridDiagnostics.__doc__ and cc.GridDiagnostics.__text_signature__ == "()"
    with pytest.raises(TypeError, match="^No constructor defined for GridDiagnostics$"):
        cc.GridDiagnostics()
    with pytest.raises(AttributeError, match="not writable"):
        d.n_bins = 3
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del d.total_thickness_cm
    with pytest.raises(TypeError, match="^argument 'r_grid': must be real number, not str$"):
        cc.grid_diagnostics([0.0, "1"], [])
    with pytest.raises(TypeError, match="^argument 'layers': "):
        cc.grid_diagnostics([0.0, 1.0], [1.0])


# ---------------------------------------------------------------------------------------------
# auto_energy_bounds

@pytest.mark.parametrize("source, target, expected", [
    (cc.Source("neutron", 2e6), "neutron", [1e-05, 10000000.0]),
    (cc.Source("neutron", 1e7), "neutron", [1e-05, 11000000.0]),
    (cc.Source("photon", 662e3), "photon", [1000.0, 728200.0000000001]),
    (cc.Source("neutron", 2e6), "photon", [1000.0, 10000000.0]),
    (cc.Source("neutron", 1.4e7), "photon", [1000.0, 1.1 * 1.4e7]),
    (cc.Source("photon", 662e3), "neutron", [1e-05, 10000000.0]),
    # A spectrum: the largest energy, NaN ignored, searched from 0.
    (cc.Source("photon", [(1e5, 0.5), (float("nan"), 0.2), (2e5, 0.3)]), "photon", [1000.0, 1.1 * 2e5]),
    (cc.Source("photon", [(-5.0, 1.0)]), "photon", [1000.0, 0.0]),
])
def test_auto_energy_bounds(source, target, expected):
    assert cc.auto_energy_bounds(source, target) == expected


@pytest.mark.parametrize("target", ["Neutron", "", "photons", "neutron ", "électron"])
def test_target_particle_is_checked_exactly(neutrons, target):
    with pytest.raises(ValueError) as e:
        cc.auto_energy_bounds(neutrons, target)
    assert str(e.value) == PARTICLE_ERROR.format(target)


def test_auto_energy_bounds_argument_forms(neutrons):
    assert cc.auto_energy_bounds(target_particle="neutron", source=neutrons) == [1e-5, 1e7]
    with pytest.raises(TypeError, match="^argument 'target_particle': 'NoneType' object cannot be converted"):
        cc.auto_energy_bounds(neutrons, None)
    with pytest.raises(TypeError, match="^argument 'source': "):
        cc.auto_energy_bounds("neutron", "neutron")


# ---------------------------------------------------------------------------------------------
# build_weight_windows_maybe and WeightWindowPlan

@pytest.fixture(scope="module")
def thick_shield():
    """Thick enough for the flux to fall more than six decades."""
    return [cc.Layer(20.0, water()), cc.Layer(180.0, concrete()), cc.Layer(10.0, steel()), cc.Layer(5.0, lead())]


@pytest.fixture(scope="module")
def plan(thick_shield, neutrons):
    return cc.build_weight_windows_maybe(thick_shield, neutrons, cc.Quantity.flux(), "neutron")


def test_lower_bounds_fall_from_one_and_stop_at_the_floor(plan, thick_shield, neutrons):
    assert plan is not None
    nr = len(plan.r_grid) - 1
    assert len(plan.lower_bounds) == 1 and len(plan.lower_bounds[0]) == nr
    row = plan.lower_bounds[0]
    assert row[0] == 1.0 == max(row)
    assert all(b <= a for a, b in zip(row, row[1:]))
    assert row[-1] == 1e-6 and min(row) == 1e-6
    # Above the floor each bound is the attenuation from the first bin's mid-point to its own.
    q = cc.Quantity.flux()
    mids = [(a + b) * 0.5 for a, b in zip(plan.r_grid, plan.r_grid[1:])]
    first = cc.importance_at(thick_shield, neutrons, q, mids[0])
    for mid, bound in zip(mids, row):
        expected = cc.importance_at(thick_shield, neutrons, q, mid) / first
        assert bound == pytest.approx(max(expected, 1e-6), rel=1e-12)


def test_plan_properties_and_repr(plan, thick_shield, neutrons):
    assert plan.r_grid[0] == 0.0 and plan.r_grid[-1] == 215.0
    assert all(b > a for a, b in zip(plan.r_grid, plan.r_grid[1:]))
    assert plan.energy_bounds == [1e-5, 1e7]
    i_in = cc.importance_at(thick_shield, neutrons, cc.Quantity.flux(), 1e-6 * 215.0)
    i_out = cc.importance_at(thick_shield, neutrons, cc.Quantity.flux(), 215.0)
    assert plan.tau_total == math.log(i_in / i_out)
    assert repr(plan) == (f"WeightWindowPlan(n_r_bins={len(plan.r_grid) - 1}, n_e_bins=1, "
                          f"tau_total={plan.tau_total:.3f})")
    # Every read is a new object.
    assert plan.r_grid is not plan.r_grid and plan.lower_bounds is not plan.lower_bounds
    rows = plan.lower_bounds
    rows[0][0] = -1.0
    assert plan.lower_bounds[0][0] == 1.0
    for name in ("r_grid", "energy_bounds", "lower_bounds", "tau_total"):
        with pytest.raises(AttributeError, match="not writable"):
            setattr(plan, name, 1.0)
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(plan, name)


def test_plan_class_interface():
    assert cc.WeightWindowPlan.__doc__ == \
        "Concrete, ready-to-attach WW plan returned by `build_weight_windows_maybe`."
    docs = {
        "r_grid": "Radial bin edges (cm), strictly increasing, starting at 0.",
        "energy_bounds": "Energy bin edges (eV), strictly increasing.",
        "lower_bounds": "Lower WW bounds, shape `(nE, nr)`. Python transposes to\n`(nr, 1, 1, nE)` for OpenMC.",
        "tau_total": "Effective \u03c4 across the shield (for diagnostics).",
    }
    for name, doc in docs.items():
        assert getattr(cc.WeightWindowPlan, name).__doc__ == doc
    with pytest.raises(TypeError, match="^No constructor defined for WeightWindowPlan$"):
        cc.WeightWindowPlan()


def test_function_docstrings():
    expected = {
        cc.build_radial_grid: "Build the radial mesh only.",
        cc.importance_at: "Evaluate the importance function at a single radius (for debugging /\ndiagnostics).",
        cc.auto_energy_bounds: "Auto energy bounds \u2014 see `corvane/ww-plan.md \u00a73`.",
        cc.build_weight_windows_maybe: "Top-level plan builder \u2014 returns None if the geometry is too thin to\n"
                                       "benefit from WW (skip-gate, \u00a75).\n\n"
                                       "model='uncollided' follows the uncollided flux or dose; model='buildup'\n"
                                       "follows photons with the ANSI/ANS-6.4.3 GP build-up at the depth without\n"
                                       "coherent scattering, neutrons with the removal-diffusion flux or dose. The\n"
                                       "secondary photon dose is planned with the photons' own importance (the\n"
                                       "dose at R of a capture or prompt photon born at r), with or without\n"
                                       "build-up, so thick coupled shields get photon windows. With 'buildup', photon\n"
                                       "plans have energy groups: lower energies get higher bounds.\n\n"
                                       "model='coupled' plans the total dose of a neutron source (Quantity.dose):\n"
                                       "the neutron windows follow the neutron dose importance plus that of the\n"
                                       "capture photons the neutron will make (the coupled adjoint, scaled so that\n"
                                       "each part at the source is the removal-diffusion model's neutron or photon\n"
                                       "dose), and the photon windows the secondary photons' own importance with\n"
                                       "build-up. For other sources and quantities it is model='buildup'.\n\n"
                                       "model='adjoint' plans the neutron windows of a neutron source's flux or\n"
                                       "dose by CADIS: one energy bin per group of the removal-diffusion model,\n"
                                       "bounds R / phi+(r, g) from the model's adjoint with the quantity at the\n"
                                       "outer surface as its source. model='fw_cadis' weights that adjoint source\n"
                                       "group by group by the inverse forward flux leaking out (FW-CADIS). For\n"
                                       "other sources, targets and quantities both are model='buildup'.\n\n"
                                       "hydrogen_binding (keyword only) sets the thermal scattering of hydrogen in\n"
                                       "the removal-diffusion model that the neutron plans of 'buildup',\n"
                                       "'coupled', 'adjoint' and 'fw_cadis' follow, as in calculate_coupled_dose:\n"
                                       "'bound' (the default) or 'free'; any other value is a ValueError.",
        cc.grid_diagnostics: "Diagnostics on a grid. `r_grid` is a list of bin edges; `layers` is the\n"
                             "original layer list (used to count void bins).",
    }
    signatures = {
        cc.build_radial_grid: "(layers, source, quantity, log_ratio_per_bin=1.0, min_bin_width_cm=0.5)",
        cc.importance_at: "(layers, source, quantity, r_cm)",
        cc.auto_energy_bounds: "(source, target_particle)",
        cc.build_weight_windows_maybe:
            "(layers, source, quantity, target_particle, log_ratio_per_bin=1.0, min_bin_width_cm=0.5,"
            " model='uncollided', *, hydrogen_binding='bound')",
        cc.grid_diagnostics: "(r_grid, layers)",
    }
    for fn, doc in expected.items():
        assert fn.__doc__ == doc
        assert fn.__text_signature__ == signatures[fn]


@pytest.mark.parametrize("quantity", [cc.Quantity.flux(), cc.Quantity.dose("AP"), cc.Quantity.dose("ROT")])
def test_plan_equals_the_straightforward_construction(shield, neutrons, quantity):
    plan = cc.build_weight_windows_maybe(shield, neutrons, quantity, "neutron")
    grid = reference_grid(shield, neutrons, quantity)
    assert plan.r_grid == grid
    assert plan.lower_bounds == reference_bounds(shield, neutrons, quantity, grid)
    i_in = cc.importance_at(shield, neutrons, quantity, 1e-6 * 95.0)
    assert plan.tau_total == optical_depth(i_in, cc.importance_at(shield, neutrons, quantity, 95.0))


def test_skip_gate_at_tau_total_three(neutrons):
    sigma = removal_sigma(water(), 2e6)
    q = cc.Quantity.flux()

    def water_slab(tau):
        # tau_total = Sigma (R - 1e-6 R) for one uniform layer.
        return [cc.Layer(tau / (sigma * (1.0 - 1e-6)), water())]

    assert cc.build_weight_windows_maybe(water_slab(2.99), neutrons, q, "neutron") is None
    thick = water_slab(3.01)
    assert len(cc.build_radial_grid(thick, neutrons, q)) >= 4
    plan = cc.build_weight_windows_maybe(thick, neutrons, q, "neutron")
    assert plan is not None and plan.tau_total == pytest.approx(3.01, rel=1e-9)
    # Thick enough, but fewer than three radial bins: no plan either.
    assert cc.build_weight_windows_maybe(thick, neutrons, q, "neutron", log_ratio_per_bin=0.0) is None


@pytest.mark.parametrize("layers", [[], [cc.Layer(50.0)], [cc.Layer(10.0), cc.Layer(30.0)]])
def test_no_plan_without_attenuating_layers(neutrons, layers):
    assert cc.build_weight_windows_maybe(layers, neutrons, cc.Quantity.flux(), "neutron") is None


def test_target_particle_is_checked_before_any_calculation(shield, neutrons):
    for layers in ([], shield):
        with pytest.raises(ValueError) as e:
            cc.build_weight_windows_maybe(layers, neutrons, cc.Quantity.dose("XY"), "Neutron")
        assert str(e.value) == PARTICLE_ERROR.format("Neutron")


@pytest.mark.parametrize("quantity, source, message", [
    (cc.Quantity.dose("XY"), cc.Source("neutron", 2e6), GEOMETRY_ERROR.format("XY")),
    (cc.Quantity.flux(), cc.Source("neutron", 2.5e7),
     "energy 25000000 eV is outside data range [0.00001, 20000000] for nuclide H1"),
])
def test_plan_errors_are_value_errors(shield, quantity, source, message):
    with pytest.raises(ValueError) as e:
        cc.build_weight_windows_maybe(shield, source, quantity, "neutron")
    assert str(e.value) == message


def test_spectrum_without_energy_in_the_bin_uses_the_geometric_mean(shield):
    # Neutrons below 1 keV, windows for photons: the one bin [1 keV, 10 MeV] holds no source
    # energy and is represented by neutrons at sqrt(1e3 x 1e7) = 1e5 eV.
    spectrum = cc.Source("neutron", [(100.0, 1.0), (500.0, 3.0)])
    q = cc.Quantity.flux()
    plan = cc.build_weight_windows_maybe(shield, spectrum, q, "photon")
    assert plan.energy_bounds == [1000.0, 1e7]
    assert plan.r_grid == reference_grid(shield, spectrum, q)
    assert plan.lower_bounds == reference_bounds(shield, cc.Source("neutron", 1e5), q, plan.r_grid)
    assert plan.lower_bounds != reference_bounds(shield, spectrum, q, plan.r_grid)


def test_spectrum_with_energy_in_the_bin_uses_the_whole_spectrum(shield):
    spectrum = cc.Source("neutron", [(1e5, 1.0), (2e6, 3.0)])
    q = cc.Quantity.dose("AP")
    plan = cc.build_weight_windows_maybe(shield, spectrum, q, "neutron")
    assert plan.lower_bounds == reference_bounds(shield, spectrum, q, plan.r_grid)


def test_plan_drops_into_the_openmc_recipe(plan):
    ww = weight_window_arguments(plan, "neutron")
    nr, ne = len(plan.r_grid) - 1, len(plan.energy_bounds) - 1
    assert ww.lower_ww_bounds.shape == (nr, 1, 1, ne)
    for g in range(ne):
        for k in range(nr):
            assert ww.lower_ww_bounds[k, 0, 0, g] == plan.lower_bounds[g][k]
    assert ww.r_grid.tolist() == plan.r_grid
    assert ww.energy_bounds.tolist() == plan.energy_bounds
    assert ww.particle_type == "neutron"


# ---------------------------------------------------------------------------------------------
# Hostile input and reference leaks

HOSTILE = [None, 1, -1.5, float("nan"), float("inf"), 10**400, "x", "", b"bytes", [], (), {}, [[1.0]], object(),
           "\udcff", 1j, [None], [cc.Layer(1.0), "x"]]


def call_quietly(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except (TypeError, ValueError, OverflowError, UnicodeError, AttributeError):
        pass


def exercise(layers, source):
    quantities = [cc.Quantity.flux(), cc.Quantity.dose("AP"), cc.Quantity.dose("XY")]
    for q in quantities:
        repr(q)
        call_quietly(cc.importance_at, layers, source, q, 3.0)
        call_quietly(cc.build_radial_grid, layers, source, q, 2.0, 1.0)
        plan = None
        try:
            plan = cc.build_weight_windows_maybe(layers, source, q, "neutron", 2.0, 1.0)
        except ValueError:
            pass
        if plan is not None:
            repr(plan)
            _ = plan.r_grid, plan.energy_bounds, plan.lower_bounds, plan.tau_total
            call_quietly(setattr, plan, "tau_total", 1.0)
            call_quietly(delattr, plan, "r_grid")
    d = cc.grid_diagnostics([0.0, 1.0, 4.0], layers)
    repr(d), d.n_bins, d.min_bin_width_cm, d.max_bin_width_cm, d.bins_in_voids, d.total_thickness_cm
    cc.auto_energy_bounds(source, "photon")
    for bad in HOSTILE:
        call_quietly(cc.Quantity.dose, bad)
        call_quietly(cc.Quantity.secondary_photon_dose, geometry=bad)
        call_quietly(cc.Quantity.flux, bad)
        call_quietly(cc.importance_at, bad, source, quantities[0], 1.0)
        call_quietly(cc.importance_at, layers, bad, quantities[0], 1.0)
        call_quietly(cc.importance_at, layers, source, bad, 1.0)
        call_quietly(cc.importance_at, layers, source, quantities[0], bad)
        call_quietly(cc.build_radial_grid, layers, source, quantities[0], bad, bad)
        call_quietly(cc.build_radial_grid, layers, source, quantities[0], min_bin_width_cm=bad)
        call_quietly(cc.auto_energy_bounds, source, bad)
        call_quietly(cc.auto_energy_bounds, bad, "neutron")
        call_quietly(cc.build_weight_windows_maybe, layers, source, quantities[0], bad)
        call_quietly(cc.build_weight_windows_maybe, bad, source, quantities[0], "neutron")
        call_quietly(cc.build_weight_windows_maybe, layers, source, quantities[0], "neutron", bad, bad)
        call_quietly(cc.grid_diagnostics, bad, layers)
        call_quietly(cc.grid_diagnostics, [0.0, bad], layers)
        call_quietly(cc.grid_diagnostics, [0.0, 1.0], bad)
    call_quietly(cc.build_weight_windows_maybe, layers, source, quantities[0], "neutron", extra=1)
    call_quietly(cc.importance_at, layers, source)


@pytest.fixture(scope="module")
def small_shield():
    return [cc.Layer(5.0, water()), cc.Layer(2.0), cc.Layer(30.0, concrete())]


def test_hostile_input_only_raises_documented_exceptions(small_shield, neutrons):
    exercise(small_shield, neutrons)
    exercise([], cc.Source("photon", [(1e6, 1.0), (float("nan"), -1.0)]))
    # Huge and absurd values are answers, not crashes.
    assert cc.build_radial_grid([cc.Layer(1e300, water())], neutrons, cc.Quantity.flux())[0] == 0.0
    assert cc.build_radial_grid(small_shield, neutrons, cc.Quantity.flux(), 1e-300, 0.05)[-1] == 37.0
    assert cc.grid_diagnostics([math.nan] * 3, small_shield).n_bins == 2


def test_no_memory_growth_over_many_calls(small_shield, neutrons):
    for _ in range(5):
        exercise(small_shield, neutrons)
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(10):
            exercise(small_shield, neutrons)
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        for _ in range(40):
            exercise(small_shield, neutrons)
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert second - first < 64 * 1024, f"traced memory grew by {second - first} bytes"
