"""Shields in three dimensions and extended photon sources against closed forms and independent integrals.

References for the closed forms: J.K. Shultis, R.E. Faw, "Radiation Shielding", ANS 2000, section 8.3
(line source: phi = S_L / (4 pi h) (theta2 - theta1); disk on axis: phi = S_A / 4 ln(1 + R^2 / h^2);
shielded line source: the Sievert integral F(theta, b) = int_0^theta exp(-b sec t) dt).
"""
import math

import numpy as np
import pytest
from scipy import integrate

import corvane_core as cc
from corvane_core import BuildupModel, ExtendedSource, Layer, Material, Shield, Source
from conftest import IRON, WATER

FOUR_PI = 4.0 * math.pi
CONCRETE = Material({"O": 0.53, "Si": 0.34, "Ca": 0.044, "Al": 0.034, "Na": 0.016, "H": 0.01, "K": 0.013,
                     "Fe": 0.014}, 2.3)
E = 1.0e6  # eV


def mu(material, energy=E):
    """Linear attenuation coefficient (1/cm) from the spherical engine's transmission through 1 cm."""
    return -math.log(cc.calculate_photon_transmission_fraction([Layer(1.0, material)], energy))


def one(shields, source, detector, **kw):
    kw.setdefault("buildup", None)  # the uncollided dose unless a test asks for build-up
    return cc.calculate_extended_dose(shields, source, [detector], **kw)[0]


# --- closed forms, unshielded ---------------------------------------------------------------------

@pytest.mark.parametrize("y1, y2, h", [(-100.0, 100.0, 50.0), (0.0, 300.0, 80.0), (20.0, 60.0, 10.0)])
def test_unshielded_line_source_matches_the_closed_form(y1, y2, h):
    s_l = 3.0  # photons/s per cm
    source = ExtendedSource.line((0, y1, 0), (0, y2, 0), E, density=s_l)
    expected = s_l / (FOUR_PI * h) * (math.atan(y2 / h) - math.atan(y1 / h))
    r = one([], source, (h, 0, 0), order=32)
    assert r.flux == pytest.approx(expected, rel=1e-6)
    assert r.uncollided_flux == pytest.approx(expected, rel=1e-6)


@pytest.mark.parametrize("radius, h", [(100.0, 50.0), (30.0, 100.0), (50.0, 10.0)])
def test_unshielded_disk_source_on_axis_matches_the_closed_form(radius, h):
    s_a = 2.0  # photons/s per cm^2
    source = ExtendedSource.disk((0, 0, 0), (0, 0, 1), radius, E, density=s_a)
    expected = s_a / 4.0 * math.log(1.0 + radius**2 / h**2)
    assert one([], source, (0, 0, h), order=32).flux == pytest.approx(expected, rel=1e-6)


def test_unshielded_volume_sources_match_independent_integrals():
    # Uniform sphere, detector outside at d: shells of radius r give S/(8 pi r d) ln((d+r)/(d-r)).
    R, d, S = 20.0, 50.0, 1.0e6

    def shell(r):
        return 3 * r**2 / R**3 * S / (8 * math.pi * r * d) * math.log((d + r) / (d - r))

    sphere_ref = integrate.quad(shell, 0, R, epsabs=0, epsrel=1e-12)[0]
    assert one([], ExtendedSource.sphere((0, 0, 0), R, E, strength=S), (d, 0, 0)).flux == pytest.approx(
        sphere_ref, rel=1e-6)
    # Uniform cylinder (radius a, height H) on its axis at height h above the top: stacked disks.
    a, H, h, s_v = 10.0, 40.0, 30.0, 5.0

    def disk(z):
        return s_v / 4.0 * math.log(1.0 + a**2 / (H + h - z) ** 2)

    cyl_ref = integrate.quad(disk, 0, H, epsabs=0, epsrel=1e-12)[0]
    cyl = ExtendedSource.cylinder((0, 0, 0), (0, 0, H), a, E, density=s_v)
    assert cyl.strength == pytest.approx(s_v * math.pi * a**2 * H)
    assert one([], cyl, (0, 0, H + h)).flux == pytest.approx(cyl_ref, rel=1e-6)
    # Box: a 1/R^2 triple integral by a fine midpoint sum (200^3 / 8 cells; 1e-4 agreement).
    n = 100
    xs = (np.arange(n) + 0.5) / n
    X, Y, Z = np.meshgrid(10 * xs, 20 * xs, 5 * xs, indexing="ij")
    det = np.array([40.0, 10.0, 2.5])
    box_ref = np.mean(1.0 / (FOUR_PI * ((X - det[0]) ** 2 + (Y - det[1]) ** 2 + (Z - det[2]) ** 2)))
    box = ExtendedSource.box((0, 0, 0), (10, 20, 5), E, density=1.0)
    assert box.size == 1000.0 and box.strength == 1000.0
    box_ref *= 1000.0
    assert one([], box, tuple(det)).flux == pytest.approx(box_ref, rel=1e-4)


