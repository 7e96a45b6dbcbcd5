"""Photons from a point source through a slab to detectors off its normal, against OpenMC.

The reference rows are the committed runs of validation/slab_slant_paths_openmc.py
(validation/slab_slant_paths_openmc.json; results/slab_slant_paths_openmc.md): an isotropic
point source at the origin, a slab between x = 20 and 20 + t (void around it), detector rings
about the x axis on the plane 30 cm behind the slab, 0 to 75 degrees off the normal, each the
mean over its square section of side 0.12 R. The point kernel is averaged over the same section
here. Each row: the Monte Carlo AP dose in Sv per source photon, its relative standard
deviation, the uncollided part and its relative standard deviation.
"""
import math

import pytest

import corvane_core as cc

FRONT, GAP, SECTION = 20.0, 30.0, 0.12
SOURCES = {"Cs-137": [(0.6617e6, 1.0)], "Co-60": [(1.1732e6, 0.5), (1.3325e6, 0.5)]}
# NIST ordinary concrete without its 1 % potassium, as the runs had it.
CONCRETE = cc.Material({"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                        "Al": 0.019953, "Si": 0.304627, "Ca": 0.042951, "Fe": 0.006435}, 2.3)
IRON = cc.Material({"Fe": 1.0}, 7.874)
MATERIALS = {"concrete": CONCRETE, "iron": IRON}

# (material, source, t cm, angle deg): (MC dose, rel. sigma, MC uncollided dose, rel. sigma)
MC_ROWS = {
    ("concrete", "Cs-137", 10.0, 0): (3.1578e-17, 0.017, 1.2245e-17, 0.030),
    ("concrete", "Cs-137", 10.0, 30): (1.8989e-17, 0.007, 6.5280e-18, 0.012),
    ("concrete", "Cs-137", 10.0, 45): (9.2580e-18, 0.005, 2.7574e-18, 0.010),
    ("concrete", "Cs-137", 10.0, 60): (2.2420e-18, 0.007, 4.8157e-19, 0.017),
    ("concrete", "Cs-137", 10.0, 75): (1.2951e-19, 0.014, 7.0821e-21, 0.096),
    ("concrete", "Cs-137", 20.0, 0): (7.0021e-18, 0.012, 1.3838e-18, 0.039),
    ("concrete", "Cs-137", 20.0, 30): (3.5945e-18, 0.007, 6.1585e-19, 0.020),
    ("concrete", "Cs-137", 20.0, 45): (1.2846e-18, 0.011, 1.7146e-19, 0.031),
    ("concrete", "Cs-137", 20.0, 60): (1.9801e-19, 0.008, 9.7318e-21, 0.082),
    ("concrete", "Cs-137", 20.0, 75): (1.1111e-20, 0.016, 3.3786e-24, 1.000),
    ("iron", "Cs-137", 3.5, 0): (2.9887e-17, 0.019, 1.1282e-17, 0.041),
    ("iron", "Cs-137", 3.5, 30): (1.8018e-17, 0.005, 6.2976e-18, 0.014),
    ("iron", "Cs-137", 3.5, 45): (8.3288e-18, 0.004, 2.5402e-18, 0.013),
    ("iron", "Cs-137", 3.5, 60): (1.8620e-18, 0.007, 3.9063e-19, 0.013),
    ("iron", "Cs-137", 3.5, 75): (1.0083e-19, 0.022, 3.3699e-21, 0.119),
    ("iron", "Cs-137", 7.0, 0): (5.9555e-18, 0.022, 1.2959e-18, 0.071),
    ("iron", "Cs-137", 7.0, 30): (2.9667e-18, 0.010, 5.3382e-19, 0.032),
    ("iron", "Cs-137", 7.0, 45): (9.9684e-19, 0.011, 1.3772e-19, 0.042),
    ("iron", "Cs-137", 7.0, 60): (1.4249e-19, 0.027, 6.1101e-21, 0.118),
    ("iron", "Cs-137", 7.0, 75): (8.4619e-21, 0.050, 0.0000e+00, math.inf),
    ("concrete", "Co-60", 10.0, 0): (6.1444e-17, 0.015, 3.1056e-17, 0.023),
    ("concrete", "Co-60", 10.0, 30): (4.0376e-17, 0.005, 1.9296e-17, 0.008),
    ("concrete", "Co-60", 10.0, 45): (2.1080e-17, 0.004, 9.0606e-18, 0.010),
    ("concrete", "Co-60", 10.0, 60): (6.0235e-18, 0.004, 2.1283e-18, 0.012),
    ("concrete", "Co-60", 10.0, 75): (3.4974e-19, 0.010, 5.5849e-20, 0.038),
    ("concrete", "Co-60", 20.0, 0): (1.9310e-17, 0.016, 6.1259e-18, 0.034),
    ("concrete", "Co-60", 20.0, 30): (1.0811e-17, 0.006, 3.1039e-18, 0.011),
    ("concrete", "Co-60", 20.0, 45): (4.4023e-18, 0.006, 1.0370e-18, 0.013),
    ("concrete", "Co-60", 20.0, 60): (7.8299e-19, 0.010, 1.1323e-19, 0.028),
    ("concrete", "Co-60", 20.0, 75): (3.1934e-20, 0.017, 3.6927e-22, 0.251),
    ("iron", "Co-60", 3.5, 0): (6.7721e-17, 0.009, 3.4080e-17, 0.025),
    ("iron", "Co-60", 3.5, 30): (4.3952e-17, 0.005, 2.0683e-17, 0.009),
    ("iron", "Co-60", 3.5, 45): (2.1944e-17, 0.006, 9.1895e-18, 0.014),
    ("iron", "Co-60", 3.5, 60): (5.8535e-18, 0.007, 2.0277e-18, 0.013),
    ("iron", "Co-60", 3.5, 75): (3.1689e-19, 0.011, 4.0982e-20, 0.043),
    ("iron", "Co-60", 7.0, 0): (2.1944e-17, 0.016, 6.9784e-18, 0.031),
    ("iron", "Co-60", 7.0, 30): (1.1534e-17, 0.008, 3.2332e-18, 0.018),
    ("iron", "Co-60", 7.0, 45): (4.4162e-18, 0.008, 1.0378e-18, 0.018),
    ("iron", "Co-60", 7.0, 60): (7.2426e-19, 0.014, 1.0115e-19, 0.042),
    ("iron", "Co-60", 7.0, 75): (3.2475e-20, 0.023, 1.3373e-22, 0.582),
}


def ring_mean(material, source_name, thickness, angle, buildup, **options):
    """The point kernel's dose averaged over a detector ring's section (4 x 4 Gauss-Legendre
    points in x and r, weighted by r), per source photon."""
    x = FRONT + thickness + GAP
    r = x * math.tan(math.radians(angle))
    half = 0.5 * SECTION * math.hypot(x, r)
    r_low, r_high = (r - half, r + half) if r > 0.0 else (0.0, 2.0 * half)
    nodes = [(-0.8611363115940526, 0.3478548451374538), (-0.3399810435848563, 0.6521451548625461),
             (0.3399810435848563, 0.6521451548625461), (0.8611363115940526, 0.3478548451374538)]
    points, weights = [], []
    for tx, wx in nodes:
        for tr, wr in nodes:
            pr = 0.5 * (r_low + r_high) + 0.5 * (r_high - r_low) * tr
            points.append((x + half * tx, pr, 0.0))
            weights.append(wx * wr * pr)
    shield = cc.Shield.slab(MATERIALS[material], FRONT, FRONT + thickness)
    source = cc.ExtendedSource.point((0, 0, 0), SOURCES[source_name])
    doses = cc.calculate_extended_dose([shield], source, points, geometry="AP", buildup=buildup, **options)
    return sum(w * d.dose for w, d in zip(weights, doses)) / sum(weights)


@pytest.mark.parametrize("case", list(MC_ROWS), ids=lambda c: "-".join(map(str, c)))
def test_uncollided_dose_along_slant_paths_against_monte_carlo(case):
    # Attenuation along the straight ray through the slab at any angle: the uncollided tallies
    # agree within 3 sigma (and 2 % for the cross-section libraries, ENDF/B-VIII.1 here against
    # OpenMC's ENDF/B-VIII.0). Rows scored by few uncollided photons (sigma over 15 %) say nothing.
    _, _, uncollided, rel = MC_ROWS[case]
    if rel > 0.15:
        pytest.skip(f"the Monte Carlo's uncollided dose is known to {100 * rel:.0f} % only")
    assert ring_mean(*case, None) / uncollided == pytest.approx(1.0, abs=3 * rel + 0.02)


@pytest.mark.parametrize("case", [c for c in MC_ROWS if c[3] <= 45], ids=lambda c: "-".join(map(str, c)))
def test_standard_buildup_is_conservative_to_45_degrees(case):
    # The GP factor of an infinite medium along the slant path counts photons that a real slab
    # loses out of its faces: 1.12 to 1.42 times the Monte Carlo dose at 0 to 45 degrees, never
    # below it. Held to 0.85 (the safe side) and 1.5, with 3 sigma of the Monte Carlo.
    dose, rel, _, _ = MC_ROWS[case]
    assert 0.85 - 3 * rel < ring_mean(*case, "standard") / dose < 1.5 + 3 * rel


# Rows where the standard build-up falls more than 3 sigma short of 0.85 of the Monte Carlo
# dose: detectors far off a slab's normal. The photons that reach them crossed the slab nearly
# along its normal and scattered near its exit face, a far shorter path than the ray's own
# depth, which the GP factor at that depth (or at any depth of the ray) does not see: at 75
# degrees the Monte Carlo dose is 24 to 3,100 times the uncollided one behind 10-20 cm of
# concrete and 3.5-7 cm of iron at 0.662 MeV, the ring-mean factor 13 to 45.
GRAZING = [c for c in MC_ROWS if c[3] >= 60 and c not in (
    ("concrete", "Cs-137", 10.0, 60), ("concrete", "Cs-137", 20.0, 60), ("iron", "Cs-137", 3.5, 60),
    ("concrete", "Co-60", 10.0, 60), ("concrete", "Co-60", 20.0, 60), ("iron", "Co-60", 3.5, 60),
    ("iron", "Co-60", 7.0, 60), ("concrete", "Co-60", 10.0, 75), ("iron", "Co-60", 3.5, 75))]


@pytest.mark.xfail(strict=True, reason="the point kernel's build-up along the straight ray misses the photons "
                                       "scattered out near a slab's exit face towards grazing detectors")
@pytest.mark.parametrize("case", GRAZING, ids=lambda c: "-".join(map(str, c)))
def test_standard_buildup_at_grazing_angles_falls_short(case):
    dose, rel, _, _ = MC_ROWS[case]
    assert ring_mean(*case, "standard") / dose > 0.85 - 3 * rel


def ring_mean_single_scatter(material, source_name, thickness, angle):
    return ring_mean(material, source_name, thickness, angle, "standard", scatter="single")


# The single-scatter dose with the GP factor on the second leg (scatter="single"): within 0.85 to
# 1.35 of the Monte Carlo (3 sigma beside) at 0 to 60 degrees and at 75 degrees behind the thinner
# slabs (about 2 mean free paths). Behind the thicker ones (about 4) the detectors at 75 degrees
# get 0.44 to 0.75 of the Monte Carlo: photons that scatter twice or more, deep in the slab and
# again near its exit face, reach them by paths the straight second leg from the first collision
# still takes at a slant.
SINGLE_SCATTER_SHORT = [("concrete", "Cs-137", 20.0, 75), ("iron", "Cs-137", 7.0, 75),
                        ("concrete", "Co-60", 20.0, 75), ("iron", "Co-60", 7.0, 75)]


@pytest.mark.parametrize("case", [c for c in MC_ROWS if c not in SINGLE_SCATTER_SHORT],
                         ids=lambda c: "-".join(map(str, c)))
def test_single_scatter_holds_against_monte_carlo(case):
    dose, rel, _, _ = MC_ROWS[case]
    assert 0.85 - 3 * rel < ring_mean_single_scatter(*case) / dose < 1.35 + 3 * rel


@pytest.mark.xfail(strict=True, reason="single scattering with build-up on the second leg misses multiply "
                                       "scattered photons that leave a thick slab at grazing angles")
@pytest.mark.parametrize("case", SINGLE_SCATTER_SHORT, ids=lambda c: "-".join(map(str, c)))
def test_single_scatter_behind_thick_slabs_at_75_degrees_falls_short(case):
    dose, rel, _, _ = MC_ROWS[case]
    assert ring_mean_single_scatter(*case) / dose > 0.85 - 3 * rel


def test_single_scatter_beats_the_standard_build_up_at_grazing_angles():
    # Where the build-up along the ray falls to 1-10 % of the Monte Carlo, the single-scatter
    # dose is still within a factor 2.5 of it.
    for case in [("concrete", "Cs-137", 20.0, 75), ("iron", "Cs-137", 7.0, 75), ("iron", "Co-60", 7.0, 75)]:
        dose = MC_ROWS[case][0]
        assert ring_mean(*case, "standard") / dose < 0.1 < 0.4 < ring_mean_single_scatter(*case) / dose
