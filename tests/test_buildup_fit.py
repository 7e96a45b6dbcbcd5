"""BuildupFit: construction checks, the 1D and spline fits against known curves, interpolate queries,
extrapolation warnings, and hostile input."""
import builtins
import gc
import inspect
import math
import pathlib
import subprocess
import sys
import tracemalloc
import warnings

import numpy as np
import pytest

import corvane_core as cc

REPO = pathlib.Path(__file__).resolve().parents[1]


def result(buildup, pk=None, sd=None):
    r = cc.BuildupResult()
    r.buildup = dict(buildup)
    if pk is not None:
        r.pk = dict(pk)
    if sd is not None:
        r.mc_std_dev = dict(sd)
    return r


def shin_ishii(A, a1, a2, x):
    return A * math.exp(-a1 * x) + (1.0 - A) * math.exp(-a2 * x)


def power_saturation(b, p, c, x):
    return b * max(x, 1e-12) ** p * (1.0 - math.exp(-c * x))


def noise(k, amplitude):
    """Deterministic relative noise in [-amplitude, amplitude]."""
    return amplitude * math.sin(7.3 * k + 0.4)


# Known curves of the 1D data sets.
SI = (1.8, -0.05, 0.3)  # B grows from 1 at x = 0, a typical dose build-up in cm of shield
PS = (0.1, 1.2, 0.5)
THICKNESSES = [1.0, 2.0, 4.0, 6.0, 8.0, 10.0, 12.0, 15.0, 18.0, 20.0]
NEUTRON, PHOTON, TOTAL = "dose-AP-neutron", "dose-AP-coupled-photon", "dose-AP-total"


@pytest.fixture(scope="module")
def fit_1d():
    """Neutron dose (Shin-Ishii), coupled photons (power saturation) and their total, 0.5 % noise,
    one standard deviation of 0.5 % given through mc_std_dev / pk."""
    points, results = [], []
    for k, t in enumerate(THICKNESSES):
        bn = shin_ishii(*SI, t) * (1.0 + noise(k, 0.005))
        bp = power_saturation(*PS, t) * (1.0 + noise(k + 3, 0.005))
        pk = 2.0e-14
        points.append({"t": t})
        results.append(result({NEUTRON: bn, PHOTON: bp, TOTAL: 10.0 * (bn + bp)},
                              pk={NEUTRON: pk, PHOTON: pk, TOTAL: pk},
                              sd={NEUTRON: 0.005 * bn * pk, PHOTON: 0.005 * bp * pk, TOTAL: 0.005 * bn * pk}))
    return cc.BuildupFit(points, results)


def smooth_2d(a, b):
    return math.exp(0.08 * a + 0.05 * b + 0.004 * a * b)


GRID = [0.0, 2.5, 5.0, 7.5, 10.0]


@pytest.fixture(scope="module")
def spline_data():
    points, ys = [], []
    for i, a in enumerate(GRID):
        for j, b in enumerate(GRID):
            points.append({"b": b, "a": a})  # insertion order differs from the sorted axes
            ys.append(smooth_2d(a, b) * (1.0 + noise(5 * i + j, 0.01)))
    return points, ys


@pytest.fixture(scope="module")
def fit_2d(spline_data):
    points, ys = spline_data
    results = [result({"q": y}, pk={"q": 1.0}, sd={"q": 0.01 * y}) for y in ys]
    return cc.BuildupFit(points, results)


def reference_spline(coords, y, s, query):
    """The smoothing thin-plate spline of ln y, solved independently with numpy: kernel r^2 ln r on
    coordinates divided by max(|x|, 1) per axis, (s/y)^2 on the diagonal, a linear polynomial."""
    X = np.asarray(coords, float)
    y = np.asarray(y, float)
    scale = np.maximum(np.abs(X).max(axis=0), 1.0)
    C = X / scale
    n, d = C.shape

    def phi(r):
        return np.where(r >= 1e-12, r * r * np.log(np.maximum(r, 1e-300)), 0.0)

    A = np.zeros((n + d + 1, n + d + 1))
    A[:n, :n] = phi(np.linalg.norm(C[:, None, :] - C[None, :, :], axis=2)) + np.diag((np.asarray(s) / y) ** 2)
    A[:n, n] = A[n, :n] = 1.0
    A[:n, n + 1:] = C
    A[n + 1:, :n] = C.T
    sol = np.linalg.solve(A, np.r_[np.log(y), np.zeros(d + 1)])
    q = np.asarray(query, float) / scale
    return math.exp(sol[n] + sol[n + 1:] @ q + sol[:n] @ phi(np.linalg.norm(C - q, axis=1)))


# ---------------------------------------------------------------------------------------------------------
# Construction


