"""The data tool (data/corvane_data): its cited data file, and the generated tables reproduced from
the evaluated files where they are beside the repository (../shared/data; skipped otherwise).
The full cross-check is `python data/build_tables.py --check`, run by CI."""
import math
import os
import sys
from bisect import bisect_right

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "data"))

from corvane_data import catalogue, common, dose, photon, provenance, removal  # noqa: E402

INPUTS = os.path.join(ROOT, "..", "shared", "data")
needs_inputs = pytest.mark.skipif(
    not all(os.path.isdir(os.path.join(INPUTS, d)) for d in ("neutrons", "photoatomic", "dose", "masses")),
    reason="the evaluated data files are not in ../shared/data")


def test_natural_abundances_file():
    """Elements in order of Z, isotopes of each in ascending mass number, atom fractions that add up
    to 1 (the IUPAC representative compositions are normalised; 1e-9 allows for decimal rounding
    in binary)."""
    elements = catalogue.natural_abundances()
    z = [catalogue.Z_OF[sym] for sym, _ in elements]
    assert z == sorted(set(z)) and len(z) == 83
    for sym, isotopes in elements:
        names = [catalogue.split_name(name) for name, _ in isotopes]
        assert all(s == sym for s, _, _ in names), sym
        masses = [a for _, a, _ in names]
        assert masses == sorted(set(masses)), sym
        assert sum(float(value) for _, value in isotopes) == pytest.approx(1.0, abs=1e-9), sym


@needs_inputs
def test_catalogue_reproduced(tmp_path):
    abund, masses = catalogue.catalogue(INPUTS)
    catalogue.write_catalogue(abund, masses, str(tmp_path))
    with open(tmp_path / "catalogue.inc", "rb") as made, \
            open(os.path.join(common.GENERATED, "catalogue.inc"), "rb") as committed:
        assert made.read() == committed.read()


@needs_inputs
def test_image_records_reproduced():
    """A sample of the records in tables.bin, rebuilt from the evaluated files, double for double:
    the dose tables, three photon tables (one with many absorption edges) and three removal
    tables (hydrogen, an ENDF/B-VII.1 file, a stand-in key)."""
    np = pytest.importorskip("numpy")
    from corvane_data.checks import read_generated
    tables, _ = read_generated()
    by_key = {label: {k: (g, v) for k, g, v in rows} for label, rows in tables.items()}

    def same(label, key, grid, values):
        g, v = by_key[label][key]
        assert np.array_equal(g, np.asarray(grid, dtype="<f8")), (label, key)
        assert np.array_equal(v, np.asarray(values, dtype="<f8")), (label, key)

    for particle in ("photon", "neutron"):
        grid, columns = dose.dose_tables(INPUTS, particle)
        for geometry, values in columns:
            same(f"{particle} dose", geometry, grid, values)
    records, _ = photon.photon_table(INPUTS, symbols=("H", "Fe", "Pb"))
    for sym, (grid, values) in records:
        same("photon", sym, grid, values)
    sources = {k: (f, e) for k, f, e in removal.neutron_sources(INPUTS)}
    for key, source in (("H1", "H1"), ("Fe56", "Fe56"), ("W182", "W181")):
        path = os.path.join(INPUTS, "neutrons", sources[source][0])
        same("neutron", key, *removal.removal_cross_section(path))


@needs_inputs
def test_recorded_digests():
    """The committed tables, and the inputs found here, have the SHA-256 the last run recorded."""
    results = provenance.verify_digests(INPUTS)
    roles = {line.split(",", 1)[0] for line in
             open(os.path.join(common.GENERATED, provenance.DIGESTS), encoding="ascii")}
    assert roles == {"role", "input", "data", "output"}
    assert [what for ok, what in results if not ok] == []


def free_gas_sampled(awr, x, n=400_000, seed=5):
    """(sigma_s, sigma_s (1 - mubar_lab)) / sigma_free of free-gas scattering by direct sampling:
    Maxwellian target velocities weighted by the relative speed, isotropic centre-of-mass
    emission, the lab cosine measured on each sampled collision (units kT = 1, neutron mass 1)."""
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(seed)
    v = np.array([np.sqrt(2.0 * x), 0.0, 0.0])
    target = rng.normal(0.0, 1.0 / np.sqrt(awr), (n, 3))
    relative = np.linalg.norm(v - target, axis=1)
    centre = (v + awr * target) / (1.0 + awr)
    cos = rng.uniform(-1.0, 1.0, n)
    phi = rng.uniform(0.0, 2.0 * np.pi, n)
    sin = np.sqrt(1.0 - cos * cos)
    direction = np.stack([cos, sin * np.cos(phi), sin * np.sin(phi)], axis=1)
    out = centre + (awr * relative / (1.0 + awr))[:, None] * direction
    mu = out[:, 0] / np.linalg.norm(out, axis=1)
    return relative.mean() / v[0], (relative * (1.0 - mu)).mean() / v[0]


