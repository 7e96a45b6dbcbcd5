"""Weight windows on a mesh from the point-kernel adjoint (build_mesh_weight_windows and its
cylindrical twin) against the importance worked out by hand.

The importance of a voxel for a detector d is the response at d of one photon born at the voxel's
centre v: I = c(E) B exp(-mu t) / (4 pi |d - v|^2), t the path length in the shield, and the
lower bound of a CADIS window centred on w = R_d / I (Wagner and Haghighat, Nucl. Sci. Eng. 128
(1998) 186) is 2 w / (1 + u) for the upper/lower ratio u. c(1 MeV) = 4.49 pSv cm^2 (ICRP 116,
Table A.1, AP).
"""
import math

import numpy as np
import pytest

import corvane_core as cc
from corvane_core import BuildupModel, ExtendedSource, Layer, Shield
from conftest import ORDINARY_CONCRETE, WATER

E = 1.0e6
AP_1MEV_SV_CM2 = 4.49e-12
SLAB = (10.0, 30.0)
DETECTOR = (50.0, 0.0, 0.0)
# x fastest: 6 voxels of 10 cm along x, 2 along y, 3 along z (asymmetric, so an ordering slip shows).
MESH = {"lower_left": (-10.0, -5.0, -15.0), "upper_right": (50.0, 5.0, 15.0), "dimension": (6, 2, 3)}


def mu(material, energy=E):
    return -math.log(cc.calculate_photon_transmission_fraction([Layer(1.0, material)], energy))


def centres(lower_left, upper_right, dimension):
    """Voxel centres in OpenMC's order: index i + nx (j + ny k)."""
    axes = [lo + (np.arange(n) + 0.5) * (hi - lo) / n for lo, hi, n in zip(lower_left, upper_right, dimension)]
    return [(x, y, z) for z in axes[2] for y in axes[1] for x in axes[0]]


def path_in_slab(v):
    """Length of the straight path from v to the detector inside the slab x in SLAB."""
    x_low, x_high = SLAB
    distance = math.dist(v, DETECTOR)
    if v[0] >= x_high:
        return 0.0
    return (x_high - max(v[0], x_low)) * distance / (DETECTOR[0] - v[0])


def gp(b, c, a, xk, d, x):
    """The GP build-up formula (ANSI/ANS-6.4.3-1991, eqs. 1-2)."""
    k = c * x ** a + d * (math.tanh(x / xk - 2.0) - math.tanh(-2.0)) / (1.0 - math.tanh(-2.0))
    return 1.0 + (b - 1.0) * (k ** x - 1.0) / (k - 1.0)


GP = (2.0, 1.2, -0.05, 14.0, 0.03)  # parameters for the formula, not a material's fit


@pytest.mark.parametrize("buildup, factor", [
    (None, lambda tau: 1.0),
    (BuildupModel.geometric_progression(*GP), lambda tau: gp(*GP, tau) if tau > 0 else 1.0),
])
def test_voxel_importance_is_the_point_kernel_through_one_slab(buildup, factor):
    source = ExtendedSource.point((0.0, 0.0, 0.0), E)
    ratio = 4.0
    plan = cc.build_mesh_weight_windows([Shield.slab(WATER, *SLAB)], source, [DETECTOR], **MESH,
                                        energy_bounds=[0.9e6, 1.1e6], buildup=buildup, upper_bound_ratio=ratio)
    [response] = plan["detector_doses"]
    # The forward dose by hand: the source 50 cm from the detector behind 20 cm of water.
    tau_forward = mu(WATER) * 20.0
    assert response == pytest.approx(AP_1MEV_SV_CM2 * factor(tau_forward) * math.exp(-tau_forward)
                                     / (4.0 * math.pi * 50.0 ** 2), rel=1e-9)
    lower = list(plan["lower_bounds"])
    assert len(lower) == 6 * 2 * 3
    for index, v in enumerate(centres(**MESH)):
        tau = mu(WATER) * path_in_slab(v)
        importance = AP_1MEV_SV_CM2 * factor(tau) * math.exp(-tau) / (4.0 * math.pi * math.dist(v, DETECTOR) ** 2)
        expected = response / importance * 2.0 / (1.0 + ratio)
        assert lower[index] == pytest.approx(expected, rel=1e-9), (index, v)


