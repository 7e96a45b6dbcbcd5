"""Materials by name: the PNNL compendium (R.J. McConn Jr et al., "Compendium of Material Composition
Data for Radiation Transport Modeling", PNNL-15870 Rev. 2, 2021) as PyPI's materials-compendium 0.1.2
ships it. The expected densities and mass fractions below are the compendium's (its JSON file's
`Density` and `WeightFraction_whole`).
"""
import math

import pytest

import corvane_core as cc
from corvane_core import Layer, Material

COMPENDIUM = {
    "Water, Liquid": (0.997, {"H": 0.11190179485827366, "O": 0.8880982051417263}),
    "Air (dry, near sea level)": (0.001205, {"C": 0.000124, "N": 0.755268, "O": 0.231781, "Ar": 0.012827}),
    "Lead": (11.35, {"Pb": 1.0}),
    "Steel, Stainless 304": (8.03, {"C": 0.0008, "Mn": 0.02, "P": 0.00045, "S": 0.0003, "Si": 0.01, "Cr": 0.19,
                                    "Ni": 0.095, "Fe": 0.68345}),
    "Polyethylene, Non-borated": (0.93, {"H": 0.14372386652455524, "C": 0.8562761334754447}),
    "Polyethylene, Borated": (1.0, {"H": 0.125355, "B": 0.1, "C": 0.774645}),
    # Isotopically specified elements come as nuclides.
    "Uranium, Low Enriched (LEU)": (18.944385522215608, {"U234": 0.000267, "U235": 0.03, "U236": 0.000138,
                                                         "U238": 0.969595}),
    "Water, Heavy": (1.1044, {"H2": 0.20113257908907092, "O": 0.798867420910929}),
}


@pytest.mark.parametrize("name, expected", COMPENDIUM.items())
def test_compendium_density_and_composition(name, expected):
    density, composition = expected
    m = Material.named(name)
    assert m.density == density
    assert m.fraction == "mass"
    assert m.composition == pytest.approx(composition, rel=1e-15)


def test_ordinary_concrete_nist():
    m = Material.named("Concrete, Ordinary (NIST)")
    assert m.density == 2.3
    assert sum(m.composition.values()) == pytest.approx(1.0, abs=1e-12)
    assert m.composition["O"] == pytest.approx(0.574930574930575)
    assert m.composition["Si"] == pytest.approx(0.3046273046273046)
    assert m.composition["H"] == pytest.approx(0.022100022100022102)


@pytest.mark.parametrize("written, name", [
    ("water", "Water, Liquid"),
    ("Water", "Water, Liquid"),
    ("air", "Air (dry, near sea level)"),
    ("lead", "Lead"),
    ("LEAD", "Lead"),
    ("ordinary concrete", "Concrete, Ordinary (NIST)"),
    ("concrete", "Concrete, Ordinary (NIST)"),
    ("concrete ordinary nist", "Concrete, Ordinary (NIST)"),
    ("CONCRETE,ORDINARY(NIST)", "Concrete, Ordinary (NIST)"),
    ("ss304", "Steel, Stainless 304"),
    ("SS-304", "Steel, Stainless 304"),
    ("steel stainless 304", "Steel, Stainless 304"),
    ("ss316l", "Steel, Stainless 316L"),
    ("polyethylene", "Polyethylene, Non-borated"),
    ("borated polyethylene", "Polyethylene, Borated"),
    ("graphite", "Carbon, Graphite (reactor grade)"),
    ("aluminium", "Aluminum"),
    ("heavy water", "Water, Heavy"),
    ("pmma", "Lucite"),
])
def test_names_and_aliases_as_people_write_them(written, name):
    a, b = Material.named(written), Material.named(name)
    assert (a.density, a.composition) == (b.density, b.composition)


def test_the_library_lists_every_material_and_each_resolves():
    names = Material.library()
    assert len(names) == 411 == len(set(names))
    assert names == sorted(names, key=lambda n: n.encode())
    assert {"Concrete, Ordinary (NIST)", "Steel, Stainless 304", "Water, Liquid", "Lead"} <= set(names)
    for name in names:
        m = Material.named(name)
        assert m.density > 0
        fractions = m.nuclide_mass_fractions()  # every element and nuclide is known to the module
        assert math.fsum(fractions.values()) == pytest.approx(1.0, abs=1e-12), name
        # and has photon and neutron data: each material serves in a shield.
        assert 0 < cc.calculate_photon_transmission_fraction([Layer(1.0, m)], 1e6) < 1, name
        assert 0 < cc.calculate_neutron_transmission_fraction([Layer(1.0, m)], 1e6) < 1, name


@pytest.mark.parametrize("name, closest", [
    ("concret", "concrete"),
    ("stainles", "stainless steel"),
    ("Steel, Stainless 305", "Steel, Stainless 304"),
    ("watr", "water"),
    ("unobtainium", None),
])
def test_an_unknown_name_suggests_the_closest(name, closest):
    with pytest.raises(ValueError, match=rf"^unknown material: {name} \(closest: \[") as e:
        Material.named(name)
    if closest is not None:
        assert f'"{closest}"' in str(e.value)


def test_a_named_material_is_an_ordinary_material():
    water = Material.named("water")
    by_hand = Material({"H": 0.11190179485827366, "O": 0.8880982051417263}, 0.997)
    for energy in (100e3, 1e6):
        assert cc.calculate_photon_transmission_fraction([Layer(20.0, water)], energy) == pytest.approx(
            cc.calculate_photon_transmission_fraction([Layer(20.0, by_hand)], energy), rel=1e-14)
    mix = Material.volume_mix(Material.named("ordinary concrete"), 0.9, Material.named("iron"), 0.1)
    assert mix.density == pytest.approx(0.9 * 2.3 + 0.1 * 7.874)
    assert Material.mass_mix(water, 1, Material.named("lead"), 1).density == pytest.approx(
        1.0 / (0.5 / 0.997 + 0.5 / 11.35))


@pytest.mark.parametrize("arg, error", [(1, TypeError), (None, TypeError), ("", ValueError)])
def test_argument_errors(arg, error):
    with pytest.raises(error):
        Material.named(arg)