def two_results():
    return [result({"q": 1.5}), result({"q": 2.0})]


@pytest.mark.parametrize("points, results, exc, message", [
    ("ab", two_results(), TypeError, "argument 'points': Can't extract `str` to `Vec`"),
    ([{"t": 1.0}, {"t": 2.0}], "ab", TypeError, "argument 'results': Can't extract `str` to `Vec`"),
    (5, two_results(), TypeError, "argument 'points': 'int' object cannot be converted to 'Sequence'"),
    ([{"t": 1.0}, 3], two_results(), TypeError, "argument 'points': 'int' object cannot be converted to 'PyDict'"),
    ([{"t": 1.0}, {"t": 2.0}], [two_results()[0], {"q": 1.0}], TypeError,
     "argument 'results': 'dict' object cannot be converted to 'BuildupResult'"),
    # element types are checked before the lengths
    ([{"t": 1.0}], [1, 2], TypeError, "argument 'results': 'int' object cannot be converted to 'BuildupResult'"),
    ([{"t": 1.0}, {"t": 2.0}], two_results()[:1], ValueError, "points (2) and results (1) must have same length"),
    ([{"t": 1.0}], two_results()[:1], ValueError, "Need at least 2 data points for interpolation"),
    ([], [], ValueError, "Need at least 2 data points for interpolation"),
    ([{"b": 1.0, "a": 2.0}, {"a": 1.0, "c": 2.0}], two_results(), ValueError,
     'All points must have the same axes. Expected ["a", "b"], got ["a", "c"]'),
    ([{"t": 1.0}, {"t": 2.0, "s": 1.0}], two_results(), ValueError,
     'All points must have the same axes. Expected ["t"], got ["s", "t"]'),
    ([{"t": 1.0}, {1: 2.0}], two_results(), TypeError,
     "argument 'points': 'int' object cannot be converted to 'PyString'"),
    ([{"t": 1.0}, {"t": "2"}], two_results(), TypeError, "argument 'points': must be real number, not str"),
    ([{"t": 1.0}, {"t": 2.0}], [result({"q": 1.0}), result({"q": 0.0})], ValueError,
     "BuildupFit has no quantity with all-points non-zero build-up values. Either MC tallies returned 0 (re-run "
     "with more particles or use variance reduction), or the points dropped per quantity differ (this "
     "implementation requires the same kept-set across quantities)."),
    ([{"t": 1.0}, {"t": 2.0}], [result({"q": 1.0}), result({"r": 1.0})], ValueError,
     "BuildupFit has no quantity with all-points non-zero"),
])
def test_constructor_checks_in_order(points, results, exc, message):
    with pytest.raises(exc) as info:
        cc.BuildupFit(points, results)
    assert type(info.value) is exc
    assert str(info.value).startswith(message)


def test_constructor_argument_layer():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'results'"):
        cc.BuildupFit([{"t": 1.0}, {"t": 2.0}])
    fit = cc.BuildupFit(results=two_results(), points=({"t": 1.0}, {"t": 2.0}))  # keywords, tuples
    assert fit.available_quantities == ["q"]


def test_quantity_selection():
    pts = [{"t": 1.0}, {"t": 2.0}, {"t": 3.0}]
    results = [
        result({"keep": 1.1, "zero_once": 1.0, "missing_once": 1.0, "B": 1.0, "a": 1.0, "\u00e9": 1.0}),
        result({"keep": 1.2, "zero_once": 0.0, "B": 1.0, "a": 1.0, "\u00e9": 1.0, "late": 1.0}),
        result({"keep": 1.3, "zero_once": 1.0, "missing_once": 1.0, "B": 1.0, "a": 1.0, "\u00e9": 1.0,
                "late": 1.0}),
    ]
    fit = cc.BuildupFit(pts, results)
    # byte-wise order: upper case before lower case, the two-byte "é" last
    assert fit.available_quantities == ["B", "a", "keep", "\u00e9"]
    with pytest.raises(ValueError, match="Quantity 'zero_once' not available"):
        fit.interpolate("zero_once", t=1.0)


def test_a_value_that_is_not_a_float_fails_construction():
    results = two_results()
    results[1].buildup["q"] = "1.5"  # the live dict is not checked on change
    with pytest.raises(TypeError, match="must be real number, not str"):
        cc.BuildupFit([{"t": 1.0}, {"t": 2.0}], results)
    results[1].buildup["q"] = 1.5
    results[1].pk["q"] = object()
    with pytest.raises(TypeError, match="must be real number, not object"):
        cc.BuildupFit([{"t": 1.0}, {"t": 2.0}], results)


