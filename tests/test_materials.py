"""Material: construction checks, properties, resolution, mixing and repr."""
import math

import pytest

from corvane_core import Material

AVOGADRO = 6.02214076e23
INVALID_COMPOSITION = "invalid composition: fractions must be > 0"


def test_water_resolves_to_five_nuclides_by_mass():
    water = Material({"H2O": 1.0}, 1.0)
    assert water.fraction == "mass" and water.density == 1.0 and water.composition == {"H2O": 1.0}
    f = water.nuclide_mass_fractions()
    assert set(f) == {"H1", "H2", "O16", "O17", "O18"}
    assert math.fsum(f.values()) == pytest.approx(1.0, abs=1e-15)
    # Hand calculation: 2 x (0.999885 x 1.007825 + 0.000115 x 2.014102) / 18.0153 u
    assert f["H1"] == pytest.approx(0.111873, abs=2e-6)
    assert f["O16"] == pytest.approx(0.885695, abs=2e-6)


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (({}, 1.0), ValueError, INVALID_COMPOSITION),
        (({"Fe": 0.0}, 7.874), ValueError, INVALID_COMPOSITION),
        (({"Fe": -1.0}, 7.874), ValueError, INVALID_COMPOSITION),
        (({"Fe": float("nan")}, 7.874), ValueError, INVALID_COMPOSITION),
        (({"Fe": 1.0}, 0.0), ValueError, "invalid density: 0 g/cm\u00b3 (must be > 0)"),
        (({"Fe": 1.0}, -2.5), ValueError, "invalid density: -2.5 g/cm\u00b3 (must be > 0)"),
        (({"Fe": 1.0}, float("nan")), ValueError, "invalid density: NaN g/cm\u00b3 (must be > 0)"),
        (({}, -1.0), ValueError, "invalid density: -1 g/cm\u00b3 (must be > 0)"),  # density is checked first
        (([("Fe", 1.0)], 1.0), TypeError, "argument 'composition': 'list' object cannot be converted to 'PyDict'"),
        (({"Fe": 1.0}, "dense"), TypeError, "argument 'density': must be real number, not str"),
        (({1: 1.0}, 1.0), TypeError, "'int' object cannot be converted to 'PyString'"),
        (({"Fe": "1"}, 1.0), TypeError, "must be real number, not str"),
    ],
)
def test_constructor_checks(args, exc, message):
    with pytest.raises(exc) as e:
        Material(*args)
    assert str(e.value) == message


def test_fraction_argument():
    with pytest.raises(TypeError, match="^argument 'fraction': "):
        Material({"Fe": 1.0}, 7.874, fraction=1)
    odd = Material({"Fe": 1.0}, 7.874, "volume")  # stored, rejected on use
    assert odd.fraction == "volume"
    with pytest.raises(ValueError, match=f"^{INVALID_COMPOSITION}$"):
        odd.nuclide_mass_fractions()


@pytest.mark.parametrize(
    "key, message",
    [
        ("Xq", "unknown element: Xq"),
        ("Xq2", "unknown element: Xq"),
        ("Pu", "unknown element: Pu"),
        ("TcO2", "unknown element: Tc"),
        ("h2o", "failed to parse chemical formula: unexpected character 'h' at position 0 in 'h2o'"),
        ("H2 O", "failed to parse chemical formula: unexpected character ' ' at position 2 in 'H2 O'"),
        ("C1.2.3", "failed to parse chemical formula: invalid number '1.2.3' in 'C1.2.3'"),
        ("", "failed to parse chemical formula: empty formula: ''"),
        ("H\u00e9", "failed to parse chemical formula: unexpected character '\u00e9' at position 1 in 'H\u00e9'"),
        # A count beyond the double range is a number (infinite), not a syntax error: the scan
        # goes on to the next group, and a key of infinite mass is refused.
        ("C" + "9" * 400 + "Xq", "unknown element: Xq"),
        ("C" + "9" * 400, "invalid composition: fractions must be > 0"),
    ],
)
def test_bad_keys_fail_on_use_not_construction(key, message):
    m = Material({key: 1.0}, 1.0)
    with pytest.raises(ValueError) as e:
        m.nuclide_mass_fractions()
    assert str(e.value) == message


def test_all_zero_formula_counts_are_rejected():
    with pytest.raises(ValueError, match="^failed to parse chemical formula|^invalid composition"):
        Material({"C0": 1.0}, 1.0).nuclide_mass_fractions()


def test_huge_formula_fails_cleanly():
    with pytest.raises(ValueError, match="^failed to parse chemical formula: unexpected character"):
        Material({"H" * 50_000 + "!" + "O" * 50_000: 1.0}, 1.0).nuclide_mass_fractions()
    assert len(Material({"H" * 100_000: 1.0}, 1.0).nuclide_mass_fractions()) == 2