def test_cylindrical_mesh_runs_radius_fastest_about_its_origin():
    # A void problem: the importance is c / (4 pi r^2) from each voxel's (r, phi, z) centre.
    source = ExtendedSource.point((0.0, 0.0, 0.0), E)
    origin = (1.0, -2.0, 3.0)
    r_grid, phi_grid, z_grid = [0.0, 4.0, 10.0], [0.0, 1.0, 3.0, 2.0 * math.pi], [0.0, 5.0, 20.0]
    detector = (30.0, 5.0, 0.0)
    plan = cc.build_cylindrical_mesh_weight_windows([], source, [detector], r_grid, z_grid, phi_grid=phi_grid,
                                                    origin=origin, energy_bounds=[0.5e6, 2e6], buildup=None)
    assert plan["mesh"] == "cylindrical" and plan["dimension"] == (2, 3, 2)
    [response] = plan["detector_doses"]
    lower = list(plan["lower_bounds"])
    index = 0
    for k in range(2):
        for j in range(3):
            for i in range(2):
                r, phi, z = ((g[n] + g[n + 1]) / 2 for g, n in ((r_grid, i), (phi_grid, j), (z_grid, k)))
                v = (origin[0] + r * math.cos(phi), origin[1] + r * math.sin(phi), origin[2] + z)
                importance = AP_1MEV_SV_CM2 / (4.0 * math.pi * math.dist(v, detector) ** 2)
                assert lower[index] == pytest.approx(response / importance * 2.0 / 6.0, rel=1e-9)
                index += 1


def drum_behind_wall():
    lines = cc.decay_photon_lines({"Co60": 1.0})
    drum = ExtendedSource.cylinder((0.0, 0.0, 0.0), (0.0, 0.0, 90.0), 30.0, lines, material=WATER)
    return [Shield.slab(ORDINARY_CONCRETE, 50.0, 150.0)], drum


def test_bounds_of_a_drum_behind_a_wall_are_positive_finite_and_fall_toward_the_detector():
    shields, drum = drum_behind_wall()
    dimension = (24, 6, 9)
    plan = cc.build_mesh_weight_windows(shields, drum, [(200.0, 0.0, 45.0)], (-40.0, -60.0, -10.0),
                                        (200.0, 60.0, 100.0), dimension)
    bounds = np.asarray(plan["lower_bounds"]).reshape(len(plan["energy_bounds"]) - 1, 9, 6, 24)
    assert np.all(np.isfinite(bounds)) and np.all(bounds > 0.0)
    # The default bins end at 1.1 x the highest line and hold the two main lines in one bin.
    edges = plan["energy_bounds"]
    assert edges[0] == 1e3 and edges[-1] == pytest.approx(1.1 * 2505690.0, rel=1e-6)
    main = int(np.searchsorted(edges, 1.17323e6)) - 1
    assert edges[main] < 1.33249e6 < edges[main + 1]
    # Along the row through the detector's height (z = 45 in voxel 4), the bound falls from the
    # drum's far side through the wall to the detector: the windows split toward it.
    row = bounds[main, 4, 3, :]
    assert np.all(np.diff(row) < 0.0)
    # Lower-energy photons in the wall matter less than the source's own: higher bounds.
    assert np.all(bounds[main - 2, 4, 3, 10:18] > row[10:18])


def test_several_detectors_are_weighted_by_their_own_forward_doses():
    # FW-CADIS: phi+ = sum_d I_d / R_d and R = the number of detectors, so 1 / w of two detectors is
    # the mean of each one's 1 / w alone.
    shields, drum = drum_behind_wall()
    near, far = (160.0, 0.0, 45.0), (200.0, 30.0, 20.0)
    kw = {"lower_left": (-40.0, -60.0, -10.0), "upper_right": (200.0, 60.0, 100.0), "dimension": (12, 4, 5)}
    both = cc.build_mesh_weight_windows(shields, drum, [near, far], **kw)
    alone = [cc.build_mesh_weight_windows(shields, drum, [d], **kw) for d in (near, far)]
    assert both["detector_doses"] == [a["detector_doses"][0] for a in alone]
    a, b, ab = (np.asarray(p["lower_bounds"]) for p in (*alone, both))
    # Bounds are capped at 1e30 (where the kernel gives no importance): compare below the cap.
    kept = (a < 1e29) & (b < 1e29)
    assert kept.sum() > 0.5 * kept.size
    assert 1.0 / ab[kept] == pytest.approx(0.5 * (1.0 / a[kept] + 1.0 / b[kept]), rel=1e-12)
    # Each forward dose is the extended-source dose per source photon.
    photons = sum(w for _, w in drum.lines)
    for d, dose in zip((near, far), both["detector_doses"]):
        assert dose == pytest.approx(cc.calculate_extended_dose(shields, drum, [d])[0].dose / photons, rel=1e-12)