# Every row gives each point the standard deviation 0.01: the fits are identical.
@pytest.mark.parametrize("pk, sd", [
    (None, None),  # pk absent counts as 0: 0.01
    ({"q": 0.0}, {"q": 5.0}),  # pk not positive: 0.01
    ({"q": -3.0}, {"q": 5.0}),
    ({"q": float("nan")}, {"q": 5.0}),
    ({"q": 1.0}, None),  # sd absent counts as 0.01: 0.01 / 1
    ({"q": 4.0}, {"q": 0.04}),
])
def test_per_point_uncertainty_forms(pk, sd):
    xs = [1.0, 3.0, 5.0, 8.0]
    ys = [1.5, 2.3, 2.6, 3.9]  # not a Shin-Ishii curve: the weights shape the fit
    default = cc.BuildupFit([{"t": x} for x in xs], [result({"q": y}, {"q": 1.0}, {"q": 0.01}) for y in ys])
    fit = cc.BuildupFit([{"t": x} for x in xs], [result({"q": y}, pk, sd) for y in ys])
    for x in (2.0, 6.0):
        assert fit.interpolate(t=x).value == default.interpolate(t=x).value


def test_low_sigma_points_pull_harder():
    xs = [1.0, 2.0, 4.0, 6.0, 8.0, 10.0]
    ys = [shin_ishii(*SI, x) for x in xs]
    ys[3] *= 1.2  # an outlier at x = 6
    pts = [{"t": x} for x in xs]

    def fit_with_outlier_sd(rel):
        sds = [0.01 * y for y in ys]
        sds[3] = rel * ys[3]
        return cc.BuildupFit(pts, [result({"q": y}, {"q": 1.0}, {"q": s}) for y, s in zip(ys, sds)])

    loose = fit_with_outlier_sd(10.0).interpolate(t=6.0).value
    tight = fit_with_outlier_sd(1e-4).interpolate(t=6.0).value
    assert abs(loose / shin_ishii(*SI, 6.0) - 1.0) < 0.01
    assert abs(tight / ys[3] - 1.0) < 0.01


def test_fit_keeps_no_reference_to_its_inputs():
    pts = [{"t": 1.0}, {"t": 2.0}, {"t": 4.0}]
    results = [result({"q": 1.2}), result({"q": 1.5}), result({"q": 2.0})]
    before = [sys.getrefcount(o) for o in pts + results] + [sys.getrefcount(pts), sys.getrefcount(results)]
    fit = cc.BuildupFit(pts, results)
    after = [sys.getrefcount(o) for o in pts + results] + [sys.getrefcount(pts), sys.getrefcount(results)]
    assert before == after
    value = fit.interpolate(t=3.0).value
    results[1].buildup["q"] = 100.0
    pts[1]["t"] = 50.0
    assert fit.interpolate(t=3.0).value == value
    assert fit.axis_ranges == {"t": (1.0, 4.0)}


# ---------------------------------------------------------------------------------------------------------
# The 1D fits: recovery of the known curves


# 0.5 % noise on ten points: the fitted curve stays within 1 % of the curve the data came from, at the
# training points and between them (the tolerance is twice the noise amplitude).
@pytest.mark.parametrize("t", THICKNESSES + [1.5, 3.0, 5.0, 7.0, 9.0, 11.0, 13.5, 16.5, 19.0])
def test_shin_ishii_recovers_the_known_curve(fit_1d, t):
    value = fit_1d.interpolate(NEUTRON, t=t).value
    assert value == pytest.approx(shin_ishii(*SI, t), rel=0.01)


@pytest.mark.parametrize("t", THICKNESSES + [3.0, 5.0, 9.0, 14.0, 19.0])
def test_power_saturation_recovers_the_known_curve(fit_1d, t):
    value = fit_1d.interpolate(PHOTON, t=t).value
    # the same 0.5 % noise and 1 % tolerance; the curve spans 0.04 to 3.6 over the range
    assert value == pytest.approx(power_saturation(*PS, t), rel=0.01)


def test_forms_at_zero_thickness(fit_1d):
    assert fit_1d.interpolate(NEUTRON, t=0.0, warn=False).value == 1.0
    assert fit_1d.interpolate(PHOTON, t=0.0, warn=False).value == 0.0
    assert fit_1d.interpolate(TOTAL, t=0.0, warn=False).value == 1.0


def test_two_axes_use_splines_for_every_key(spline_data):
    points, ys = spline_data
    results = [result({NEUTRON: y, PHOTON: 0.5 * y}) for y in ys]
    fit = cc.BuildupFit(points, results)
    # log-space splines: the coupled photons are not pinned to 0 and the neutrons not to 1 at the origin
    assert fit.interpolate(PHOTON, a=0.0, b=0.0).value == pytest.approx(0.5 * ys[0], rel=0.02)
    assert fit.interpolate(NEUTRON, a=0.0, b=0.0).value == pytest.approx(ys[0], rel=0.02)


