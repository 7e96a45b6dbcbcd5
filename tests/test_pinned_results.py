"""The coupled and extended-source doses pinned to the committed validation runs.

Each row is the module's value as the validation run committed it (validation/results/ and the
recorded Monte Carlo files beside the scripts), with the Monte Carlo or published reference and
the module's ratio to it in a comment. The comparison with the references lives in validation/;
here a change of any of these numbers by more than 1e-3 fails, so that a change of the physics
is seen and the validation tables are run again with it, never left stale.
"""
import functools
import math

import pytest

import corvane_core as cc
from corvane_core import BuildupModel, ExtendedSource, Layer, Material, Shield, Source
from conftest import CASE3_MATERIALS

REL = 1e-3

# ---------------------------------------------------------------------------------------------
# calculate_coupled_dose against OpenMC: validation/results/coupled_vs_mc.md (.json), the case 3
# spheres (isotropic point source at the centre, ICRP 116 AP dose per source neutron at the outer
# radius, GP photon build-up ans643). The materials (CASE3_MATERIALS, conftest.py) are those of the
# Monte Carlo runs: nuclides with incident-neutron files only (validation/coupled_vs_mc.py), atom
# fractions and densities as that script rebuilds them. Hydrogen is a free gas there, in OpenMC and
# in the module (hydrogen_binding="free").
MEV2 = 2.0e6
# Case 3's Watt spectrum (a = 0.988 MeV, b = 2.249 /MeV) as 20 equiprobable lines, eV.
WATT = [(e, 0.05) for e in (147319, 334037, 489379, 635708, 779320, 923531, 1.07062e+06, 1.22258e+06,
                            1.38136e+06, 1.54905e+06, 1.72819e+06, 1.92193e+06, 2.13438e+06, 2.37138e+06,
                            2.64155e+06, 2.95859e+06, 3.34656e+06, 3.85447e+06, 4.61255e+06, 6.51368e+06)]

