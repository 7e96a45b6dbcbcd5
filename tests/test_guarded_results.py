"""No silent wrong numbers: inputs that once gave a plausible or impossible number without a word
now give the right number, a number that says what it is, or a clear error."""
import math
import signal
import time
import warnings
from types import SimpleNamespace

import numpy as np
import pytest

import corvane
import corvane_core as cc
from corvane_core import BuildupModel, ExtendedSource, Layer, Material, Quantity, Shield, Source
from conftest import IRON, ORDINARY_CONCRETE, WATER

FOUR_PI = 12.566370614359172
LEAD = Material({"Pb": 1.0}, 11.35)
PHOTON = Source("photon", 1e6)
STANDARD = BuildupModel.ans643(rule="broder")


# --- spectrum weights -------------------------------------------------------------------------

SPECTRUM_CALLS = {
    "calculate_dose": lambda s: cc.calculate_dose([Layer(5.0, WATER)], s, "AP").dose,
    "calculate_transmission": lambda s: cc.calculate_transmission([Layer(5.0, WATER)], s),
    "scan_dose": lambda s: list(cc.scan_dose([Layer(5.0, WATER)], s, "AP", [1.0, 8.0], buildup=None)[1]),
    "weight windows": lambda s: cc.build_weight_windows_maybe([Layer(150.0, WATER)], s, Quantity.flux(),
                                                              s.particle).lower_bounds,
    "calculate_coupled_dose": lambda s: cc.calculate_coupled_dose([Layer(20.0, WATER)], s, "AP").total_dose,
}
NEUTRON_ONLY = {"calculate_coupled_dose"}


def spectrum(name, weights):
    particle = "neutron" if name in NEUTRON_ONLY else "photon"
    return Source(particle, [(1e6, weights[0]), (2e6, weights[1])])


@pytest.mark.parametrize("name", SPECTRUM_CALLS)
def test_a_negative_spectrum_weight_is_refused(name):
    # Once a negative dose and a transmission clamped to 0.
    with pytest.raises(ValueError) as e:
        SPECTRUM_CALLS[name](spectrum(name, (2.0, -1.0)))
    assert str(e.value) == "invalid spectrum weight: -1 at 2000000 eV (must be finite and >= 0)"
    # Weights summing to 0 keep their own message.
    with pytest.raises(ValueError, match=r"^invalid energy: 0 eV \(must be > 0\)$"):
        SPECTRUM_CALLS[name](spectrum(name, (1.0, -1.0)))


@pytest.mark.parametrize("name", SPECTRUM_CALLS)
def test_weights_whose_sum_overflows_normalise_like_small_ones(name):
    # 1e308 + 1e308 overflows: once a dose of 0 and no weight-window plan.
    huge = SPECTRUM_CALLS[name](spectrum(name, (1e308, 1e308)))
    assert huge == SPECTRUM_CALLS[name](spectrum(name, (1.0, 1.0)))


# --- rays that touch a shield ---------------------------------------------------------------------

R = 10.0


@pytest.mark.parametrize("shield, start, end", [
    (Shield.sphere(IRON, (0, 0, 0), R), (-20, R, 0), (20, R, 0)),
    (Shield.sphere(IRON, (0, 0, 0), R), (-1000, R, 0), (1000, R, 0)),
    (Shield.cylinder(IRON, (0, 0, -50), (0, 0, 50), R), (-20, R, 0), (20, R, 0)),
    (Shield.cylinder(IRON, (0, 0, -50), (0, 0, 50), R), (R, 0, -20), (R, 0, 20)),
    (Shield.slab(IRON, -10, R), (R, -20, 0), (R, 20, 0)),
], ids=["sphere tangent", "sphere tangent 20 m", "cylinder tangent", "along a cylinder wall", "in a slab face"])
def test_a_ray_that_only_touches_a_shield_is_not_attenuated(shield, start, end):
    # Source and detector on the tangent line (or on the face): nothing but the inverse square.
    distance = math.dist(start, end)
    [r] = cc.calculate_extended_dose([shield], ExtendedSource.point(start, 1e6), [end], buildup=None)
    assert r.flux == pytest.approx(1.0 / (FOUR_PI * distance**2), rel=1e-12)


def test_a_ray_just_inside_a_sphere_crosses_its_chord():
    y = 0.99 * R
    chord = 2.0 * math.sqrt(R * R - y * y)
    [r] = cc.calculate_extended_dose([Shield.sphere(IRON, (0, 0, 0), R)], ExtendedSource.point((-20, y, 0), 1e6),
                                     [(20, y, 0)], buildup=None)
    transmission = cc.calculate_transmission([Layer(chord, IRON)], PHOTON)
    assert r.flux * FOUR_PI * 40.0**2 == pytest.approx(transmission, rel=1e-9)