# ---------------------------------------------------------------------------------------------------------
# The thin-plate spline


# Midpoints of the grid cells, and two off-centre points. The data carry 1 % noise; the spline, which
# smooths by the variance, stays within 2 % of the smooth function between the training points.
@pytest.mark.parametrize("a, b", [(1.25, 1.25), (3.75, 6.25), (8.75, 8.75), (6.25, 3.75), (4.0, 9.0), (9.5, 0.5)])
def test_spline_interpolates_a_smooth_function(fit_2d, spline_data, a, b):
    value = fit_2d.interpolate(a=a, b=b).value
    assert value == pytest.approx(smooth_2d(a, b), rel=0.02)
    points, ys = spline_data
    coords = [(p["a"], p["b"]) for p in points]
    assert value == pytest.approx(reference_spline(coords, ys, [0.01 * y for y in ys], (a, b)), rel=1e-9)


def test_spline_smooths_rather_than_passes_through_noisy_values(fit_2d, spline_data):
    points, ys = spline_data
    coords = [(p["a"], p["b"]) for p in points]
    deviations = []
    for p, y in zip(points, ys):
        value = fit_2d.interpolate(**p).value
        assert value != y
        assert value == pytest.approx(y, rel=0.02)
        deviations.append(abs(value / y - 1.0))
    # The variance (s/y)^2 = 1e-4 on the diagonal, small against kernel entries of order 0.1, moves the
    # spline off the data by a little; the numpy solve of the same system agrees.
    assert max(deviations) > 1e-6
    p, y = points[7], ys[7]
    assert fit_2d.interpolate(**p).value == pytest.approx(
        reference_spline(coords, ys, [0.01 * v for v in ys], (p["a"], p["b"])), rel=1e-9)


def near_singular_fit(duplicate_factor, rel_sd):
    """A 3 x 3 grid plus a second training point at exactly (2, 2)."""
    pts = [{"a": a, "b": b} for a in (1.0, 2.0, 3.0) for b in (1.0, 2.0, 3.0)] + [{"a": 2.0, "b": 2.0}]
    ys = [smooth_2d(p["a"], p["b"]) for p in pts[:-1]] + [smooth_2d(2.0, 2.0) * duplicate_factor]
    return cc.BuildupFit(pts, [result({"q": y}, {"q": 1.0}, {"q": rel_sd * y}) for y in ys])


def test_coincident_training_points_are_solved_as_least_squares():
    # With a negligible variance the kernel rows of the two copies are equal: the system is singular
    # and the fit falls back to the minimum-norm least-squares solution.
    consistent = near_singular_fit(1.0, 0.0)
    single = cc.BuildupFit([{"a": a, "b": b} for a in (1.0, 2.0, 3.0) for b in (1.0, 2.0, 3.0)],
                           [result({"q": smooth_2d(a, b)}, {"q": 1.0}, {"q": 0.0})
                            for a in (1.0, 2.0, 3.0) for b in (1.0, 2.0, 3.0)])
    for a, b in [(2.0, 2.0), (1.5, 2.5), (2.9, 1.1)]:
        assert consistent.interpolate(a=a, b=b).value == pytest.approx(single.interpolate(a=a, b=b).value,
                                                                       rel=1e-9)
    # Two contradicting values at one point: the least-squares answer there is their geometric mean
    # (the mean of ln B), and the fit stays finite and close to the data elsewhere.
    conflicting = near_singular_fit(1.1, 0.0)
    assert conflicting.interpolate(a=2.0, b=2.0).value == pytest.approx(math.sqrt(1.1) * smooth_2d(2.0, 2.0),
                                                                        rel=1e-6)
    for a, b in [(1.0, 1.0), (3.0, 1.0), (1.0, 3.0), (3.0, 3.0)]:
        assert conflicting.interpolate(a=a, b=b).value == pytest.approx(smooth_2d(a, b), rel=1e-6)


def test_a_constant_axis_is_dropped_before_the_solve():
    # Every point has b = 3: the b term of the plane duplicates the constant. The axis is left out,
    # so the fit is the spline over a alone, along any b, and says so.
    ts = [1.0, 2.0, 3.5, 5.0, 7.0, 9.0]
    ys = [smooth_2d(a, 3.0) for a in ts]
    results = [result({"q": y}, {"q": 1.0}, {"q": 0.01 * y}) for y in ys]
    wide = cc.BuildupFit([{"a": a, "b": 3.0} for a in ts], results)
    assert wide.constant_axes == ["b"]
    assert repr(wide) == 'BuildupFit(axes=["a", "b"], n_points=6, quantities=["q"], constant_axes=["b"])'
    for a in (0.5, 2.0, 4.2, 8.9):
        expected = reference_spline([[t] for t in ts], ys, [0.01 * y for y in ys], [a])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a = 0.5 lies outside the training range
            on_line = wide.interpolate(a=a, b=3.0).value
            assert on_line == pytest.approx(expected, rel=1e-10)
            assert wide.interpolate(a=a, b=-40.0).value == on_line