# --- adaptive order ------------------------------------------------------------------------------

def line_2m(s_l=3.0):
    return ExtendedSource.line((0, -100, 0), (0, 100, 0), E, density=s_l)


def line_2m_closed_form(h, s_l=3.0):
    return s_l / (FOUR_PI * h) * 2 * math.atan(100 / h)


def disk_off_axis_closed_form(s_a, radius, rho, h):
    """A disk seen from height h above a point at rho from its centre: the angle integral
    int dphi / (a - b cos phi) = 2 pi / sqrt(a^2 - b^2), then u = r^2 integrates in closed form:
    phi = S_A / 4 ln[(sqrt((R^2 + rho^2 + h^2)^2 - 4 R^2 rho^2) + R^2 + h^2 - rho^2) / (2 h^2)]
    (rho = 0 gives the on-axis S_A / 4 ln(1 + R^2 / h^2))."""
    q = math.sqrt((radius**2 + rho**2 + h**2) ** 2 - 4 * radius**2 * rho**2)
    return s_a / 4 * math.log((q + radius**2 + h**2 - rho**2) / (2 * h**2))


@pytest.mark.parametrize("source, detector, expected", [
    # 5 cm from the middle of a 2 m line: 33 % low at order 16.
    (line_2m(), (5, 0, 0), line_2m_closed_form(5.0)),
    # 5 cm above a disk of radius 1 m, halfway out: 5 % low at order 16 (the angle rule sees a peak).
    (ExtendedSource.disk((0, 0, 0), (0, 0, 1), 100.0, E, density=2.0), (50, 0, 5),
     disk_off_axis_closed_form(2.0, 100.0, 50.0, 5.0)),
])
def test_tolerance_reaches_the_closed_form_where_the_default_order_fails(source, detector, expected):
    assert abs(one([], source, detector).flux / expected - 1) > 0.04
    r = one([], source, detector, tolerance=0.01)
    assert r.converged is True and r.order > 16 and r.relative_change < 0.01
    assert r.flux == pytest.approx(expected, rel=1e-2)
    # Tighter: closer still.
    assert one([], source, detector, tolerance=1e-4).flux == pytest.approx(expected, rel=1e-4)


def test_each_detector_doubles_its_own_order_from_the_starting_order():
    # 5 cm from the line, orders 16 to 128 are 33 %, 7.7 %, 0.33 % and 5e-6 low.
    far, near = (500, 0, 0), (5, 0, 0)
    rs = cc.calculate_extended_dose([], line_2m(), [far, near], order=4, tolerance=0.01)
    assert rs[0].order == 8 and rs[0].converged
    assert rs[1].order == 128 and rs[1].converged
    # The result is that of a fixed calculation at the order it reports.
    fixed = one([], line_2m(), near, order=rs[1].order)
    assert (rs[1].dose, rs[1].flux, rs[1].paths) == (fixed.dose, fixed.flux, rs[1].order)
    assert repr(rs[1]).endswith(f", order={rs[1].order}, converged=True)")


