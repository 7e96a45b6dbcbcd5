"""BuildupFit.fit_quality, the poor-fit warning at construction and BuildupFit.relative_weighted."""

import math
import warnings

import pytest

import corvane_core as cc

KEY = "dose-AP-photon"


def result(b, sigma_b, pk=1e-12):
    r = cc.BuildupResult()
    r.mc = {KEY: b * pk}
    r.mc_std_dev = {KEY: sigma_b * pk}
    r.pk = {KEY: pk}
    r.buildup = {KEY: b}
    return r


def shin_ishii(t, A=2.0, a1=-0.05, a2=0.1):
    return A * math.exp(-a1 * t) + (1.0 - A) * math.exp(-a2 * t)


def build(points, relative=False):
    make = cc.BuildupFit.relative_weighted if relative else cc.BuildupFit
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit = make([{"t": t} for t, _, _ in points], [result(b, s) for _, b, s in points])
    return fit, [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


THICKNESSES = [2.0, 5.0, 10.0, 20.0, 30.0, 40.0]


def test_a_fit_through_its_points_reports_small_residuals_and_does_not_warn():
    # Data on a Shin-Ishii curve with 1 % uncertainties: the 1D fit can reproduce them.
    fit, caught = build([(t, shin_ishii(t), 0.01 * shin_ishii(t)) for t in THICKNESSES])
    q = fit.fit_quality[KEY]
    assert caught == []
    assert q["max_abs_z"] < 1.0 and q["poor_points"] == 0
    assert [p[0] for p in q["points"]] == [shin_ishii(t) for t in THICKNESSES]
    for t, (y, s, fitted, z) in zip(THICKNESSES, q["points"]):
        assert z == pytest.approx((fitted - y) / s, rel=1e-12)
        assert fitted == pytest.approx(fit.interpolate(t=t, warn=False).value, rel=1e-12)


def test_a_point_far_off_the_curve_warns_and_is_named():
    points = [(t, shin_ishii(t), 0.005 * shin_ishii(t)) for t in THICKNESSES]
    points[3] = (20.0, 1.5 * shin_ishii(20.0), 0.005 * shin_ishii(20.0))  # 50 % off, 100 sigma
    fit, caught = build(points)
    q = fit.fit_quality[KEY]
    assert q["poor_points"] >= 1 and q["max_abs_z"] > 5.0 and q["max_relative_error"] > 0.02
    assert len(caught) == 1
    assert caught[0].startswith("Fit misses its training points by far more than their Monte Carlo "
                                f"uncertainty: {KEY} (")


def test_warning_as_error_fails_construction():
    points = [(t, shin_ishii(t), 1e-6) for t in THICKNESSES]
    points[2] = (10.0, 3.0 * shin_ishii(10.0), 1e-6)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="Fit misses its training points"):
            cc.BuildupFit([{"t": t} for t, _, _ in points], [result(b, s) for _, b, s in points])


def growing(t):
    # Build-up growing faster than a double exponential of this range can follow.
    return 1.0 + 0.8 * t + 0.02 * t ** 2.2


def test_relative_weighting_keeps_the_deep_points():
    # Monte Carlo as it usually is: shallow points precise in absolute terms, deep points with a few
    # per cent. Absolute weighting lets the shallow points decide; relative weighting spreads the miss.
    points = [(t, growing(t), (0.002 if t < 10 else 0.05) * growing(t)) for t in THICKNESSES]
    absolute, _ = build(points)
    relative, _ = build(points, relative=True)
    deepest = lambda fit: abs(fit.fit_quality[KEY]["points"][-1][2] / growing(40.0) - 1.0)  # noqa: E731
    assert deepest(relative) < deepest(absolute)
    assert relative.fit_quality[KEY]["max_relative_error"] <= absolute.fit_quality[KEY]["max_relative_error"]


@pytest.mark.parametrize("points, results, error, message", [
    ([{"t": 1.0}], [result(1.5, 0.01)], ValueError, "Need at least 2 data points"),
    ("tt", [result(1.5, 0.01)], TypeError, "Can't extract `str` to `Vec`"),
    ([{"t": 1.0}, {"t": 2.0}], [result(1.5, 0.01)], ValueError, r"points \(2\) and results \(1\)"),
])
def test_relative_weighted_checks_like_the_constructor(points, results, error, message):
    for make in (cc.BuildupFit, cc.BuildupFit.relative_weighted):
        with pytest.raises(error, match=message):
            make(points, results)


def test_the_constructor_keeps_absolute_weighting():
    points = [(t, growing(t), (0.002 if t < 10 else 0.05) * growing(t)) for t in THICKNESSES]
    default, _ = build(points)
    assert cc.BuildupFit.__text_signature__ == "(points, results, *, progress=None)"
    assert cc.BuildupFit.relative_weighted.__text_signature__ == "(points, results, *, progress=None)"
    sigmas = [p[1] for p in default.fit_quality[KEY]["points"]]
    assert sigmas == [s for _, _, s in points]