# --- GP build-up beyond the tables' 40 mean free paths ----------------------------------------------

def test_every_entry_point_computes_paths_beyond_40_mfp_and_counts_them():
    # 70 cm of lead at 1 MeV is about 54 mean free paths: once an error from calculate_extended_dose.
    stack = [Layer(70.0, LEAD), Layer(10.0)]
    single = cc.calculate_dose(stack, PHOTON, "AP", STANDARD)
    [extended] = cc.calculate_extended_dose([Shield.sphere(LEAD, (0, 0, 0), 70.0)],
                                            ExtendedSource.point((0, 0, 0), 1e6), [(80.0, 0, 0)])
    curve = cc.scan_dose([Layer(70.0, LEAD)], PHOTON, "AP", [80.0, 90.0], vary="distance")
    _, scanned = curve
    assert single.paths_beyond_buildup_range == 1 and extended.paths_beyond_buildup_range == 1
    assert curve.points_beyond_buildup_range == 2 and curve.dose is scanned and len(curve) == 2
    assert 0 < single.dose == pytest.approx(extended.dose, rel=1e-12) == pytest.approx(scanned[0], rel=1e-12)
    thin = cc.scan_dose([Layer(70.0, LEAD)], PHOTON, "AP", [5.0, 10.0, 60.0])
    assert thin.points_beyond_buildup_range == 1  # 60 cm of lead only
    assert cc.calculate_dose([Layer(10.0, LEAD)], PHOTON, "AP", STANDARD).paths_beyond_buildup_range == 0


@pytest.mark.parametrize("layers, beyond", [
    ([Layer(80.0, LEAD)], True),
    ([Layer(150.0, WATER)], False),  # 2.2 MeV capture photons: 40 mean free paths are 9 m of water
])
def test_coupled_dose_counts_photon_paths_beyond_the_tables(layers, beyond):
    r = cc.calculate_coupled_dose(layers, Source("neutron", 2e6), "AP")
    assert (r.photon_paths_beyond_buildup_range > 0) == beyond
    assert cc.calculate_coupled_dose(layers, Source("neutron", 2e6), "AP", None).photon_paths_beyond_buildup_range == 0


# --- shields and detectors beyond what a model can follow ---------------------------------------------

@pytest.mark.parametrize("layers, message", [
    ([Layer(10.0, Material({"N": 1.0}, 1e-15))], "the removal-diffusion model has no finite dose"),
    ([Layer(1e-300, WATER)], "the removal-diffusion model has no finite dose"),
    ([Layer(10.0, WATER), Layer(1e300)], "size limit exceeded: a removal-diffusion mesh of 5.000e299 cells"),
    ([Layer(10.0, WATER), Layer(1e10)], "size limit exceeded: a removal-diffusion mesh of 5.000e9 cells"),
], ids=["thin gas", "1e-300 cm", "1e300 cm void", "1e10 cm void"])
def test_coupled_dose_is_finite_or_a_clear_error(layers, message):
    # Once NaN (and for 1e10 cm, a mesh that exhausted the memory).
    with pytest.raises(ValueError) as e:
        cc.calculate_coupled_dose(layers, Source("neutron", 2e6), "AP")
    assert str(e.value).startswith(message) and len(str(e.value)) < 200
    assert math.isfinite(cc.calculate_coupled_dose([Layer(10.0, Material({"N": 1.0}, 1e-12))],
                                                   Source("neutron", 2e6), "AP").total_dose)


@pytest.mark.parametrize("detector, medium, message", [
    ((1e-160, 0, 0), None, r"1/R\^2 kernel overflows"),
    ((1e300, 0, 0), None, "within 1e100 cm of the origin"),
    ((1e300, 0, 0), Material({"N": 0.755, "O": 0.232, "Ar": 0.013}, 0.0012), "within 1e100 cm of the origin"),
])
def test_extended_dose_at_extreme_distances_is_a_clear_error(detector, medium, message):
    with pytest.raises(ValueError, match=message):
        cc.calculate_extended_dose([], ExtendedSource.point((0, 0, 0), 1e6), [detector], medium=medium)
    [far] = cc.calculate_extended_dose([], ExtendedSource.point((0, 0, 0), 1e6), [(1e90, 0, 0)], medium=medium)
    assert far.flux == pytest.approx(1.0 / (FOUR_PI * 1e180), rel=1e-12) if medium is None else far.flux == 0.0


# --- Ctrl-C ---------------------------------------------------------------------------------------

def many_lines(low, high, n):
    return [(float(e), 1.0) for e in np.geomspace(low, high, n)]