def test_not_converged_at_the_largest_order_returns_the_finest_result():
    # 2 cm from a 2 m line: orders 128 and 256 differ by 1.2 %, though 256 is within 1e-4.
    r = one([], line_2m(), (2, 0, 0), tolerance=0.01)
    assert (r.converged, r.order, r.paths) == (False, 256, 256)
    assert 0.01 <= r.relative_change < 0.02
    assert r.flux == pytest.approx(line_2m_closed_form(2.0), rel=1e-3)
    assert repr(r).endswith(", order=256, converged=False)")
    # A starting order that cannot double (130^3 points are too many): nothing to compare.
    r = one([], ExtendedSource.sphere((0, 0, 0), 1, E), (5, 0, 0), order=65, tolerance=0.01)
    assert (r.converged, r.order, r.relative_change) == (False, 65, None)


def test_fixed_orders_and_point_sources_report_their_order():
    r = one([], line_2m(), (50, 0, 0), order=32)
    assert (r.order, r.converged, r.relative_change) == (32, None, None)
    assert repr(r).endswith(", source_strength=6.000e2, order=32)")
    assert r.scale(1.0).order == 32
    # A point source has one point at every order: converged at once.
    p = one([], ExtendedSource.point((0, 0, 0), E), (50, 0, 0), tolerance=0.01)
    assert (p.order, p.converged, p.relative_change) == (16, True, 0.0)


@pytest.mark.parametrize("tolerance, error, text", [
    (0.0, ValueError, "tolerance must be finite and > 0, got 0.0"),
    (-0.01, ValueError, "tolerance must be finite and > 0, got -0.01"),
    (math.nan, ValueError, "tolerance must be finite and > 0, got nan"),
    (math.inf, ValueError, "tolerance must be finite and > 0, got inf"),
    ("0.01", TypeError, "argument 'tolerance': must be real number, not str"),
    (True, TypeError, "argument 'tolerance': 'bool' object cannot be converted to 'float'"),
])
def test_tolerance_errors(tolerance, error, text):
    with pytest.raises(error) as e:
        one([], line_2m(), (2, 0, 0), tolerance=tolerance)
    assert str(e.value) == text


# --- shielded ------------------------------------------------------------------------------------

@pytest.mark.parametrize("thickness", [2.0, 6.0])
def test_line_source_behind_a_slab_matches_the_sievert_integral(thickness):
    # Line source along y at x = 0 from -L to L, iron slab from x = 20 to 20 + t, detector at x = h.
    L, h = 100.0, 60.0
    m = mu(IRON)
    b = m * thickness
    s_l = 1.0
    source = ExtendedSource.line((0, -L, 0), (0, L, 0), E, density=s_l)
    slab = Shield.slab(IRON, 20.0, 20.0 + thickness)
    theta = math.atan(L / h)
    # Uncollided: 2 x S_L / (4 pi h) F(theta, b).
    sievert = integrate.quad(lambda t: math.exp(-b / math.cos(t)), 0, theta, epsrel=1e-12)[0]
    expected = 2 * s_l / (FOUR_PI * h) * sievert
    r = one([slab], source, (h, 0, 0), order=64)
    assert r.uncollided_flux == pytest.approx(expected, rel=1e-6)
    # With a linear build-up B = 1 + b sec(t) along each oblique path.
    with_b = integrate.quad(lambda t: (1 + b / math.cos(t)) * math.exp(-b / math.cos(t)), 0, theta, epsrel=1e-12)[0]
    r = one([slab], source, (h, 0, 0), order=64, buildup=BuildupModel.linear(1.0))
    assert r.flux == pytest.approx(2 * s_l / (FOUR_PI * h) * with_b, rel=1e-6)
    # The default order is within 1 % of the converged answer.
    assert one([slab], source, (h, 0, 0)).uncollided_flux == pytest.approx(expected, rel=1e-2)