def test_coincident_training_points_with_variance_are_an_ordinary_smoothing_problem():
    # A variance on the diagonal keeps the system regular: it is solved directly, without the
    # least-squares fallback.
    fit = near_singular_fit(1.1, 0.01)
    pts = [(a, b) for a in (1.0, 2.0, 3.0) for b in (1.0, 2.0, 3.0)] + [(2.0, 2.0)]
    ys = [smooth_2d(*p) for p in pts[:-1]] + [1.1 * smooth_2d(2.0, 2.0)]
    for q in [(2.0, 2.0), (1.5, 2.5)]:
        assert fit.interpolate(a=q[0], b=q[1]).value == pytest.approx(
            reference_spline(pts, ys, [0.01 * y for y in ys], q), rel=1e-9)


# ---------------------------------------------------------------------------------------------------------
# Composites


@pytest.mark.parametrize("query", [{"t": 1.0}, {"t": 7.5}, {"t": 20.0}])
def test_total_is_the_sum_of_its_parts_in_1d(fit_1d, query):
    total = fit_1d.interpolate(TOTAL, **query).value
    parts = fit_1d.interpolate(NEUTRON, **query).value + fit_1d.interpolate(PHOTON, **query).value
    assert total == pytest.approx(parts, rel=1e-12)
    # the total's own data (ten times the sum) are not what is evaluated
    assert total < 2.0 * parts


def test_total_is_the_sum_of_its_parts_with_splines(spline_data):
    points, ys = spline_data
    results = [result({NEUTRON: y, PHOTON: 0.3 * y, TOTAL: 5.0 * y}) for y in ys]
    fit = cc.BuildupFit(points, results)
    for a, b in [(1.0, 2.0), (6.0, 6.0)]:
        total = fit.interpolate(TOTAL, a=a, b=b).value
        parts = fit.interpolate(NEUTRON, a=a, b=b).value + fit.interpolate(PHOTON, a=a, b=b).value
        assert total == pytest.approx(parts, rel=1e-12)


def test_total_without_both_parts_uses_its_own_fit():
    pts = [{"t": t} for t in (1.0, 3.0, 6.0)]
    # the coupled photons are 0 at one point and are dropped: the total keeps its own fit
    results = [result({NEUTRON: 1.2, PHOTON: p, TOTAL: 5.0}) for p in (0.1, 0.0, 0.3)]
    fit = cc.BuildupFit(pts, results)
    assert fit.available_quantities == [NEUTRON, TOTAL]
    assert fit.interpolate(TOTAL, t=3.0).value > 2.0


# ---------------------------------------------------------------------------------------------------------
# interpolate


@pytest.fixture(scope="module")
def fit_two_quantities():
    pts = [{"a": a, "b": b} for a in (0.0, 1.0, 2.0) for b in (10.0, 20.0)]
    return cc.BuildupFit(pts, [result({"flux-neutron": 1.0 + p["a"], "dose-AP-neutron": 2.0}) for p in pts])


