"""A volume source's own body: `material=` on ExtendedSource.cylinder, box and sphere.

References: the escape probability of photons born uniformly in a sphere of optical radius a = mu R,
P = 3 / (8 a^3) (2 a^2 - 1 + (1 + 2 a) exp(-2 a)) (K.M. Case, F. de Hoffmann, G. Placzek, "Introduction
to the Theory of Neutron Diffusion", Los Alamos 1953, section 6; J.K. Shultis, R.E. Faw, "Radiation
Shielding", ANS 2000, chapter 8), and the uncollided flux at the centre of a uniform sphere source,
the integral of S_v exp(-mu r) / (4 pi r^2) over the sphere: S_v (1 - exp(-mu R)) / mu.
"""
import math

import pytest

import corvane_core as cc
from corvane_core import BuildupModel, ExtendedSource, Layer, Material, Shield

E = 1.0e6  # eV
CONCRETE = Material.named("ordinary concrete")
WATER = Material.named("water")


def mu(material, energy=E):
    """Linear attenuation coefficient (1/cm) from the transmission through 1 cm."""
    return -math.log(cc.calculate_photon_transmission_fraction([Layer(1.0, material)], energy))


def doses(shields, source, detectors, **kw):
    return [(r.flux, r.uncollided_flux, r.dose) for r in cc.calculate_extended_dose(shields, source, detectors, **kw)]


SHAPES = {
    "sphere": (lambda lines, m: ExtendedSource.sphere((0, 0, 0), 30.0, lines, material=m),
               lambda m: Shield.sphere(m, (0, 0, 0), 30.0)),
    "cylinder": (lambda lines, m: ExtendedSource.cylinder((0, 0, -50), (0, 0, 50), 40.0, lines, material=m),
                 lambda m: Shield.cylinder(m, (0, 0, -50), (0, 0, 50), 40.0)),
    "box": (lambda lines, m: ExtendedSource.box((-30, -20, -40), (30, 20, 40), lines, material=m),
            lambda m: Shield.box(m, (-30, -20, -40), (30, 20, 40))),
}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("buildup", [None, BuildupModel.ans643()])
def test_the_body_attenuates_as_a_matching_shield_listed_first(shape, buildup):
    make_source, make_shield = SHAPES[shape]
    lines = cc.decay_photon_lines({"Co60": 1e9, "Cs137": 2e9}, progeny=True)
    wall = Shield.slab(Material.named("lead"), 100.0, 105.0)
    detectors = [(150.0, 0.0, 0.0), (0.0, 0.0, 120.0), (80.0, 60.0, 10.0)]
    with_body = doses([wall], make_source(lines, WATER), detectors, buildup=buildup, order=12)
    by_hand = doses([make_shield(WATER), wall], make_source(lines, None), detectors, buildup=buildup, order=12)
    assert with_body == by_hand
    bare = doses([wall], make_source(lines, None), detectors, buildup=buildup, order=12)
    assert all(b[1] < 0.8 * a[1] for a, b in zip(bare, with_body))  # 30-40 cm of water absorb


def test_a_matching_shield_given_as_well_changes_nothing():
    make_source, make_shield = SHAPES["cylinder"]
    source = make_source(E, CONCRETE)
    detectors = [(100.0, 0.0, 0.0)]
    assert doses([make_shield(CONCRETE)], source, detectors) == doses([], source, detectors)


def test_far_from_a_self_absorbing_sphere_the_escape_probability_holds():
    radius, distance, strength = 20.0, 2.0e4, 1.0e6
    a = mu(CONCRETE) * radius
    escape = 3.0 / (8.0 * a**3) * (2.0 * a**2 - 1.0 + (1.0 + 2.0 * a) * math.exp(-2.0 * a))
    source = ExtendedSource.sphere((0, 0, 0), radius, E, strength=strength, material=CONCRETE)
    r = cc.calculate_extended_dose([], source, [(distance, 0.0, 0.0)], order=64)[0]
    # (R / d)^2 = 1e-6 of geometry; order 64 integrates the chord's square-root edge at the rim to 3e-6.
    assert r.uncollided_flux == pytest.approx(strength * escape / (4.0 * math.pi * distance**2), rel=2e-5)
    assert 2.5 < a < 3.5  # a body several mean free paths thick


def test_at_the_centre_of_a_sphere_source_the_closed_form_holds():
    radius, s_v = 25.0, 3.0
    m = mu(CONCRETE)
    source = ExtendedSource.sphere((0, 0, 0), radius, E, density=s_v, material=CONCRETE)
    r = cc.calculate_extended_dose([], source, [(0.0, 0.0, 0.0)], order=32)[0]
    assert r.uncollided_flux == pytest.approx(s_v * (1.0 - math.exp(-m * radius)) / m, rel=1e-9)


def test_material_is_kept_and_shown():
    s = ExtendedSource.box((0, 0, 0), (1, 1, 1), E, density=2.0, material=WATER)
    assert s.material.density == WATER.density and s.material.composition == WATER.composition
    assert repr(s) == "ExtendedSource.box(lines=1, strength=2.000e0, material=...)"
    assert ExtendedSource.box((0, 0, 0), (1, 1, 1), E).material is None
    assert ExtendedSource.sphere((0, 0, 0), 1.0, E, material=None).material is None


@pytest.mark.parametrize("make", [
    lambda: ExtendedSource.sphere((0, 0, 0), 1.0, E, material="water"),
    lambda: ExtendedSource.line((0, 0, 0), (1, 0, 0), E, material=WATER),
    lambda: ExtendedSource.disk((0, 0, 0), (0, 0, 1), 1.0, E, material=WATER),
    lambda: ExtendedSource.point((0, 0, 0), E, material=WATER),
])
def test_only_volume_sources_take_a_material(make):
    with pytest.raises(TypeError):
        make()