@pytest.mark.parametrize("geometry", ["AP", "ISO"])
def test_point_source_behind_slabs_equals_the_spherical_engine(geometry):
    # Along the axis a point source meets the slabs as the spherical engine meets its layers:
    # 10 cm void, 5 cm iron, 10 cm water, 15 cm void.
    lines = [(1.25e6, 0.6), (0.4e6, 0.4)]
    source = ExtendedSource.point((0, 0, 0), lines, strength=1.0)
    shields = [Shield.slab(IRON, 10, 15), Shield.slab(WATER, 15, 25)]
    layers = [Layer(10), Layer(5, IRON), Layer(10, WATER), Layer(15)]
    model = BuildupModel.ans643()
    r = one(shields, source, (40, 0, 0), geometry=geometry, buildup=model)
    for i, (energy, intensity) in enumerate(lines):
        ref = cc.calculate_dose(layers, Source("photon", energy), geometry, model)
        assert r.line_doses[i] == pytest.approx(intensity * ref.dose, rel=1e-12)
        assert r.line_fluxes[i] == pytest.approx(intensity * ref.flux, rel=1e-12)
    assert r.line_energies_ev == [1.25e6, 0.4e6]
    assert r.dose == pytest.approx(sum(r.line_doses), rel=1e-15)
    assert r.buildup_factor == pytest.approx(r.flux / r.uncollided_flux)


def test_ray_tracing_path_lengths_by_hand():
    # Point source at the origin, detector at x = 100: a spherical iron shell r 10..20 (10 cm), a
    # water cylinder along z at x = 50, radius 5 (10 cm), a concrete box 70..73 (3 cm), air medium
    # over the remaining 77 cm.
    air = Material({"N": 0.755, "O": 0.232, "Ar": 0.013}, 0.001205)
    shields = [Shield.sphere(IRON, (0, 0, 0), 20, inner_radius=10),
               Shield.cylinder(WATER, (50, 0, -100), (50, 0, 100), 5),
               Shield.box(CONCRETE, (70, -1, -1), (73, 1, 1))]
    r = one(shields, ExtendedSource.point((0, 0, 0), E), (100, 0, 0), medium=air)
    tau = 10 * mu(IRON) + 10 * mu(WATER) + 3 * mu(CONCRETE) + 77 * mu(air)
    assert r.uncollided_flux * FOUR_PI * 100**2 == pytest.approx(math.exp(-tau), rel=1e-12)
    # A 45-degree ray crosses a 10 cm slab over 10 sqrt(2) cm.
    r = one([Shield.slab(IRON, 10, 20)], ExtendedSource.point((0, 0, 0), E), (30, 30, 0))
    assert r.flux * FOUR_PI * 1800 == pytest.approx(math.exp(-10 * math.sqrt(2) * mu(IRON)), rel=1e-12)


def test_self_shielded_tank_converges_at_the_default_order():
    # A water tank (r 50 cm, 100 cm high) with a uniform Co-60-like source, behind 2 cm of steel
    # and 30 cm of concrete; the default order is within 1 % of order 64.
    tank = Shield.cylinder(WATER, (0, 0, 0), (0, 0, 100), 50)
    wall = Shield.slab(IRON, 60, 62)
    concrete = Shield.slab(CONCRETE, 80, 110)
    source = ExtendedSource.cylinder((0, 0, 0), (0, 0, 100), 50, [(1.173e6, 1.0), (1.333e6, 1.0)], density=1e3)
    args = ([tank, wall, concrete], source, [(150, 0, 50), (150, 0, 120)])
    model = BuildupModel.ans643()
    coarse = cc.calculate_extended_dose(*args, buildup=model)
    fine = cc.calculate_extended_dose(*args, buildup=model, order=64)
    for c, f in zip(coarse, fine):
        assert c.dose == pytest.approx(f.dose, rel=1e-2)
        assert c.paths == 16**3 and f.paths == 64**3


# --- results, units and scaling -------------------------------------------------------------------