@pytest.mark.parametrize("args, kwargs, exc, message", [
    ((), {"a": 1.0, "b": 15.0}, ValueError,
     'Fit has multiple quantities ["dose-AP-neutron", "flux-neutron"]; pass quantity= to disambiguate.'),
    (("flux",), {"a": 1.0}, ValueError,  # the quantity is checked before the axes
     'Quantity \'flux\' not available. Available: ["dose-AP-neutron", "flux-neutron"]'),
    (("flux-neutron",), {}, ValueError, 'Expected axes ["a", "b"], got none'),
    (("flux-neutron",), {"b": 1.0}, ValueError, 'Expected axes ["a", "b"], got ["b"]'),
    (("flux-neutron",), {"c": 1.0, "b": 1.0, "a": 1.0}, ValueError, 'Expected axes ["a", "b"], got ["a", "b", "c"]'),
    (("flux-neutron",), {"a": 1.0, "b": "x"}, TypeError, "must be real number, not str"),
    ((1,), {"a": 1.0, "b": 15.0}, TypeError, "argument 'quantity': 'int' object cannot be converted to 'PyString'"),
    (("flux-neutron", 1), {"a": 1.0, "b": 15.0}, TypeError,
     "argument 'warn': 'int' object cannot be converted to 'PyBool'"),
    (("flux-neutron", True, 3), {}, TypeError,
     "BuildupFit.interpolate() takes from 0 to 2 positional arguments but 3 were given"),
])
def test_interpolate_errors(fit_two_quantities, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        fit_two_quantities.interpolate(*args, **kwargs)
    assert str(info.value) == message


def test_interpolate_result(fit_two_quantities):
    r = fit_two_quantities.interpolate(quantity="dose-AP-neutron", warn=np.bool_(False), b=15.0, a=1.0)
    assert isinstance(r, cc.InterpolationResult)
    assert r.value == pytest.approx(2.0, rel=1e-9)
    assert math.isnan(r.sigma)
    assert r.is_extrapolated is False and r.extrapolated_axes == {}
    single = cc.BuildupFit([{"t": 1.0}, {"t": 5.0}], [result({"q": 1.5}), result({"q": 3.0})])
    assert single.interpolate(t=3.0).value > 1.5  # the only quantity needs no name


def test_a_fit_over_no_axes_refuses_every_query():
    # Points without coordinates make a fit over zero axes; a query without keywords names no axis.
    fit = cc.BuildupFit([{}, {}], [result({"q": 1.5}), result({"q": 3.0})])
    assert fit.axis_names == [] and fit.axis_ranges == {}
    with pytest.raises(ValueError) as info:
        fit.interpolate()
    assert str(info.value) == "Expected axes [], got none"
    with pytest.raises(ValueError) as info:
        fit.interpolate(t=1.0)
    assert str(info.value) == 'Expected axes [], got ["t"]'


RANGE_A, RANGE_B = (0.0, 2.0), (10.0, 20.0)


@pytest.mark.parametrize("a, b, outside", [
    (1.0, 15.0, {}),
    (0.0, 10.0, {}),  # bounds are inside
    (2.0, 20.0, {}),
    (float("nan"), 15.0, {}),  # NaN is inside
    (-0.5, 15.0, {"a": (-0.5, 0.0, 2.0)}),
    (1.0, 20.25, {"b": (20.25, 10.0, 20.0)}),
    (3.0, 5.0, {"a": (3.0, 0.0, 2.0), "b": (5.0, 10.0, 20.0)}),
])
def test_warnings_exactly_when_outside(fit_two_quantities, a, b, outside):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = fit_two_quantities.interpolate("flux-neutron", a=a, b=b)
        quiet = fit_two_quantities.interpolate("flux-neutron", warn=False, a=a, b=b)
    assert r.is_extrapolated == bool(outside) == quiet.is_extrapolated
    assert r.extrapolated_axes == outside == quiet.extrapolated_axes
    assert r.value == quiet.value or (math.isnan(r.value) and math.isnan(quiet.value))
    if not outside:
        assert caught == []
        return
    assert len(caught) == 1  # from the warn=True call only
    w = caught[0]
    assert w.category is UserWarning
    assert w.filename == __file__  # attributed to the caller's line
    records = "; ".join(f"{axis}={v[0]:g} is outside simulated range [{v[1]:g}, {v[2]:g}]"
                        for axis, v in outside.items())
    assert str(w.message) == f"Extrapolating: {records}. Build-up factor may be inaccurate."


def test_warning_machinery_errors_propagate(fit_two_quantities, monkeypatch):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="a=5 is outside simulated range"):
            fit_two_quantities.interpolate("flux-neutron", a=5.0, b=15.0)
        fit_two_quantities.interpolate("flux-neutron", a=1.0, b=15.0)  # inside: nothing raised

    class Boom(RuntimeError):
        pass

    def broken_warn(message, category):
        raise Boom(message)

    monkeypatch.setattr(warnings, "warn", broken_warn)
    with pytest.raises(Boom):
        fit_two_quantities.interpolate("flux-neutron", a=5.0, b=15.0)


def test_warning_category_is_looked_up_in_builtins(fit_two_quantities, monkeypatch):
    class ShadowWarning(UserWarning):
        pass

    monkeypatch.setattr(builtins, "UserWarning", ShadowWarning)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit_two_quantities.interpolate("flux-neutron", a=5.0, b=15.0)
    assert [w.category for w in caught] == [ShadowWarning]


def test_interpolation_result_works_as_buildup_argument(fit_1d):
    water = cc.Material({"H2O": 1.0}, 1.0)
    source = cc.Source("neutron", 2.0e6)
    layers = [cc.Layer(7.0, water)]
    b = fit_1d.interpolate(NEUTRON, t=7.0)
    plain = cc.calculate_dose(layers, source, "AP").dose
    assert cc.calculate_dose(layers, source, "AP", buildup=b).dose == pytest.approx(plain * b.value, rel=1e-12)


# ---------------------------------------------------------------------------------------------------------
# Properties, repr, signatures