LONG_CALLS = {
    # Each runs tens of seconds uninterrupted.
    "calculate_coupled_dose": lambda: cc.calculate_coupled_dose(
        [Layer(0.5, ORDINARY_CONCRETE if k % 2 else IRON) for k in range(200)],
        Source("neutron", many_lines(1e5, 1.4e7, 20_000)), "AP"),
    "scan_dose": lambda: cc.scan_dose([Layer(0.5, WATER if k % 2 else IRON) for k in range(100)],
                                      Source("photon", many_lines(2e4, 1e7, 3000)), "AP",
                                      np.linspace(0.1, 1.0, 5000)),
    "calculate_extended_dose": lambda: cc.calculate_extended_dose(
        [Shield.slab(IRON, 10, 20)], ExtendedSource.box((0, 0, 0), (5, 5, 5), many_lines(2e4, 1e7, 20_000)),
        [(30, 0, 0)], order=16),
    "calculate_dose_map": lambda: cc.calculate_dose_map(
        [Shield.slab(IRON, 10, 20)], ExtendedSource.box((0, 0, 0), (5, 5, 5), many_lines(2e4, 1e7, 2_000)),
        [(30, y, 0) for y in range(100)], order=16, threads=2),
}


@pytest.mark.parametrize("name", LONG_CALLS)
def test_ctrl_c_stops_a_long_call_within_about_a_second(name):
    # SIGALRM standing in for SIGINT: a real signal, delivered while the call holds the
    # interpreter (a thread could not run until the call returned).
    def stop(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, stop)
    start = time.monotonic()
    signal.setitimer(signal.ITIMER_REAL, 0.5)
    try:
        with pytest.raises(KeyboardInterrupt):
            LONG_CALLS[name]()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert time.monotonic() - start < 0.5 + 3.0  # about a second after the signal, on a busy machine


# --- the secondary-photon plan's grid ----------------------------------------------------------------

@pytest.mark.parametrize("layers, log_ratio, min_width", [
    ([Layer(30.0, WATER), Layer(60.0, ORDINARY_CONCRETE), Layer(10.0, IRON)], 1.0, 0.5),
    ([Layer(10.0, WATER), Layer(20.0, ORDINARY_CONCRETE), Layer(3.0), Layer(50.0, LEAD)], 0.5, 2.0),
])
def test_build_radial_grid_is_the_secondary_photon_plans_grid(layers, log_ratio, min_width):
    q = Quantity.secondary_photon_dose("AP")
    neutrons = Source("neutron", 2e6)
    plan = cc.build_weight_windows_maybe(layers, neutrons, q, "photon", log_ratio, min_width)
    assert plan is not None
    assert cc.build_radial_grid(layers, neutrons, q, log_ratio, min_width) == plan.r_grid


# --- the bridge checks what OpenMC would take and misuse ----------------------------------------------

def plan(**fields):
    base = dict(r_grid=[0.0, 2.0, 5.0], energy_bounds=[1e-5, 2e7], lower_bounds=[[1.0, 0.1]])
    return SimpleNamespace(**{**base, **fields})


@pytest.mark.parametrize("fields, message", [
    (dict(r_grid=[0.0, 5.0, 2.0]), "plan.r_grid must increase strictly: edge 2 is 2.0 cm after 5.0"),
    (dict(r_grid=[0.0]), "plan.r_grid must hold at least two edges, got 1"),
    (dict(r_grid=[0.0, math.nan, 5.0]), "plan.r_grid must be finite, got nan cm"),
    (dict(r_grid=[-1.0, 2.0, 5.0]), "plan.r_grid must start >= 0.0, got -1.0 cm"),
    (dict(energy_bounds=[2e7, 1e-5]), "plan.energy_bounds must increase strictly"),
    (dict(energy_bounds=[0.0, 2e7]), "plan.energy_bounds must start > 0, got 0.0 eV"),
    (dict(energy_bounds=[]), "plan.energy_bounds must hold at least two edges, got 0"),
    (dict(lower_bounds=[[1.0, math.nan]]), "plan.lower_bounds must be finite and > 0, got nan"),
    (dict(lower_bounds=[[1.0]]), r"plan.lower_bounds must hold 1 x 2 = 2 bounds \(energy bins x radial bins\), got 1"),
])
def test_weight_window_arguments_refuse_what_openmc_would_misuse(fields, message):
    with pytest.raises(ValueError, match=message):
        corvane.weight_window_arguments(plan(**fields), "neutron")
    with pytest.raises(ValueError, match=message):
        corvane.weight_window_settings(plan(**fields), "neutron")