def test_results_scale_and_convert_units():
    r = one([], ExtendedSource.point((0, 0, 0), [(0.662e6, 0.851)], strength=1e9), (100, 0, 0))
    assert r.source_strength == 1e9
    assert r.flux == pytest.approx(1e9 * 0.851 / (FOUR_PI * 1e4))
    assert r.dose_rate() == pytest.approx(r.dose * 3600)
    assert [r.dose_rate(u) / r.dose for u in ("Sv/s", "Sv/h", "mSv/h", "uSv/h", "µSv/h", "nSv/h")] == pytest.approx(
        [1, 3600, 3.6e6, 3.6e9, 3.6e9, 3.6e12])
    assert r.line_dose_rates("uSv/h") == pytest.approx([r.dose * 3.6e9])
    half = r.scale(5e8)
    assert (half.dose, half.flux, half.line_fluxes[0]) == pytest.approx((r.dose / 2, r.flux / 2, r.flux / 2))
    assert half.scale(1e9).dose == pytest.approx(r.dose)
    assert r.position == (100.0, 0.0, 0.0)
    assert repr(r).startswith("DetectorDose(position=(100, 0, 0), dose=")


def test_reprs_properties_and_strength_from_density():
    s = Shield.cylinder(IRON, (0, 0, 0), (0, 0, 10), 5, inner_radius=4)
    assert repr(s) == "Shield.cylinder(start=(0, 0, 0), end=(0, 0, 10), radius=5, inner_radius=4, material=...)"
    assert (s.shape, s.volume_cm3) == ("cylinder", pytest.approx(math.pi * 9 * 10))
    assert repr(Shield.slab(None, 0, 1)) == "Shield.slab(x_min=0, x_max=1, void)"
    assert Shield.slab(None, 0, 1).material is None
    line = ExtendedSource.line((0, 0, 0), (0, 0, 4), [(1e6, 0.5), (2e6, 0.5)], density=2.5)
    assert (line.shape, line.size, line.strength) == ("line", 4.0, 10.0)
    assert line.lines == [(1e6, 0.5), (2e6, 0.5)]
    assert repr(line) == "ExtendedSource.line(lines=2, strength=1.000e1)"
    assert ExtendedSource.sphere((0, 0, 0), 2, E).size == pytest.approx(4 / 3 * math.pi * 8)