def test_properties_and_repr(fit_2d, fit_1d):
    assert fit_2d.axis_names == ["a", "b"]
    assert fit_2d.available_quantities == ["q"]
    assert fit_2d.axis_ranges == {"a": (0.0, 10.0), "b": (0.0, 10.0)}
    assert list(fit_2d.axis_ranges) == ["a", "b"]
    for name in ("axis_names", "available_quantities", "axis_ranges"):
        first = getattr(fit_2d, name)
        assert first is not getattr(fit_2d, name)
        first.clear()
        assert getattr(fit_2d, name)
        with pytest.raises(AttributeError, match="is not writable"):
            setattr(fit_2d, name, [])
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(fit_2d, name)
    assert fit_2d.constant_axes == [] and fit_1d.constant_axes == []
    assert repr(fit_2d) == 'BuildupFit(axes=["a", "b"], n_points=25, quantities=["q"])'
    assert repr(fit_1d) == ('BuildupFit(axes=["t"], n_points=10, quantities=["dose-AP-coupled-photon", '
                            '"dose-AP-neutron", "dose-AP-total"])')


def test_signatures_and_docstrings():
    assert str(inspect.signature(cc.BuildupFit)) == "(points, results, *, progress=None)"
    assert str(inspect.signature(cc.BuildupFit.relative_weighted)) == "(points, results, *, progress=None)"
    assert cc.BuildupFit.__doc__.startswith("Analytical-form fit of build-up factor across a set of MC points.")
    for phrase in ("Shin-Ishii", "thin-plate-spline", "mc_std_dev[quantity] / pk[quantity]"):
        assert phrase in cc.BuildupFit.__doc__
    assert cc.BuildupFit.interpolate.__text_signature__ == "($self, quantity=None, warn=True, **kwargs)"
    assert str(inspect.signature(cc.BuildupFit.interpolate)) == "(self, /, quantity=None, warn=True, **kwargs)"
    assert cc.BuildupFit.interpolate.__doc__.startswith("Predict the build-up factor at the query point.")


# ---------------------------------------------------------------------------------------------------------
# Progress of a fit: progress(done, total) in quantities fitted, like calculate_dose_map's


class Stop(Exception):
    pass


def progress_fit_data():
    """Six quantities on a 2D grid (six spline fits)."""
    points = [{"a": a, "b": b} for a in (0.0, 1.0, 2.0) for b in (10.0, 20.0, 30.0)]
    results = [result({f"q{k}": 1.0 + k + p["a"] + 0.01 * p["b"] for k in range(6)}) for p in points]
    return points, results


def raising_at(when):
    def progress(done, total):
        if when(done, total):
            raise Stop(f"at {done} of {total}")
    return progress


CONSTRUCTORS = {"BuildupFit": cc.BuildupFit, "relative_weighted": cc.BuildupFit.relative_weighted}


@pytest.mark.parametrize("make", CONSTRUCTORS.values(), ids=CONSTRUCTORS.keys())
def test_progress_is_reported_on_the_calling_thread_up_to_the_total(make):
    import threading
    points, results = progress_fit_data()
    calls = []
    fit = make(points, results, progress=lambda done, total: calls.append((done, total, threading.get_ident())))
    assert calls[0][:2] == (0, 6) and calls[-1][:2] == (6, 6)
    assert [c[0] for c in calls] == sorted(c[0] for c in calls) and {c[1] for c in calls} == {6}
    assert {c[2] for c in calls} == {threading.get_ident()}
    # The callback changes nothing of the fit; None is no callback.
    for other in (make(points, results), make(points, results, progress=None)):
        assert other.fit_quality == fit.fit_quality
        assert all(other.interpolate(q, a=0.5, b=15.0).value == fit.interpolate(q, a=0.5, b=15.0).value
                   for q in fit.available_quantities)


@pytest.mark.parametrize("make", CONSTRUCTORS.values(), ids=CONSTRUCTORS.keys())
@pytest.mark.parametrize("progress, error, message", [
    (raising_at(lambda done, total: done == 0), Stop, "at 0 of 6"),
    (raising_at(lambda done, total: done == total), Stop, "at 6 of 6"),  # the last report, the fit made
    (lambda: None, TypeError, "positional argument"),  # a callable that cannot take (done, total)
    (3, TypeError, "progress must be None or a callable taking (done, total), got int"),
    ("bar", TypeError, "progress must be None or a callable taking (done, total), got str"),
])
def test_progress_errors_stop_the_fit_and_propagate(make, progress, error, message):
    points, results = progress_fit_data()
    with pytest.raises(error) as e:
        make(points, results, progress=progress)
    assert message in str(e.value)