@pytest.mark.parametrize("plans, radius, message", [
    ([plan()], math.inf, "radius must be finite and > 0, got inf"),
    ([plan()], math.nan, "radius must be finite and > 0, got nan"),
    ([plan(r_grid=[0.0, 5.0, 2.0])], 10.0, r"plans\[0\].r_grid must be finite and strictly increasing"),
    ([None, plan(r_grid=[0.0, math.nan])], 10.0, r"plans\[1\].r_grid must be finite and strictly increasing"),
])
def test_checkpoint_radii_refuse_bad_radii(plans, radius, message):
    with pytest.raises(ValueError, match=message):
        corvane.checkpoint_radii(plans, radius)
    assert corvane.checkpoint_radii([plan(), None], 4.0) == [2.0]


# --- defaults: the standard build-up in the newer functions --------------------------------------------

SLAB = [Layer(20.0, WATER), Layer(5.0, LEAD)]


@pytest.mark.parametrize("default, explicit", [
    (lambda: cc.calculate_coupled_dose([Layer(50.0, WATER)], Source("neutron", 2e6), "AP").photon_dose,
     lambda b: cc.calculate_coupled_dose([Layer(50.0, WATER)], Source("neutron", 2e6), "AP", b).photon_dose),
    (lambda: list(cc.scan_dose(SLAB, PHOTON, "AP", [1.0, 5.0])[1]),
     lambda b: list(cc.scan_dose(SLAB, PHOTON, "AP", [1.0, 5.0], buildup=b)[1])),
    (lambda: cc.calculate_extended_dose([Shield.slab(WATER, 5, 45)], ExtendedSource.point((0, 0, 0), 1e6),
                                        [(50, 0, 0)])[0].dose,
     lambda b: cc.calculate_extended_dose([Shield.slab(WATER, 5, 45)], ExtendedSource.point((0, 0, 0), 1e6),
                                          [(50, 0, 0)], buildup=b)[0].dose),
], ids=["calculate_coupled_dose", "scan_dose", "calculate_extended_dose"])
def test_newer_functions_default_to_the_standard_build_up(default, explicit):
    assert default() == explicit(STANDARD) == explicit("standard")
    # None stays the uncollided dose, a few times lower behind these shields.
    uncollided = np.asarray(explicit(None))
    assert np.all(uncollided < 0.8 * np.asarray(default()))


def test_the_standard_build_up_of_scan_dose_is_none_for_neutrons_and_says_its_photon_range():
    neutrons = Source("neutron", 2e6)
    assert list(cc.scan_dose(SLAB, neutrons, "AP", [1.0])[1]) == list(cc.scan_dose(SLAB, neutrons, "AP", [1.0],
                                                                                   buildup=None)[1])
    with pytest.raises(ValueError) as e:
        cc.scan_dose(SLAB, Source("photon", 1e4), "AP", [1.0])
    first, second = str(e.value).split("\n")
    assert first == "energy 10000 eV is outside the GP build-up range [15000, 15000000] eV"
    assert "buildup=None gives the uncollided dose" in second


# --- likely unit slips ----------------------------------------------------------------------------

@pytest.mark.parametrize("make, warned", [
    (lambda: Source("photon", 1.25), "photon energy 1.25 eV is below 1 keV"),
    (lambda: Source("photon", [(1.25e6, 1.0), (0.662, 1.0)]), "photon energy 0.662 eV is below 1 keV"),
    (lambda: Source("neutron", 2e9), "neutron energy 2000000000 eV is above 1 GeV"),
    (lambda: ExtendedSource.point((0, 0, 0), [(661.7, 0.85)]), "photon energy 661.7 eV is below 1 keV"),
    (lambda: Material({"Pb": 1.0}, 11350.0), "density 11350 g/cm³ is above 30 g/cm³"),
    (lambda: Source("photon", 1e3), None),
    (lambda: Source("neutron", 0.0253), None),
    (lambda: Source("neutron", 1e9), None),
    (lambda: Material({"Os": 1.0}, 22.6), None),
    (lambda: Source("neutron", math.inf), None),  # not a unit slip: refused by the calculations
])
def test_likely_unit_slips_warn_and_keep_the_value(make, warned):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        made = make()
    assert [str(w.message).split(":")[0] for w in caught] == ([warned] if warned else [])
    assert all(w.category is cc.UnitWarning and w.filename == __file__ for w in caught)
    if warned:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", cc.UnitWarning)
            assert repr(make()) == repr(made)  # the value, and the repr, as given
        with warnings.catch_warnings():
            warnings.simplefilter("error", cc.UnitWarning)
            with pytest.raises(cc.UnitWarning):
                make()


def test_unit_warning_is_a_user_warning_that_changes_no_result():
    assert issubclass(cc.UnitWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", cc.UnitWarning)
        slip = Source("photon", 1.25)
        assert repr(slip) == "Source(particle='photon', energy=1 eV)"
        assert slip.energy == 1.25