# --- errors --------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, error, text", [
    (lambda: Shield.slab(IRON, 5, 1), ValueError, "invalid shape: slab needs finite x_min < x_max, got 5 and 1"),
    (lambda: Shield.sphere(IRON, (0, 0), 1), ValueError, "argument 'centre': expected 3 coordinates (x, y, z) in cm"),
    (lambda: Shield.cylinder(IRON, (0, 0, 0), (0, 0, 1), 1, inner_radius=-1), ValueError,
     "invalid shape: cylinder inner radius must be >= 0 and < the radius 1, got -1"),
    (lambda: Shield.slab("iron", 0, 1), TypeError, None),
    (lambda: ExtendedSource.disk((0, 0, 0), (0, 0, 0), 1, E), ValueError,
     "invalid shape: disk source normal must be a non-zero vector"),
    (lambda: ExtendedSource.line((0, 0, 0), (0, 0, 1), E, strength=1, density=1), ValueError,
     "line source takes strength or density, not both"),
    (lambda: ExtendedSource.line((0, 0, 0), (0, 0, 1), E, strength=0), ValueError,
     "invalid source strength: 0 (must be > 0)"),
    (lambda: ExtendedSource.point((0, 0, 0), [(-1.0, 1.0)]), ValueError, "invalid energy: -1 eV (must be > 0)"),
    (lambda: ExtendedSource.point((0, 0, 0), []), TypeError,
     "lines must be an energy in eV (float) or a non-empty list of (energy_eV, intensity) tuples"),
    (lambda: one([], ExtendedSource.point((0, 0, 0), E), (1, 0, 0), order=0), ValueError,
     "order must be from 1 to 256, got 0"),
    (lambda: one([], ExtendedSource.point((0, 0, 0), E), (1, 0, 0), order=2**70), ValueError,
     "order must be from 1 to 256, got 1180591620717411303424"),
    (lambda: one([], ExtendedSource.sphere((0, 0, 0), 1, E), (5, 0, 0), order=129), ValueError,
     "invalid shape: quadrature order 129 gives 2146689 points; at most 2097152"),
    (lambda: one([], ExtendedSource.point((0, 0, 0), E), (1, 0, 0), geometry="ap"), ValueError,
     'invalid geometry ap: must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'),
    (lambda: one([], ExtendedSource.point((0, 0, 0), E), (0, 0, 0)), ValueError,
     "invalid shape: a detector lies on a source point; move it off the source"),
    (lambda: one([Layer(1.0)], ExtendedSource.point((0, 0, 0), E), (1, 0, 0)), TypeError, None),
    (lambda: one([], ExtendedSource.point((0, 0, 0), 10e6), (1, 0, 0), buildup=BuildupModel.ans643(medium="lead"))
     .dose_rate("Sv/min"), ValueError,
     'unknown dose-rate unit Sv/min: write [prefix]unit/time with unit Sv, rem, Gy, rad or R, prefix p, n, µ (or u), '
     'm or none, and time s or h (e.g. "mSv/h", "mR/h", "µGy/h")'),
    (lambda: one([], ExtendedSource.point((0, 0, 0), 20e6), (1, 0, 0), buildup=BuildupModel.ans643()), ValueError,
     "energy 20000000 eV is outside the GP build-up range [15000, 15000000] eV"),
])
def test_errors(make, error, text):
    with pytest.raises(error) as e:
        make()
    if text is not None:
        assert str(e.value) == text


# --- single scattering ---------------------------------------------------------------------------

def klein_nishina_per_sr(energy_ev, cosine):
    """Klein-Nishina cross section per electron and steradian, cm^2/sr, and E'/E (Klein, Nishina 1929)."""
    r_e, k = 2.8179403262e-13, energy_ev / 510998.95
    ratio = 1.0 / (1.0 + k * (1.0 - cosine))
    return 0.5 * r_e**2 * ratio**2 * (ratio + 1.0 / ratio - (1.0 - cosine**2)), ratio


WATER_H2O = Material({"H": 0.111894, "O": 0.888106}, 1.0)
WATER_ELECTRONS = 6.02214076e23 * (0.111894 * 1 / 1.008 + 0.888106 * 8 / 15.999)  # per cm^3


@pytest.mark.parametrize("energy", [0.6617e6, 1.25e6])
def test_single_scatter_off_a_thin_shell_by_hand(energy):
    # Source at the centre of a water shell of radius R and thickness t (0.002 mean free paths),
    # detector d = R / 100 off the centre: every photon that reaches it scattered straight back,
    # from R, so the once-scattered flux is t x n_e x dsigma/dOmega(180 deg) / R^2 (the volume
    # 4 pi R^2 t, the flux 1 / (4 pi R^2) on it, 1 / R^2 back). Tolerance: the tables' incoherent
    # cross section of bound electrons against free Klein-Nishina (under 1 % here), the shell's
    # attenuation (0.2 %) and the detector's offset (1e-4).
    radius, t = 50.0, 0.02
    shell = Shield.sphere(WATER_H2O, (0, 0, 0), radius + t, radius)
    source = ExtendedSource.point((0, 0, 0), energy)
    per_sr, ratio = klein_nishina_per_sr(energy, -1.0)
    expected = t * WATER_ELECTRONS * per_sr / radius**2
    plain = one([shell], source, (0.5, 0, 0), buildup=None, scatter="single")
    assert plain.flux - plain.uncollided_flux == pytest.approx(expected, rel=0.015)
    assert plain.uncollided_flux == pytest.approx(1.0 / (FOUR_PI * 0.25), rel=1e-12)
    # Its dose is the backscattered energy's: the AP coefficient at E' on that flux.
    coefficients = dict(zip(*cc.dose_response_table("AP", "photon")))
    energies = sorted(coefficients)
    e_back = energy * ratio
    lo = max(e for e in energies if e <= e_back)
    hi = min(e for e in energies if e > e_back)
    f = math.log(e_back / lo) / math.log(hi / lo)
    h_back = math.exp((1 - f) * math.log(coefficients[lo]) + f * math.log(coefficients[hi])) * 1e-12
    direct = one([], source, (0.5, 0, 0), buildup=None).dose
    assert plain.dose - direct == pytest.approx(expected * h_back, rel=0.02)
    # Build-up acts on the second leg only: a constant factor 2 doubles the scattered part and
    # leaves the direct ray uncollided.
    doubled = one([shell], source, (0.5, 0, 0), buildup=BuildupModel.constant(2.0), scatter="single")
    assert doubled.uncollided_flux == plain.uncollided_flux
    assert doubled.flux - doubled.uncollided_flux == pytest.approx(2 * (plain.flux - plain.uncollided_flux),
                                                                   rel=1e-7)