def test_progress_is_keyword_only_and_checked_after_the_data():
    points, results = progress_fit_data()
    with pytest.raises(TypeError, match=r"^BuildupFit.__new__\(\) takes 2 positional arguments but 3 were given$"):
        cc.BuildupFit(points, results, None)
    with pytest.raises(ValueError, match="must have same length"):
        cc.BuildupFit(points, results[:-1], progress=3)


# ---------------------------------------------------------------------------------------------------------
# Hostile input and leaks

HOSTILE = [None, 1, -1.5, float("nan"), float("inf"), 10**400, "x", "", b"bytes", [], (), {}, [[1.0]], object(),
           {"t": None}, {"\udcff": 1.0}, [{"t": "\udcff"}], 1j, [{}, {}], [{"t": 1j}, {"t": 2}]]


def call_quietly(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except (TypeError, ValueError, OverflowError, UnicodeError, UserWarning):
        pass


def exercise_fit():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # recorded warnings would pile up in the test runner
        exercise_fit_quietly()


def exercise_fit_quietly():
    pts = [{"t": 1.0}, {"t": 2.0}, {"t": 4.0}]
    results = [result({"q": 1.2, "r": 2.0}), result({"q": 1.5, "r": 2.5}), result({"q": 2.0, "r": 3.0})]
    fit = cc.BuildupFit(pts, results)
    repr(fit)
    _ = fit.axis_names, fit.available_quantities, fit.axis_ranges
    fit.interpolate("q", t=3.0)
    fit.interpolate("q", warn=False, t=9.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call_quietly(fit.interpolate, "q", t=9.0)
    cc.BuildupFit([{"a": 1.0, "b": 2.0}, {"a": 2.0, "b": 1.0}, {"a": 3.0, "b": 3.0}], results).interpolate(
        "r", a=2.0, b=2.0)
    for bad in HOSTILE:
        call_quietly(cc.BuildupFit, bad, results)
        call_quietly(cc.BuildupFit, pts, bad)
        call_quietly(cc.BuildupFit, [bad, bad, bad], results)
        call_quietly(cc.BuildupFit, pts, [bad, bad, bad])
        call_quietly(fit.interpolate, bad, t=2.0)
        call_quietly(fit.interpolate, "q", bad, t=2.0)
        call_quietly(fit.interpolate, "q", t=bad)
        call_quietly(fit.interpolate, "q", **{"t": 1.0, "\udcff": bad})


def test_hostile_input_only_raises_documented_exceptions():
    exercise_fit()


def test_python_code_run_during_conversion_cannot_break_construction():
    results = [result({"q": 1.2}), result({"q": 1.5}), result({"q": 2.0})]
    pts = []

    class Evil:
        def __float__(self):
            pts.clear()  # the caller's list and dicts change under the conversion
            for r in results:
                r.buildup = {"other": 1.0}
            return 3.0

    pts.extend([{"t": 1.0}, {"t": Evil()}, {"t": 4.0}])
    fit = cc.BuildupFit(pts, results)  # the points were copied; the results are read after the points
    assert fit.available_quantities == ["other"]
    assert fit.axis_ranges == {"t": (1.0, 4.0)}

    class EvilBuildup(float):
        def __float__(self):
            results[2].pk = {}
            return 1.7

    results = [result({"q": 1.2}), result({"q": EvilBuildup(1.0)}), result({"q": 2.0}, {"q": 1.0})]
    assert cc.BuildupFit([{"t": 1.0}, {"t": 2.0}, {"t": 3.0}], results).available_quantities == ["q"]


def test_no_memory_growth_over_many_calls():
    for _ in range(5):
        exercise_fit()
    gc.collect()
    tracemalloc.start()
    try:
        # The interpreter's free lists of small objects keep the blocks they were given while
        # tracing, up to their limits: they fill within the first hundred calls (further in a build
        # on the stable ABI, which makes more argument tuples), and a leak goes on growing after.
        for _ in range(120):
            exercise_fit()
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        for _ in range(80):
            exercise_fit()
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert second - first < 64 * 1024, f"traced memory grew by {second - first} bytes"


# ---------------------------------------------------------------------------------------------------------
# The end-to-end example


def test_workflow_example_runs():
    env_path = str(pathlib.Path(cc.__file__).resolve().parent)
    out = subprocess.run([sys.executable, str(REPO / "examples" / "buildup_fit_workflow.py")], capture_output=True,
                         text=True, timeout=300, env={"PYTHONPATH": env_path, "PATH": "/usr/bin:/bin"})
    assert out.returncode == 0, out.stderr
    assert "saved and reloaded 5 Monte Carlo results" in out.stdout
    assert "Sv per source neutron" in out.stdout and "Sv/s" in out.stdout
    assert "Warning" not in out.stderr