COUPLED = [  # material, source, cm, neutron dose, photon dose (Sv per neutron); module/MC neutron, photon
    ("polyethylene", MEV2, 5, 7.61665e-13, 1.19301e-15),  # module/MC 1.02 ± 0.00137, 1.14 ± 0.0125
    ("polyethylene", MEV2, 10, 7.35803e-14, 2.26755e-15),  # module/MC 0.998 ± 0.00637, 0.991 ± 0.00758
    ("polyethylene", MEV2, 20, 1.69631e-15, 1.05732e-15),  # module/MC 1.02 ± 0.0309, 0.938 ± 0.00645
    ("polyethylene", MEV2, 30, 5.42228e-17, 3.94173e-16),  # module/MC 0.939 ± 0.0883, 0.953 ± 0.00828
    ("polyethylene", MEV2, 50, 7.76893e-20, 8.22815e-17),  # module/MC 0.905 ± 0.0441, 1.04 ± 0.00468
    ("polyethylene", WATT, 5, 6.60770e-13, 1.72920e-15),  # module/MC 1.05 ± 0.00192, 1.05 ± 0.0109
    ("polyethylene", WATT, 10, 7.76876e-14, 2.50660e-15),  # module/MC 1.07 ± 0.00667, 0.956 ± 0.00537
    ("polyethylene", WATT, 20, 3.79832e-15, 1.04822e-15),  # module/MC 1.05 ± 0.0262, 0.929 ± 0.00687
    ("polyethylene", WATT, 30, 3.49228e-16, 3.94446e-16),  # module/MC 0.989 ± 0.0879, 0.964 ± 0.00888
    ("polyethylene", WATT, 50, 6.94880e-18, 8.33468e-17),  # module/MC 1.09 ± 0.0597, 1.04 ± 0.00219
    ("borated PE", MEV2, 5, 7.84280e-13, 1.31497e-15),  # module/MC 1.02 ± 0.00116, 1.08 ± 0.0047
    ("borated PE", MEV2, 10, 7.82215e-14, 9.82809e-16),  # module/MC 1 ± 0.00329, 0.921 ± 0.00254
    ("borated PE", MEV2, 20, 1.91275e-15, 2.78934e-16),  # module/MC 0.955 ± 0.0158, 0.956 ± 0.00224
    ("borated PE", MEV2, 30, 6.51362e-17, 9.40008e-17),  # module/MC 0.901 ± 0.0596, 1.09 ± 0.0042
    ("borated PE", MEV2, 50, 1.08254e-19, 1.43781e-17),  # module/MC 0.912 ± 0.027, 1.33 ± 0.00207
    ("borated PE", WATT, 5, 6.75736e-13, 1.88916e-15),  # module/MC 1.05 ± 0.00111, 1.01 ± 0.00282
    ("borated PE", WATT, 10, 8.09693e-14, 1.07210e-15),  # module/MC 1.07 ± 0.00342, 0.908 ± 0.00188
    ("borated PE", WATT, 20, 4.15420e-15, 2.85344e-16),  # module/MC 1.08 ± 0.00926, 0.981 ± 0.00191
    ("borated PE", WATT, 30, 3.99826e-16, 9.79332e-17),  # module/MC 1.08 ± 0.027, 1.11 ± 0.0034
    ("borated PE", WATT, 50, 8.52188e-18, 1.53444e-17),  # module/MC 1.04 ± 0.0194, 1.31 ± 0.00424
    ("water", MEV2, 5, 8.79261e-13, 4.90041e-16),  # module/MC 1.03 ± 0.000863, 1.23 ± 0.0154
    ("water", MEV2, 10, 1.08049e-13, 1.32934e-15),  # module/MC 1.02 ± 0.00294, 0.984 ± 0.0061
    ("water", MEV2, 20, 4.24430e-15, 8.97806e-16),  # module/MC 0.979 ± 0.0131, 0.903 ± 0.0061
    ("water", MEV2, 30, 2.37089e-16, 3.68272e-16),  # module/MC 0.905 ± 0.0454, 0.895 ± 0.00593
    ("water", MEV2, 50, 1.08043e-18, 7.41514e-17),  # module/MC 1.01 ± 0.0411, 0.961 ± 0.0048
    ("water", WATT, 5, 7.45569e-13, 7.38682e-16),  # module/MC 1.04 ± 0.00131, 1.14 ± 0.0133
    ("water", WATT, 10, 1.04253e-13, 1.53526e-15),  # module/MC 1.05 ± 0.00433, 0.944 ± 0.00617
    ("water", WATT, 20, 7.27559e-15, 8.87763e-16),  # module/MC 1.04 ± 0.0138, 0.905 ± 0.00656
    ("water", WATT, 30, 9.18132e-16, 3.60467e-16),  # module/MC 1.01 ± 0.0324, 0.908 ± 0.00718
    ("water", WATT, 50, 3.04343e-17, 7.42244e-17),  # module/MC 1 ± 0.0226, 0.95 ± 0.00167
    ("concrete", MEV2, 5, 1.15559e-12, 3.21049e-16),  # module/MC 1.03 ± 0.000804, 1.3 ± 0.0197
    ("concrete", MEV2, 10, 1.98689e-13, 4.40975e-16),  # module/MC 1.05 ± 0.00258, 1.09 ± 0.016
    ("concrete", MEV2, 20, 1.45721e-14, 5.47109e-16),  # module/MC 1.05 ± 0.01, 0.9 ± 0.0102
    ("concrete", MEV2, 30, 1.46100e-15, 2.83301e-16),  # module/MC 1.01 ± 0.04, 0.865 ± 0.0103
    ("concrete", MEV2, 50, 2.12734e-17, 4.34149e-17),  # module/MC 1.13 ± 0.0494, 0.941 ± 0.0049
    ("concrete", MEV2, 75, 1.56286e-19, 4.16946e-18),  # module/MC 1.44 ± 0.0153, 1.06 ± 0.00906
    ("concrete", MEV2, 100, 1.45738e-21, 5.08256e-19),  # module/MC 1.58 ± 0.0318, 1.16 ± 0.0258
    ("concrete", WATT, 5, 9.73776e-13, 5.23014e-16),  # module/MC 1.06 ± 0.00132, 1.02 ± 0.0132
    ("concrete", WATT, 10, 1.71569e-13, 6.17550e-16),  # module/MC 1.1 ± 0.00314, 0.964 ± 0.0101
    ("concrete", WATT, 20, 1.61597e-14, 5.90409e-16),  # module/MC 1.09 ± 0.0101, 0.888 ± 0.0077
    ("concrete", WATT, 30, 2.42790e-15, 2.81080e-16),  # module/MC 1.02 ± 0.016, 0.879 ± 0.00966
    ("concrete", WATT, 50, 9.26862e-17, 4.25811e-17),  # module/MC 1.11 ± 0.0969, 0.942 ± 0.0172
    ("concrete", WATT, 75, 2.61508e-18, 4.21115e-18),  # module/MC 0.865 ± 0.0262, 1.04 ± 0.00995
    ("concrete", WATT, 100, 1.06488e-19, 5.16333e-19),  # module/MC 0.827 ± 0.0699, 1.18 ± 0.0117
    ("iron", MEV2, 5, 1.40823e-12, 1.93891e-15),  # module/MC 1.07 ± 0.00045, 0.84 ± 0.00264
    ("iron", MEV2, 10, 3.45067e-13, 4.09046e-16),  # module/MC 1.15 ± 0.000743, 0.882 ± 0.00345
    ("iron", MEV2, 20, 6.80407e-14, 5.65837e-17),  # module/MC 1.21 ± 0.00155, 1.07 ± 0.0108
    ("iron", MEV2, 30, 2.23490e-14, 1.61595e-17),  # module/MC 1.19 ± 0.00218, 1.2 ± 0.0229
    ("iron", MEV2, 50, 4.47514e-15, 4.17858e-18),  # module/MC 1.09 ± 0.00339, 1.13 ± 0.0445
    ("iron", WATT, 5, 1.24073e-12, 2.63196e-15),  # module/MC 1.12 ± 0.00055, 0.878 ± 0.00249
    ("iron", WATT, 10, 3.05006e-13, 5.16484e-16),  # module/MC 1.19 ± 0.000936, 0.915 ± 0.00424
    ("iron", WATT, 20, 6.04491e-14, 5.49238e-17),  # module/MC 1.2 ± 0.00157, 0.998 ± 0.0112
    ("iron", WATT, 30, 2.03728e-14, 1.34644e-17),  # module/MC 1.17 ± 0.00206, 1.23 ± 0.0264
    ("iron", WATT, 50, 4.31647e-15, 3.75839e-18),  # module/MC 1.07 ± 0.00315, 1.37 ± 0.0565
    ("lead", MEV2, 5, 1.54486e-12, 2.89492e-16),  # module/MC 1.09 ± 0.000476, 0.984 ± 0.0096
    ("lead", MEV2, 10, 4.19909e-13, 6.63685e-17),  # module/MC 1.16 ± 0.000735, 1.01 ± 0.0141
    ("lead", MEV2, 20, 9.79745e-14, 1.14085e-17),  # module/MC 1.14 ± 0.00142, 1 ± 0.0236
    ("lead", MEV2, 30, 3.60417e-14, 2.93394e-18),  # module/MC 1.06 ± 0.0018, 0.84 ± 0.0282
    ("lead", MEV2, 50, 8.29098e-15, 3.71136e-19),  # module/MC 0.947 ± 0.00344, 0.694 ± 0.0742
    ("lead", WATT, 5, 1.27843e-12, 7.29689e-16),  # module/MC 1.08 ± 0.000805, 0.962 ± 0.0106
    ("lead", WATT, 10, 3.45473e-13, 1.35029e-16),  # module/MC 1.14 ± 0.00129, 0.992 ± 0.0168
    ("lead", WATT, 20, 8.22657e-14, 1.61070e-17),  # module/MC 1.14 ± 0.00181, 0.959 ± 0.0255
    ("lead", WATT, 30, 3.12415e-14, 3.26032e-18),  # module/MC 1.08 ± 0.00206, 0.798 ± 0.0369
    ("lead", WATT, 50, 7.53669e-15, 3.35678e-19),  # module/MC 0.986 ± 0.00345, 0.644 ± 0.0687
]