def test_single_scatter_is_the_uncollided_dose_without_matter_and_converges_in_its_order():
    source = ExtendedSource.line((0, -50, 0), (0, 50, 0), E)
    bare = one([], source, (30, 0, 0), scatter="single")
    assert bare.flux == pytest.approx(bare.uncollided_flux, rel=1e-12)
    assert bare.dose == pytest.approx(one([], source, (30, 0, 0), buildup=None).dose, rel=1e-12)
    slab = [Shield.slab(IRON, 10, 15)]
    doses = [one(slab, source, (40, 10, 0), scatter="single", scatter_order=n).dose for n in (8, 16)]
    assert doses[0] == pytest.approx(doses[1], rel=0.01)


def test_an_exception_of_the_progress_callback_stops_the_single_scatter_dose():
    def fail(done, total):
        raise RuntimeError("enough")

    source = ExtendedSource.line((0, -50, 0), (0, 50, 0), E)
    with pytest.raises(RuntimeError, match="enough"):
        cc.calculate_extended_dose([Shield.slab(CONCRETE, 10, 30)], source, [(60, 0, 0)], order=64,
                                   scatter="single", progress=fail)


@pytest.mark.parametrize("options, error, text", [
    ({"scatter": "double"}, ValueError, "scatter must be None or 'single', got 'double'"),
    ({"scatter": 1}, TypeError, None),
    ({"scatter_order": 8}, ValueError, "scatter_order needs scatter='single'"),
    ({"scatter": "single", "scatter_order": 0}, ValueError, "scatter_order must be from 1 to 64, got 0"),
    ({"scatter": "single", "scatter_order": 65}, ValueError, "scatter_order must be from 1 to 64, got 65"),
    ({"scatter": "single", "scatter_order": 8.0}, TypeError, None),
])
def test_single_scatter_errors(options, error, text):
    with pytest.raises(error) as e:
        one([Shield.slab(IRON, 1, 2)], ExtendedSource.point((0, 0, 0), E), (5, 0, 0), **options)
    if text is not None:
        assert str(e.value) == text


def test_paths_deeper_than_the_gp_tables_take_the_factor_at_40_and_are_counted():
    # 60 cm of iron at 1 MeV is about 28 mfp straight through and beyond 40 mfp at a slant.
    slab = Shield.slab(IRON, 10, 70)
    line = ExtendedSource.line((0, -300, 0), (0, 300, 0), E)
    r = one([slab], line, (80, 0, 0), buildup=BuildupModel.ans643())
    assert 0 < r.paths_beyond_buildup_range < r.paths
    # 140 cm: every path is beyond; the dose is still computed, each path as calculate_dose
    # computes the same stack (the factor at 40 mean free paths).
    deep = one([Shield.slab(IRON, 10, 150)], line, (160, 0, 0), buildup=BuildupModel.ans643())
    assert deep.paths_beyond_buildup_range == deep.paths and 0 < deep.dose < r.dose