@pytest.mark.parametrize("awr, x", [(1.0, 0.1), (1.0, 1.0), (1.0, 5.0), (2.0, 1.0), (16.0, 1.0)])
def test_free_gas_transport_against_sampled_collisions(awr, x):
    """The thermal group's free-gas transport cross section (quadrature with the closed-form
    mean cosine of the centre-of-mass emission) against collisions sampled one by one, and the
    free-gas broadening against its closed form. 400,000 collisions: statistical error about
    0.3 %; tolerance 1 %."""
    import build_capture_photons as tool
    broadening, transport = free_gas_sampled(awr, x)
    assert tool.free_gas_transport(awr, x) == pytest.approx(transport, rel=0.01)
    assert tool.free_gas_broadening(awr, x) == pytest.approx(broadening, rel=0.01)


def test_free_gas_transport_limits():
    """Heavy targets and fast neutrons: the targets are at rest, sigma_s (1 - 2 / (3 awr));
    the Maxwellian-flux rule integrates x^k x exp(-x) exactly to (k + 1)! (it raises otherwise)."""
    pytest.importorskip("numpy")
    import build_capture_photons as tool
    assert tool.free_gas_transport(200.0, 1.0) == pytest.approx(1.0 - 2.0 / 600.0, rel=0.01)
    assert tool.free_gas_transport(1.0, 2000.0) == pytest.approx(1.0 / 3.0, rel=0.01)
    tool.thermal_nodes()


def test_thinned_table_keeps_what_interpolation_needs():
    """The pointwise transport table keeps only the points linear interpolation needs: straight
    runs collapse to their ends, a narrow window (one low point) and a step (an energy given
    twice) survive, and every dropped point lies within the tolerance of the kept line."""
    pytest.importorskip("numpy")
    import build_capture_photons as tool
    straight = [(float(e), 2.0 + 0.01 * e) for e in range(100)]
    assert tool.thinned(straight) == [straight[0], straight[-1]]
    window = [(float(e), 0.2 if e == 50 else 1.5) for e in range(100)]
    assert (50.0, 0.2) in tool.thinned(window)
    step = [(0.0, 1.0), (1.0, 1.0), (1.0, 3.0), (2.0, 3.0)]
    assert tool.thinned(step) == step
    curve = [(1e5 * 1.01 ** k, 1.0 + 0.5 * math.sin(k / 30.0)) for k in range(600)]
    kept = tool.thinned(curve)
    assert len(kept) < len(curve) / 3 and kept[0] == curve[0] and kept[-1] == curve[-1]
    xs = [x for x, _ in kept]
    for x, y in curve:
        i = min(max(bisect_right(xs, x), 1), len(xs) - 1)
        (x0, y0), (x1, y1) = kept[i - 1], kept[i]
        line = y0 + (y1 - y0) * (x - x0) / (x1 - x0)
        assert abs(line - y) <= tool.TRANSPORT_TOLERANCE * abs(y) + tool.TRANSPORT_FLOOR_B + 1e-12


@pytest.mark.parametrize("a", [0.01, 0.5, 3.0, 20.0])
def test_incoherent_elastic_mean_cosine_is_the_langevin_function(a):
    """CH2's incoherent elastic scattering has the angular density exp(-2 E W (1 - mu)): with
    a = 2 E W its mean cosine is coth(a) - 1/a in closed form (the quadrature within 1e-5)."""
    pytest.importorskip("numpy")
    from types import SimpleNamespace

    import build_capture_photons as tool
    w = 1.0
    sigma, mu = tool.incoherent_elastic(SimpleNamespace(bound_xs=80.0, debye_waller=w), a / (2.0 * w))
    assert mu == pytest.approx(1.0 / math.tanh(a) - 1.0 / a, abs=1e-5)
    assert sigma == pytest.approx(40.0 * (1.0 - math.exp(-2.0 * a)) / a, rel=1e-12)


def test_bound_hydrogen_table_reproduced():
    """The committed bound-hydrogen records from the two S(alpha,beta) files (needs openmc)."""
    pytest.importorskip("openmc")
    import build_capture_photons as tool
    folder = os.path.join(INPUTS, "openmc")
    if not all(os.path.isfile(os.path.join(folder, "thermal", f)) for _, f in tool.BOUND_HYDROGEN_LAWS):
        pytest.skip("the thermal scattering laws are not in ../shared/data/openmc/thermal")
    with open(os.path.join(common.GENERATED, "bound_hydrogen.inc"), encoding="ascii") as f:
        assert f.read() == tool.bound_hydrogen_text(*tool.bound_hydrogen_records(folder))