@pytest.mark.parametrize(
    "a, b",
    [
        ({"HH": 1.0}, {"H": 1.0}),
        ({"N2": 1.0}, {"N": 1.0}),
        ({"Fe": 3.0, "H2O": 1.0}, {"Fe": 0.75, "H2O": 0.25}),
    ],
)
def test_equivalent_compositions(a, b):
    fa = Material(a, 1.0).nuclide_mass_fractions()
    fb = Material(b, 1.0).nuclide_mass_fractions()
    assert fa.keys() == fb.keys()
    for k in fa:
        assert fa[k] == pytest.approx(fb[k], rel=1e-12)


def test_atom_fractions_equal_the_formula():
    by_atoms = Material({"H": 2, "O": 1}, 1.0, "atom").nuclide_mass_fractions()
    by_formula = Material({"H2O": 1.0}, 1.0).nuclide_mass_fractions()
    for k in by_formula:
        assert by_atoms[k] == pytest.approx(by_formula[k], rel=1e-12)


def test_nuclide_keys_win_over_formulas_and_merge():
    assert Material({"H2": 1.0}, 1.0).nuclide_mass_fractions() == {"H2": 1.0}
    assert Material({"Fe56": 1.0}, 7.874).nuclide_mass_fractions() == {"Fe56": 1.0}
    f = Material({"H1": 0.5, "H2O": 0.5}, 1.0).nuclide_mass_fractions()
    assert list(f).count("H1") == 1 and f["H1"] > 0.5


def test_iron_mass_share_of_fe56():
    f = Material({"Fe": 1.0}, 7.874).nuclide_mass_fractions()
    assert list(f) == ["Fe54", "Fe56", "Fe57", "Fe58"]
    assert f["Fe56"] == pytest.approx(0.919015, abs=2e-6)


def test_volume_and_mass_mix_of_water_and_iron():
    water, iron = Material({"H2O": 1.0}, 1.0), Material({"Fe": 1.0}, 7.874)
    v = Material.volume_mix(water, 1, iron, 1)
    assert v.density == pytest.approx(4.437) and v.fraction == "mass"
    fe = sum(w for k, w in v.nuclide_mass_fractions().items() if k.startswith("Fe"))
    assert fe == pytest.approx(7.874 / 8.874, rel=1e-12)
    assert Material.volume_mix(water, 2, iron, 2).nuclide_mass_fractions() == pytest.approx(
        v.nuclide_mass_fractions())
    m = Material.mass_mix(water, 1, iron, 1)
    assert m.density == pytest.approx(1 / (0.5 / 1 + 0.5 / 7.874))
    assert sum(w for k, w in m.nuclide_mass_fractions().items() if k.startswith("Fe")) == pytest.approx(0.5)


def test_mix_errors_and_zero_side():
    water, iron = Material({"H2O": 1.0}, 1.0), Material({"Fe": 1.0}, 7.874)
    for call in (lambda: Material.volume_mix(water, -1, iron, 2), lambda: Material.mass_mix(water, 0, iron, 0)):
        with pytest.raises(ValueError, match=f"^{INVALID_COMPOSITION}$"):
            call()
    with pytest.raises(TypeError, match="^argument 'mat_b': 'dict' object cannot be converted to 'Material'$"):
        Material.volume_mix(water, 1, {"Fe": 1}, 1)
    only_water = Material.volume_mix(water, 1, iron, 0)
    assert set(only_water.nuclide_mass_fractions()) == {"H1", "H2", "O16", "O17", "O18"}
    with pytest.raises(ValueError, match="^unknown element: Xq$"):
        Material.mass_mix(water, 1, Material({"Xq": 1.0}, 1.0), 1)


def test_borated_polyethylene_and_heavy_concrete_atom_densities():
    poly = Material({"CH2": 1.0}, 0.94)
    boron = Material({"B": 1.0}, 2.34)
    bpe = Material.mass_mix(poly, 0.95, boron, 0.05)
    f = bpe.nuclide_mass_fractions()
    # B10 atoms/cm3 by hand: rho x 0.05 x (0.199 x 10.012937 / 10.811) / 10.012937 x N_A
    rho = 1 / (0.95 / 0.94 + 0.05 / 2.34)
    b10_mass_share = 0.199 * 10.012937 / (0.199 * 10.012937 + 0.801 * 11.009305)
    n_b10 = bpe.density * f["B10"] * AVOGADRO / 10.012937
    assert bpe.density == pytest.approx(rho)
    assert n_b10 == pytest.approx(rho * 0.05 * b10_mass_share * AVOGADRO / 10.012937, rel=1e-6)
    concrete = Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                         "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
    heavy = Material.volume_mix(concrete, 0.7, Material({"Fe": 1.0}, 7.874), 0.3)
    assert heavy.density == pytest.approx(0.7 * 2.3 + 0.3 * 7.874)
    assert math.fsum(heavy.nuclide_mass_fractions().values()) == pytest.approx(1.0)


def test_repr():
    assert repr(Material({"Fe": 1.0}, 7.874)) == "Material(composition=[(\"Fe\", 1.0)], density=7.874, fraction='mass')"
    assert repr(Material({'a"b': 1e-5, "C": 2e16}, 1.0, "atom")) == (
        "Material(composition=[(\"a\\\"b\", 1e-5), (\"C\", 2e16)], density=1, fraction='atom')")