# --- radionuclide sources ------------------------------------------------------------------------

def line_near(lines, energy_ev):
    return sum(p for e, p in lines if abs(e - energy_ev) < 0.5e3)


@pytest.mark.parametrize("activities, progeny, energy_ev, photons_per_bq", [
    # Published yields (ENSDF evaluations, via NuDat 3, photons per decay of the first nuclide);
    # ICRP 107 agrees within 1 %.
    ({"Co60": 1.0}, False, 1173.2e3, 0.9985),
    ({"Co60": 1.0}, False, 1332.5e3, 0.9998),
    ({"Cs137": 1.0}, True, 661.66e3, 0.851),
    ({"Ba137m": 1.0}, False, 661.66e3, 0.901),
    ({"Am241": 1.0}, False, 59.54e3, 0.359),
    ({"Ir192": 1.0}, False, 316.51e3, 0.8286),
    ({"Na22": 1.0}, False, 511.0e3, 1.798),
])
def test_decay_photon_lines_give_the_published_yields(activities, progeny, energy_ev, photons_per_bq):
    lines = cc.decay_photon_lines(activities, progeny=progeny)
    assert line_near(lines, energy_ev) == pytest.approx(photons_per_bq, rel=1e-2)


def test_decay_photon_lines_scale_with_activity_sum_over_nuclides_and_feed_a_source():
    cs = cc.decay_photon_lines({"Cs137": 2e9})
    assert line_near(cs, 661.66e3) == 0.0  # the 662 keV photon belongs to Ba137m
    both = cc.decay_photon_lines({"Cs137": 2e9, "Co60": 1e9}, progeny=True)
    # ICRP 107 branching Cs137 -> Ba137m 0.94399; (T_Cs - T_Ba) / T_Cs differs from 1 by 1.6e-7.
    assert line_near(both, 661.66e3) == pytest.approx(2e9 * 0.94399 * line_near(cc.decay_photon_lines({"Ba137m": 1}),
                                                                                 661.66e3))
    assert line_near(both, 1332.5e3) == pytest.approx(1e9 * 0.9998, rel=1e-3)
    assert [e for e, _ in both] == sorted(e for e, _ in both)
    source = ExtendedSource.point((0, 0, 0), both)
    r = one([], source, (100, 0, 0))
    assert r.flux == pytest.approx(sum(p for _, p in both) / (FOUR_PI * 1e4))
    assert cc.decay_photon_lines({"Sr90": 1.0}) == []
    # Y90 adds only the Zr K X-rays (7e-5 per decay) and its 2186 keV gamma (1.4e-8 per decay).
    assert sum(p for _, p in cc.decay_photon_lines({"Sr90": 1.0}, progeny=True)) < 1e-4


@pytest.mark.parametrize("activities, error, text", [
    ({"Co-600": 1.0}, ValueError, 'unknown radionuclide: Co-600 (closest: ["Co60", "Co60m", "Co61", '),
    ({"Cobalt-60": 1.0}, ValueError, "unknown radionuclide: Cobalt-60 (closest: "),
    ({"Co60": 1.0, "Cs137": -1.0}, ValueError, "invalid source strength: -1 (must be > 0)"),
    ({"Co60": 0.0}, ValueError, "invalid source strength: 0 (must be > 0)"),
    ({"Co60": "a lot"}, TypeError, None),
    ([("Co60", 1.0)], TypeError, None),
])
def test_decay_photon_lines_errors(activities, error, text):
    with pytest.raises(error) as e:
        cc.decay_photon_lines(activities)
    if text is not None:
        assert str(e.value).startswith(text)


def test_tank_example_runs(capsys):
    import pathlib
    import runpy
    runpy.run_path(str(pathlib.Path(__file__).parent.parent / "examples" / "tank_behind_wall.py"), run_name="__main__")
    out = capsys.readouterr().out
    assert "behind the slab" in out and "uSv/h" in out