def test_a_bin_without_a_strong_line_takes_the_importance_at_its_upper_edge():
    # Void: I = c(E) / (4 pi r^2). The 1 MeV line sets the top bin; the 0.6 MeV line, 0.1 % of it,
    # is too weak to set the lower bin, which takes its upper edge, 0.8 MeV (c = 3.73 pSv cm^2,
    # ICRP 116 Table A.1, AP), not 0.6 MeV (2.91).
    source = ExtendedSource.point((0.0, 0.0, 0.0), [(1e6, 1.0), (0.6e6, 1e-3)])
    plan = cc.build_mesh_weight_windows([], source, [(30.0, 0.0, 0.0)], (-5.0, -5.0, -5.0), (5.0, 5.0, 5.0), (1, 1, 1),
                                        energy_bounds=[0.5e6, 0.8e6, 1.2e6], buildup=None)
    lower_bin, line_bin = plan["lower_bounds"]
    assert lower_bin / line_bin == pytest.approx(4.49 / 3.73, rel=1e-9)


def test_a_voxel_holding_the_detector_gets_a_finite_bound():
    source = ExtendedSource.point((0.0, 0.0, 0.0), E)
    plan = cc.build_mesh_weight_windows([], source, [(5.0, 5.0, 5.0)], (0.0, 0.0, 0.0), (10.0, 10.0, 10.0),
                                        (1, 1, 1), energy_bounds=[0.5e6, 2e6], buildup=None)
    [lower] = plan["lower_bounds"]
    # The distance is floored at half the voxel width, 5 cm; the source is sqrt(75) cm away.
    assert lower == pytest.approx(25.0 / 75.0 * 2.0 / 6.0, rel=1e-9)


POINT = ExtendedSource.point((0.0, 0.0, 0.0), E)
GOOD = {"lower_left": (0.0, 0.0, 0.0), "upper_right": (10.0, 10.0, 10.0), "dimension": (2, 2, 2)}


@pytest.mark.parametrize("change, message", [
    ({"dimension": (0, 2, 2)}, "dimension must be from 1"),
    ({"dimension": (2, 2)}, "expected 3 voxel counts"),
    ({"dimension": (2.5, 2, 2)}, "dimension"),
    ({"dimension": (True, 2, 2)}, "dimension"),
    ({"dimension": (1000, 1000, 1000)}, "at most 10000000 voxels"),
    ({"upper_right": (10.0, 0.0, 10.0)}, "must exceed lower_left along y"),
    ({"lower_left": (0.0, float("nan"), 0.0)}, "corners must be finite"),
    ({"energy_bounds": [1.5e6, 2e6]}, "lies outside the energy bounds"),
    ({"energy_bounds": [1e5, 2e6, 1.5e6]}, "must increase strictly"),
    ({"upper_bound_ratio": 1.0}, "upper_bound_ratio must be finite and > 1"),
])
def test_bad_regular_meshes_and_options_are_refused(change, message):
    with pytest.raises((ValueError, TypeError), match=message):
        cc.build_mesh_weight_windows([], POINT, [(20.0, 0.0, 0.0)], **{**GOOD, **change})


@pytest.mark.parametrize("change, message", [
    ({"r_grid": [-1.0, 5.0]}, "r_grid must lie within"),
    ({"r_grid": [0.0]}, "at least two edges"),
    ({"z_grid": [0.0, 5.0, 5.0]}, "z_grid must increase strictly"),
    ({"phi_grid": [0.0, 7.0]}, "phi_grid must lie within"),
    ({"origin": (0.0, 0.0)}, "expected 3 coordinates"),
])
def test_bad_cylindrical_meshes_are_refused(change, message):
    kw = {"r_grid": [0.0, 5.0], "z_grid": [0.0, 5.0], **change}
    with pytest.raises(ValueError, match=message):
        cc.build_cylindrical_mesh_weight_windows([], POINT, [(20.0, 0.0, 0.0)], **kw)


def test_no_detector_and_a_dark_detector_are_refused():
    with pytest.raises(ValueError, match="at least one detector"):
        cc.build_mesh_weight_windows([], POINT, [], **GOOD)
    # 1 MeV photons through 20 m of lead: exp(-1600), no dose at all.
    lead = cc.Material({"Pb": 1.0}, 11.35)
    with pytest.raises(ValueError, match="gets no dose"):
        cc.build_mesh_weight_windows([Shield.slab(lead, 10.0, 2010.0)], POINT, [(2100.0, 0.0, 0.0)], **GOOD,
                                     buildup=None)