def coupled_id(row):
    material, source, cm = row[:3]
    return f"{material}-{'2MeV' if source == MEV2 else 'Watt'}-{cm}cm".replace(" ", "_")


@pytest.mark.parametrize("material, source, cm, neutron, photon", COUPLED, ids=[coupled_id(r) for r in COUPLED])
def test_coupled_dose_as_validated_against_openmc(material, source, cm, neutron, photon):
    r = cc.calculate_coupled_dose([Layer(float(cm), CASE3_MATERIALS[material])], Source("neutron", source), "AP",
                                  BuildupModel.ans643(), hydrogen_binding="free")
    assert (r.neutron_dose, r.photon_dose) == pytest.approx((neutron, photon), rel=REL, abs=0.0)


# ---------------------------------------------------------------------------------------------
# calculate_extended_dose. Each problem: (shields, source, {detector label: point}, keyword arguments).
CM_PER_FT = 30.48
AIR_BENCHMARK = Material({"C": 0.000124, "N": 0.755268, "O": 0.231781, "Ar": 0.012827}, 1.22e-3)
WATER = Material({"H2O": 1.0}, 1.0)
BENCHMARK_CONCRETE = Material({"H": 0.022100, "C": 0.002484, "O": 0.574930, "Na": 0.015208, "Mg": 0.001266,
                               "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}, 2.4)
ESIS_LINES = [(0.4e6, 4.0e6), (0.8e6, 7.0e6), (1.3e6, 2.8e6), (1.7e6, 8.2e6), (2.2e6, 4.0e4), (2.5e6, 3.0e4),
              (3.5e6, 1.2e1)]
EXPOSURE_AIR = {"geometry": "exposure", "buildup": BuildupModel.ans643(medium="air"), "medium": AIR_BENCHMARK}


def ansi_i1():
    """ANSI/ANS-6.6.1 I.1: 6.2 MeV point source in air, points 57 ft below it."""
    points = {f"{ft} ft": (ft * CM_PER_FT, 0.0, -57 * CM_PER_FT) for ft in (200, 1000, 3000, 5000)}
    return [], ExtendedSource.point((0, 0, 0), 6.2e6), points, EXPOSURE_AIR


def ansi_ii1():
    """ANSI/ANS-6.6.1 II.1: 0.8 MeV in a water tank 35 ft high, 12 ft across."""
    radius, height = 6 * CM_PER_FT, 35 * CM_PER_FT
    tank = Shield.cylinder(WATER, (0, 0, 0), (0, 0, height), radius)
    source = ExtendedSource.cylinder((0, 0, 0), (0, 0, height), radius, [(0.8e6, 37.5)], density=1.0)
    points = {f"{ft} ft": (ft * CM_PER_FT, 0.0, 3 * CM_PER_FT) for ft in (20, 50, 200, 500)}
    return [tank], source, points, {**EXPOSURE_AIR, "tolerance": 0.01}


def esis1(point):
    """ESIS problem 1: water tank behind its steel wall (D2), and a concrete wall (D3)."""
    radius, height = 154.0, 108.3
    tank = Shield.cylinder(WATER, (0, 0, 0), (0, 0, height), radius)
    wall = Shield.cylinder(Material({"Fe": 1.0}, 7.8), (0, 0, -500), (0, 0, height + 500), radius + 2.54,
                           inner_radius=radius)
    source = ExtendedSource.cylinder((0, 0, 0), (0, 0, height), radius, ESIS_LINES, density=1.0)
    if point == "D2":
        return [tank, wall], source, {"D2": (220.0, 0.0, 50.15)}, \
            {**EXPOSURE_AIR, "buildup": BuildupModel.ans643(medium="iron"), "tolerance": 0.01}
    concrete = Shield.slab(BENCHMARK_CONCRETE, 220.0, 311.0)
    return [tank, wall, concrete], source, {"D3": (311.0, 0.0, height / 2)}, \
        {**EXPOSURE_AIR, "buildup": BuildupModel.ans643(medium="concrete"), "tolerance": 0.01}


def esis2(point):
    """ESIS problem 2: water box behind a steel slab (D5), and a concrete slab (D6)."""
    half, height = 136.5, 479.9
    tank = Shield.box(WATER, (-half, -half, 0), (half, half, height))
    wall = Shield.slab(Material({"Fe": 1.0}, 7.8), half, half + 2.54)
    source = ExtendedSource.box((-half, -half, 0), (half, half, height), ESIS_LINES, density=1.0)
    if point == "D5":
        return [tank, wall], source, {"D5": (228.6, 0.0, height / 2)}, \
            {**EXPOSURE_AIR, "buildup": BuildupModel.ans643(medium="iron"), "tolerance": 0.01}
    concrete = Shield.slab(BENCHMARK_CONCRETE, 228.6, 320.0)
    return [tank, wall, concrete], source, {"D6": (320.0, 0.0, height / 2)}, \
        {**EXPOSURE_AIR, "buildup": BuildupModel.ans643(medium="concrete"), "tolerance": 0.01}


def line_behind_iron(thickness, buildup):
    """validation/line_source_behind_slab_openmc.py: 1.25 MeV line source, 200 cm long, behind iron."""
    source = ExtendedSource.line((0, -100, 0), (0, 100, 0), 1.25e6)
    return [Shield.slab(Material({"Fe": 1.0}, 7.874), 20.0, 20.0 + thickness)], source, \
        {"detector": (60.0, 0.0, 0.0)}, {"geometry": "AP", "buildup": buildup, "order": 32}


def water_cylinder_openmc(radius, buildup):
    """validation/water_cylinder_source_openmc.py: 0.662 MeV uniform in a water cylinder 60 cm high."""
    tank = Shield.cylinder(WATER, (0, 0, 0), (0, 0, 60.0), radius)
    source = ExtendedSource.cylinder((0, 0, 0), (0, 0, 60.0), radius, 0.662e6)
    return [tank], source, {"detector": (radius + 40.0, 0.0, 30.0)}, {"geometry": "AP", "buildup": buildup}


def air_point_openmc(buildup):
    """validation/air_point_source_openmc.py: 6.2 MeV point source in infinite air, AP dose."""
    air = Material({"C": 0.000124, "N": 0.755268, "O": 0.231781, "Ar": 0.012827}, 1.205e-3)
    points = {f"{ft} ft": (ft * CM_PER_FT, 0.0, 0.0) for ft in (200, 1000, 5000)}
    return [], ExtendedSource.point((0, 0, 0), 6.2e6), points, {"geometry": "AP", "buildup": buildup, "medium": air}


def tank_behind_wall():
    """examples/tank_behind_wall.py (validation/extended_source_order_convergence.py), order 16."""
    steel = Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.09, "Mn": 0.02}, 7.9)
    concrete = Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                         "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
    air = Material({"N": 0.755, "O": 0.232, "Ar": 0.013}, 0.001205)
    volume = math.pi * 100.0**2 * 200.0
    lines = cc.decay_photon_lines({"Co60": 50.0 * volume, "Cs137": 200.0 * volume}, progeny=True)
    shields = [Shield.cylinder(WATER, (0, 0, 0), (0, 0, 200), 100), Shield.slab(steel, 120, 122),
               Shield.slab(concrete, 200, 250)]
    points = {"behind the wall": (150, 0, 100), "behind the slab": (300, 0, 100), "above the rim": (0, 0, 300)}
    return shields, ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, lines), points, \
        {"buildup": BuildupModel.ans643(rule="broder"), "medium": air, "order": 16}


