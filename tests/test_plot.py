"""corvane.plot draws headless (Agg) and writes what it says."""
import struct
import sys

import pytest

import corvane_core as cc
from conftest import IRON, WATER

matplotlib = pytest.importorskip("matplotlib", reason="matplotlib is the plot extra: pip install '.[plot]'")
matplotlib.use("Agg")
import corvane.plot as cplot  # noqa: E402

SOURCE = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 40), 20, [(1.25e6, 1.0)], strength=1e9, material=WATER)
SHIELDS = [cc.Shield.slab(IRON, 30, 35), cc.Shield.box(WATER, (50, -20, 0), (60, 20, 40))]


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_dose_map_draws_and_writes_the_map(tmp_path):
    path = tmp_path / "map.png"
    fig = cplot.dose_map(SHIELDS, SOURCE, x=(-40, 100, 15), y=(-50, 50, 11), z=20, order=4, path=path,
                         figsize=(6.0, 4.0), dpi=80, levels=[1e3, 1e4, 1e5])
    assert png_size(path) == (480, 320)
    data = fig.corvane_map
    assert len(data["x"]) == 15 and len(data["y"]) == 11 and data["x"][0] == -40 and data["x"][-1] == 100
    # The map's rates are calculate_dose_map's doses at its points, per second to µSv/h.
    j, i = 5, 12
    [at] = cc.calculate_extended_dose(SHIELDS, SOURCE, [(data["x"][i], data["y"][j], 20.0)], order=4)
    assert data["rates"][j][i] == pytest.approx(at.dose_rate("uSv/h"), rel=1e-12)
    # Inside the source's body: blank.
    assert data["rates"][5][4] != data["rates"][5][4]
    ax = fig.axes[0]
    contour_sets = [c for c in ax.collections if hasattr(c, "levels")]
    assert contour_sets and list(contour_sets[0].levels) == [1e3, 1e4, 1e5]
    assert ax.texts  # the contour labels
    svg = tmp_path / "map.svg"
    cplot.dose_map(SHIELDS, SOURCE, x=(-40, 100, 5), y=(-50, 50, 4), z=20, order=2, path=svg)
    assert b"<svg" in svg.read_bytes()[:500]
    matplotlib.pyplot.close("all")


def test_default_levels_take_the_decades_and_the_zones():
    rates = [[0.3, 2.0], [9.0, 120.0]]
    assert cplot._default_levels(rates, "uSv/h") == [1.0, 2.5, 7.5, 10.0, 100.0]
    assert cplot._default_levels(rates, "mSv/h") == [1.0, 10.0, 100.0]


@pytest.mark.parametrize("unit, factor", [
    ("Sv/s", 1.0), ("uSv/h", 3.6e9), ("\u00b5Sv/h", 3.6e9), ("mSv/h", 3.6e6), ("mrem/h", 3.6e8), ("nGy/s", 1e9),
    ("mR/h", 3.6e6),
])
def test_rate_factor(unit, factor):
    assert cplot.rate_factor(unit) == pytest.approx(factor, rel=1e-15)


@pytest.mark.parametrize("unit", ["uSv", "kSv/h", "Sv/min", "mSv/h/h"])
def test_rate_factor_refuses_other_units(unit):
    with pytest.raises(ValueError, match="unit"):
        cplot.rate_factor(unit)


def test_dose_curve_and_fit_residuals(tmp_path):
    values = [1.0, 2.0, 5.0, 10.0]
    curve = cc.scan_dose([cc.Layer(1.0, IRON), cc.Layer(50.0)], cc.Source("photon", 1e6), "AP", values, layer=0)
    fig = cplot.dose_curve(values, {"iron": curve, "iron, uncollided":
                                    cc.scan_dose([cc.Layer(1.0, IRON), cc.Layer(50.0)], cc.Source("photon", 1e6),
                                                 "AP", values, layer=0, buildup=None).dose},
                           path=tmp_path / "curve.png")
    lines = fig.axes[0].get_lines()
    assert [list(l.get_ydata()) for l in lines][0] == list(curve.dose)
    assert (tmp_path / "curve.png").stat().st_size > 0
    with pytest.raises(ValueError, match="3 doses for 4 values"):
        cplot.dose_curve(values, [1.0, 2.0, 3.0])

    points = [{"t": float(t)} for t in (1, 2, 4, 8)]
    results = [cc.BuildupResult.from_dict({"buildup": {"flux-photon": 1.0 + 0.5 * t}, "pk": {"flux-photon": 1.0},
                                           "mc_std_dev": {"flux-photon": 0.05}}) for t in (1, 2, 4, 8)]
    fit = cc.BuildupFit(points, results)
    fig = cplot.fit_residuals(fit, path=tmp_path / "residuals.svg")
    zs = [p[3] for p in fit.fit_quality["flux-photon"]["points"]]
    assert list(fig.axes[0].get_lines()[0].get_ydata()) == zs
    with pytest.raises(KeyError, match="no fitted quantity"):
        cplot.fit_residuals(fit, "dose-AP-photon")
    matplotlib.pyplot.close("all")


def test_without_matplotlib_the_error_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match=r"pip install 'corvane_core\[plot\]'"):
        cplot.dose_curve([1.0], [1.0])