def water_drum():
    """examples/water_cylinder_source.py (validation/extended_source_order_convergence.py), order 16."""
    lines = cc.decay_photon_lines({"Co60": 1000.0 * math.pi * 50.0**2 * 100.0})
    points = {f"{g} cm": (50 + g, 0, 50) for g in (6, 20, 50, 100, 200)}
    return [Shield.cylinder(WATER, (0, 0, 0), (0, 0, 100), 50)], \
        ExtendedSource.cylinder((0, 0, 0), (0, 0, 100), 50, lines), points, \
        {"buildup": BuildupModel.ans643(medium="water"), "order": 16}


NONE, ANS643 = None, BuildupModel.ans643()
PROBLEMS = {
    "ANSI I.1": ansi_i1, "ANSI II.1": ansi_ii1,
    "ESIS 1 D2": lambda: esis1("D2"), "ESIS 1 D3": lambda: esis1("D3"),
    "ESIS 2 D5": lambda: esis2("D5"), "ESIS 2 D6": lambda: esis2("D6"),
    "line 5 cm iron": lambda: line_behind_iron(5.0, NONE), "line 5 cm iron GP": lambda: line_behind_iron(5.0, ANS643),
    "line 10 cm iron": lambda: line_behind_iron(10.0, NONE),
    "line 10 cm iron GP": lambda: line_behind_iron(10.0, ANS643),
    "water R 10": lambda: water_cylinder_openmc(10.0, NONE),
    "water R 10 GP": lambda: water_cylinder_openmc(10.0, ANS643),
    "water R 30": lambda: water_cylinder_openmc(30.0, NONE),
    "water R 30 GP": lambda: water_cylinder_openmc(30.0, ANS643),
    "air": lambda: air_point_openmc(NONE), "air GP": lambda: air_point_openmc(BuildupModel.ans643(medium="air")),
    "tank": tank_behind_wall, "drum": water_drum,
}

EXTENDED = [  # problem, detector, module's value (mR/h for the benchmarks, else Sv per photon or Sv/s)
    # validation/results/ansi_esis_benchmarks.md: module / reference, reference MCNP5 or ESIS.
    ("ANSI I.1", "200 ft", 1.1983e-11),  # / MCNP5 0.993, / MicroShield 1.007
    ("ANSI I.1", "1000 ft", 3.2962e-13),  # / MCNP5 0.970, / MicroShield 0.993
    ("ANSI I.1", "3000 ft", 9.1518e-15),  # / MCNP5 0.972, / MicroShield 1.010
    ("ANSI I.1", "5000 ft", 7.0063e-16),  # / MCNP5 0.970, / MicroShield 1.008
    ("ANSI II.1", "20 ft", 9.1823e-02),  # / MCNP5 1.162, / MicroShield 1.000
    ("ANSI II.1", "50 ft", 2.0568e-02),  # / MCNP5 1.130, / MicroShield 1.006
    ("ANSI II.1", "200 ft", 1.1905e-03),  # / MCNP5 1.007, / MicroShield 1.014
    ("ANSI II.1", "500 ft", 1.2637e-04),  # / MCNP5 0.934, / MicroShield 1.007
    ("ESIS 1 D2", "D2", 6.2989e+04),  # / ESIS range (geom. mean) 1.045, / MicroShield 1.001
    ("ESIS 1 D3", "D3", 1.6107e+00),  # / ESIS range (geom. mean) 1.467, / MicroShield 0.852
    ("ESIS 2 D5", "D5", 1.3325e+05),  # / ESIS result 0.894, / MicroShield 1.002
    ("ESIS 2 D6", "D6", 2.5456e+00),  # / ESIS result 0.808, / MicroShield 0.846
    # validation/line_source_behind_slab_openmc.py: OpenMC 1.629e-17 ± 2.4 % (5 cm), 2.731e-18 ± 4.3 % (10 cm).
    ("line 5 cm iron", "detector", 5.9799e-18),  # uncollided / MC 0.367
    ("line 5 cm iron GP", "detector", 1.9010e-17),  # / MC 1.167
    ("line 10 cm iron", "detector", 5.7194e-19),  # uncollided / MC 0.209
    ("line 10 cm iron GP", "detector", 3.3268e-18),  # / MC 1.218
    # validation/water_cylinder_source_openmc.py: OpenMC 7.599e-17 ± 1.7 % (R 10), 2.783e-17 ± 1.7 % (R 30).
    ("water R 10", "detector", 4.9519e-17),  # uncollided / MC 0.652
    ("water R 10 GP", "detector", 8.2499e-17),  # / MC 1.086
    ("water R 30", "detector", 1.4601e-17),  # uncollided / MC 0.525
    ("water R 30 GP", "detector", 3.2523e-17),  # / MC 1.169
    # validation/results/air_point_source_openmc.md: OpenMC uncollided and total AP dose.
    ("air", "200 ft", 2.7146e-20),  # / MC uncollided 2.7145e-20: 1.0000 ± 0.0004
    ("air", "1000 ft", 5.2419e-22),  # / MC uncollided 5.2396e-22: 1.0004 ± 0.0010
    ("air", "5000 ft", 5.4979e-25),  # / MC uncollided 5.4905e-25: 1.0013 ± 0.0060
    ("air GP", "200 ft", 2.9730e-20),  # / MC 3.0179e-20: 0.9851 ± 0.0003
    ("air GP", "1000 ft", 7.6144e-22),  # / MC 8.0804e-22: 0.9423 ± 0.0005
    ("air GP", "5000 ft", 1.6803e-24),  # / MC 1.8125e-24: 0.9271 ± 0.0037
    # validation/results/extended_source_order_convergence.md: order 16 = order 128 x ratio.
    ("tank", "behind the wall", 2.9030e-09 * 1.0052),
    ("tank", "behind the slab", 2.6294e-12 * 0.9983),
    ("tank", "above the rim", 4.1882e-09 * 1.0000),
    ("drum", "6 cm", 1.0863e-07 * 0.9957),
    ("drum", "20 cm", 6.6945e-08 * 1.0018),
    ("drum", "50 cm", 3.1524e-08 * 0.9994),
    ("drum", "100 cm", 1.3371e-08 * 1.0006),
    ("drum", "200 cm", 4.6027e-09 * 1.0004),
]


@functools.cache
def extended_doses(problem):
    shields, source, points, kwargs = PROBLEMS[problem]()
    doses = cc.calculate_extended_dose(shields, source, list(points.values()), **kwargs)
    return dict(zip(points, doses))


@pytest.mark.parametrize("problem, detector, expected", EXTENDED,
                         ids=[f"{p}-{d}".replace(" ", "_") for p, d, _ in EXTENDED])
def test_extended_dose_as_validated(problem, detector, expected):
    d = extended_doses(problem)[detector]
    value = d.dose_rate("mR/h") if problem.startswith(("ANSI", "ESIS")) else d.dose
    assert value == pytest.approx(expected, rel=REL, abs=0.0)
