// Compositions: key resolution, formula parsing, normalisation, the Material value and mixing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "data/nuclide_data.hpp"
#include "engine.hpp"
#include "materials/composition.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

double fraction_of(const NuclideFractions& fractions, std::string_view nuclide) {
    for (const auto& [name, w] : fractions) {
        if (name == nuclide) return w;
    }
    return 0.0;
}

double total(const NuclideFractions& fractions) {
    double sum = 0.0;
    for (const auto& [name, w] : fractions) sum += w;
    return sum;
}

NuclideFractions fractions(const Composition& c, std::string_view type = "mass") {
    auto r = nuclide_mass_fractions(c, type);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : NuclideFractions{};
}

std::string error_text(const Result<NuclideFractions>& r) { return r.ok() ? "(no error)" : r.error().text(); }

// Atoms of an element per cm^3: sum over its nuclides of rho w N_A / A.
double atom_density(const Material& m, std::string_view element) {
    const auto& f = m.resolved();
    EXPECT_TRUE(f.ok());
    double n = 0.0;
    for (const auto& [name, w] : *f) {
        if (element_of_nuclide(name) == element) n += m.density() * w * AVOGADRO / *nuclide_mass(name);
    }
    return n;
}

// ---- Keys, formulas and normalisation -----------------------------------------------------

TEST(Composition, WaterWorkedExample) {
    const auto f = fractions({{"H2O", 1.0}});
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0].first, "H1");
    EXPECT_EQ(f[1].first, "H2");
    EXPECT_EQ(f[2].first, "O16");
    EXPECT_NEAR(fraction_of(f, "H1"), 0.111873, 1e-6);
    EXPECT_NEAR(fraction_of(f, "O16"), 0.885695, 1e-6);
    EXPECT_NEAR(total(f), 1.0, 1e-15);
}

TEST(Composition, KeyResolutionOrder) {
    // Known nuclide first, then element symbol, then formula.
    EXPECT_EQ(fractions({{"Fe56", 1.0}}), (NuclideFractions{{"Fe56", 1.0}}));
    EXPECT_EQ(fractions({{"H2", 1.0}}), (NuclideFractions{{"H2", 1.0}}));  // deuterium, not H2 gas
    EXPECT_EQ(fractions({{"C12", 1.0}}), (NuclideFractions{{"C12", 1.0}}));

    // Natural iron: Fe56 is 0.91754 of the atoms and about 0.919015 of the mass.
    const auto iron = fractions({{"Fe", 1.0}});
    ASSERT_EQ(iron.size(), 4u);
    EXPECT_NEAR(fraction_of(iron, "Fe56"), 0.919015, 1e-6);

    // Formulas of one element read as the element.
    const struct {
        const char* formula;
        const char* element;
    } same[] = {{"HH", "H"}, {"N2", "N"}, {"O2", "O"}, {"C1.5", "C"}};
    for (const auto& c : same) {
        const auto a = fractions({{c.formula, 1.0}});
        const auto b = fractions({{c.element, 1.0}});
        ASSERT_EQ(a.size(), b.size()) << c.formula;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].first, b[k].first);
            EXPECT_NEAR(a[k].second, b[k].second, 1e-15) << c.formula;
        }
    }
}

TEST(Composition, ParseFormulaGroups) {
    auto groups = parse_formula("CaCO3");
    ASSERT_TRUE(groups.ok());
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[0].symbol, "Ca");
    EXPECT_EQ((*groups)[0].count, 1.0);
    EXPECT_EQ((*groups)[2].symbol, "O");
    EXPECT_EQ((*groups)[2].count, 3.0);

    auto fractional = parse_formula("C1.5H.5");
    ASSERT_TRUE(fractional.ok());
    EXPECT_EQ((*fractional)[0].count, 1.5);
    EXPECT_EQ((*fractional)[1].count, 0.5);

    // A symbol repeated in two groups yields its isotopes twice before merging.
    auto expansion = expand_composition_key("HOH");
    ASSERT_TRUE(expansion.ok());
    EXPECT_EQ(expansion->size(), 7u);
}

TEST(Composition, ParserAndKeyErrors) {
    const std::string prefix = "failed to parse chemical formula: ";
    const struct {
        std::string key;
        std::string text;
    } cases[] = {
        {"h2o", prefix + "unexpected character 'h' at position 0 in 'h2o'"},
        {"H2 O", prefix + "unexpected character ' ' at position 2 in 'H2 O'"},
        {"Ca(OH)2", prefix + "unexpected character '(' at position 2 in 'Ca(OH)2'"},
        {"C1.2.3", prefix + "invalid number '1.2.3' in 'C1.2.3'"},
        {"C.", prefix + "invalid number '.' in 'C.'"},
        {"", prefix + "empty formula: ''"},
        {"H\xc3\xa9", prefix + "unexpected character '\xc3\xa9' at position 1 in 'H\xc3\xa9'"},  // é
        {"Xq2", "unknown element: Xq"},
        {"Hea", "unknown element: Hea"},
        {"Pu", "unknown element: Pu"},    // a symbol without natural composition
        {"TcO2", "unknown element: Tc"},  // passes the parse, fails on expansion
        {"Fe-56", prefix + "unexpected character '-' at position 2 in 'Fe-56'"},
    };
    for (const auto& c : cases) {
        const auto r = nuclide_mass_fractions({{c.key, 1.0}}, "mass");
        EXPECT_EQ(error_text(r), c.text) << c.key;
    }
    EXPECT_TRUE(nuclide_mass_fractions({{"Pu239", 1.0}}, "mass").ok());
    // There are no hydrate dots: "4.5" is one count, so this reads as Cu S O4.5 H2 O.
    EXPECT_TRUE(nuclide_mass_fractions({{"CuSO4.5H2O", 1.0}}, "mass").ok());
}

TEST(Composition, KeysWithoutAtomsAreRejected) {
    // A formula whose counts are all zero carries no mass: rejected instead of giving NaN.
    const std::string invalid = "invalid composition: fractions must be > 0";
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"C0", 1.0}}, "mass")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"C0H0", 1.0}}, "atom")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"H2O", 1.0}, {"C0", 1.0}}, "mass")), invalid);
    // A count beyond the double range reads as inf: a valid number, but no finite mass.
    const std::string huge = "H" + std::string(400, '9');
    EXPECT_EQ(error_text(nuclide_mass_fractions({{huge, 1.0}}, "mass")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{huge + "Xq", 1.0}}, "mass")), "unknown element: Xq");
    // A count that only the double range cannot hold exactly still reads (as 0 here).
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"C0." + std::string(400, '0') + "1", 1.0}}, "mass")), invalid);
}

TEST(Composition, HugeFormula) {
    const std::string key(100000, 'H');
    const auto f = fractions({{key, 1.0}});
    const auto h = fractions({{"H", 1.0}});
    ASSERT_EQ(f.size(), h.size());
    EXPECT_NEAR(f[0].second, h[0].second, 1e-9);
    const std::string bad = std::string(99999, 'H') + "!";
    EXPECT_EQ(error_text(nuclide_mass_fractions({{bad, 1.0}}, "mass")),
              "failed to parse chemical formula: unexpected character '!' at position 99999 in '" + bad + "'");
}

TEST(Composition, AtomAndMassFractions) {
    const auto by_atom = fractions({{"H", 2.0}, {"O", 1.0}}, "atom");
    const auto by_formula = fractions({{"H2O", 1.0}}, "mass");
    ASSERT_EQ(by_atom.size(), by_formula.size());
    for (std::size_t k = 0; k < by_atom.size(); ++k) {
        EXPECT_EQ(by_atom[k].first, by_formula[k].first);
        EXPECT_NEAR(by_atom[k].second, by_formula[k].second, 1e-15);
    }
    // Mass fractions are normalised: 3 and 1 read as 0.75 and 0.25.
    const auto raw = fractions({{"Fe", 3.0}, {"Pb", 1.0}});
    const auto normal = fractions({{"Fe", 0.75}, {"Pb", 0.25}});
    for (std::size_t k = 0; k < raw.size(); ++k) EXPECT_NEAR(raw[k].second, normal[k].second, 1e-15);
}

TEST(Composition, MergeAndByteOrder) {
    // H1 reached through two keys is listed once with the summed fraction.
    const auto f = fractions({{"H1", 0.5}, {"H2O", 0.5}});
    const auto water = fractions({{"H2O", 1.0}});
    EXPECT_NEAR(fraction_of(f, "H1"), 0.5 + 0.5 * fraction_of(water, "H1"), 1e-15);
    EXPECT_EQ(f.size(), 5u);

    const auto mix = fractions({{"NaCl", 1.0}, {"Cl", 1.0}, {"C", 1.0}, {"Ca", 1.0}, {"CaCO3", 1.0}});
    for (std::size_t k = 1; k < mix.size(); ++k) EXPECT_LT(mix[k - 1].first, mix[k].first);  // sorted, unique
    EXPECT_EQ(mix.front().first, "C12");  // digits sort before lower-case letters: C12 < C13 < Ca40 < Cl35
    EXPECT_NEAR(total(mix), 1.0, 1e-15);
}

TEST(Composition, InvalidFractions) {
    const std::string invalid = "invalid composition: fractions must be > 0";
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"Fe", 0.0}}, "mass")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"Fe", -1.0}}, "mass")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"Fe", NAN}}, "mass")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"Fe", 1.0}}, "Mass")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"Fe", 1.0}}, "volume")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({}, "atom")), invalid);
    // Fractions are checked before any key is resolved; keys fail in order.
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"Xq", 1.0}, {"Fe", 0.0}}, "mass")), invalid);
    EXPECT_EQ(error_text(nuclide_mass_fractions({{"Fe", 1.0}, {"Xq", 1.0}, {"h2o", 1.0}}, "mass")),
              "unknown element: Xq");
}

// ---- The Material value ---------------------------------------------------------------

TEST(Material, ConstructorChecks) {
    const struct {
        Composition composition;
        double density;
        std::string text;  // empty: valid
    } cases[] = {
        {{{"Fe", 1.0}}, 7.874, ""},
        {{{"Fe", 1.0}}, 0.0, "invalid density: 0 g/cm\u00b3 (must be > 0)"},
        {{{"Fe", 1.0}}, -2.5, "invalid density: -2.5 g/cm\u00b3 (must be > 0)"},
        {{{"Fe", 1.0}}, NAN, "invalid density: NaN g/cm\u00b3 (must be > 0)"},
        {{}, -1.0, "invalid density: -1 g/cm\u00b3 (must be > 0)"},  // density first
        {{}, 1.0, "invalid composition: fractions must be > 0"},
        {{{"Fe", 0.0}}, 7.874, "invalid composition: fractions must be > 0"},
        {{{"Fe", 1.0}, {"C", -0.1}}, 7.874, "invalid composition: fractions must be > 0"},
        {{{"Xq", 1.0}}, 1.0, ""},  // keys are only resolved on use
    };
    for (const auto& c : cases) {
        const Status s = validate_material(c.composition, c.density);
        EXPECT_EQ(s.ok() ? std::string() : s.error().text(), c.text);
    }
}

TEST(Material, ResolvesOnceAndSharesCopies) {
    const Material water({{"H2O", 1.0}}, "mass", 1.0);
    const Material copy = water;
    EXPECT_EQ(copy.identity(), water.identity());
    ASSERT_TRUE(water.resolved().ok());
    EXPECT_EQ(*water.resolved(), *nuclide_mass_fractions({{"H2O", 1.0}}, "mass"));
    EXPECT_EQ(&copy.resolved(), &water.resolved());

    const auto* nuclides = water.engine_nuclides();
    ASSERT_NE(nuclides, nullptr);
    ASSERT_EQ(nuclides->size(), 5u);
    EXPECT_EQ((*nuclides)[0].name, "H1");
    EXPECT_EQ((*nuclides)[0].mass, *nuclide_mass("H1"));

    // A bad key fails on every use with the same error, never at construction.
    const Material bad({{"Fe", 1.0}, {"Xq", 1.0}}, "mass", 1.0);
    EXPECT_EQ(error_text(bad.resolved()), "unknown element: Xq");
    EXPECT_EQ(bad.engine_nuclides(), nullptr);
    const Material odd({{"Fe", 1.0}}, "weight", 1.0);
    EXPECT_EQ(error_text(odd.resolved()), "invalid composition: fractions must be > 0");
}

// Atom densities of everyday shielding materials against hand calculations with the standard
// atomic weights (IUPAC 2013: H 1.00794, B 10.811, C 12.0107, O 15.9994, Si 28.0855, Cr 51.9961,
// Mn 54.938, Fe 55.845, Ni 58.6934, Pb 207.2); the catalogue's isotopic masses differ from these
// by less than 1e-4 relative (Pb: 207.217).
TEST(Material, EverydayAtomDensities) {
    const Material water({{"H2O", 1.0}}, "mass", 1.0);
    const Material lead({{"Pb", 1.0}}, "mass", 11.35);
    const Material polyethylene({{"CH2", 1.0}}, "mass", 0.94);
    // Stainless steel 304 by mass: Fe 0.695, Cr 0.19, Ni 0.095, Mn 0.02; 8.0 g/cm^3.
    const Material ss304 = fixtures::stainless_steel_304();
    // Ordinary concrete, NIST (ICRU) composition by mass (O 0.529107, Si 0.337021, H 0.01, ...), 2.3 g/cm^3.
    const Material concrete = fixtures::ordinary_concrete();
    const Material boron({{"B", 1.0}}, "mass", 2.34);
    const Material iron({{"Fe", 1.0}}, "mass", 7.874);
    // 5 % natural boron by mass in polyethylene: rho = 1 / (0.95 / 0.94 + 0.05 / 2.34).
    const auto borated = mass_mix(polyethylene, 0.95, boron, 0.05);
    // Heavy concrete: 70 % ordinary concrete and 30 % iron by volume: rho = 0.7 x 2.3 + 0.3 x 7.874.
    const auto heavy = volume_mix(concrete, 0.7, iron, 0.3);
    ASSERT_TRUE(borated.ok());
    ASSERT_TRUE(heavy.ok());

    const double na = 6.02214076e23;
    const double rho_bpe = 1.0 / (0.95 / 0.94 + 0.05 / 2.34);
    const struct {
        const char* label;
        const Material* material;
        const char* element;
        double expected;  // atoms per cm^3
    } cases[] = {
        {"water H", &water, "H", 2.0 * na / (2 * 1.00794 + 15.9994)},
        {"water O", &water, "O", 1.0 * na / (2 * 1.00794 + 15.9994)},
        {"lead", &lead, "Pb", 11.35 * na / 207.2},
        {"polyethylene C", &polyethylene, "C", 0.94 * na / (12.0107 + 2 * 1.00794)},
        {"polyethylene H", &polyethylene, "H", 2 * 0.94 * na / (12.0107 + 2 * 1.00794)},
        {"SS304 Fe", &ss304, "Fe", 8.0 * 0.695 * na / 55.845},
        {"SS304 Cr", &ss304, "Cr", 8.0 * 0.19 * na / 51.9961},
        {"SS304 Ni", &ss304, "Ni", 8.0 * 0.095 * na / 58.6934},
        {"concrete O", &concrete, "O", 2.3 * 0.529107 * na / 15.9994},
        {"concrete Si", &concrete, "Si", 2.3 * 0.337021 * na / 28.0855},
        {"concrete H", &concrete, "H", 2.3 * 0.01 * na / 1.00794},
        {"borated PE B", &*borated, "B", rho_bpe * 0.05 * na / 10.811},
        {"borated PE H", &*borated, "H", rho_bpe * 0.95 * 2 * na / (12.0107 + 2 * 1.00794)},
        {"heavy concrete Fe", &*heavy, "Fe", (0.3 * 7.874 + 0.7 * 2.3 * 0.014) * na / 55.845},
        {"heavy concrete O", &*heavy, "O", 0.7 * 2.3 * 0.529107 * na / 15.9994},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(atom_density(*c.material, c.element) / c.expected, 1.0, 1.5e-4) << c.label;
    }
    EXPECT_NEAR(borated->density(), rho_bpe, 1e-15);
    EXPECT_NEAR(heavy->density(), 0.7 * 2.3 + 0.3 * 7.874, 1e-14);
}

// ---- Mixing ----------------------------------------------------------------------------

double composition_share(const Material& m, std::string_view element) {
    double share = 0.0;
    for (const auto& [name, w] : *m.resolved()) {
        if (element_of_nuclide(name) == element) share += w;
    }
    return share;
}

TEST(Mixing, VolumeAndMass) {
    const Material water({{"H2O", 1.0}}, "mass", 1.0);
    const Material iron({{"Fe", 1.0}}, "mass", 7.874);

    const auto by_volume = volume_mix(water, 1.0, iron, 1.0);
    ASSERT_TRUE(by_volume.ok());
    EXPECT_NEAR(by_volume->density(), 4.437, 1e-12);
    EXPECT_NEAR(composition_share(*by_volume, "Fe"), 7.874 / 8.874, 1e-14);
    EXPECT_EQ(by_volume->fraction(), "mass");
    for (std::size_t k = 1; k < by_volume->composition().size(); ++k) {
        EXPECT_LT(by_volume->composition()[k - 1].first, by_volume->composition()[k].first);
    }

    const auto by_mass = mass_mix(water, 1.0, iron, 1.0);
    ASSERT_TRUE(by_mass.ok());
    EXPECT_NEAR(by_mass->density(), 1.0 / (0.5 / 1.0 + 0.5 / 7.874), 1e-14);
    EXPECT_NEAR(composition_share(*by_mass, "Fe"), 0.5, 1e-15);

    const auto doubled = volume_mix(water, 2.0, iron, 2.0);
    ASSERT_TRUE(doubled.ok());
    EXPECT_EQ(doubled->composition(), by_volume->composition());
    EXPECT_EQ(doubled->density(), by_volume->density());
}

TEST(Mixing, Errors) {
    const Material water({{"H2O", 1.0}}, "mass", 1.0);
    const Material bad({{"Xq", 1.0}}, "mass", 1.0);
    const std::string invalid = "invalid composition: fractions must be > 0";
    const struct {
        double a, b;
    } fractions_cases[] = {{-1.0, 2.0}, {1.0, -0.5}, {0.0, 0.0}, {NAN, 1.0}, {1.0, INFINITY}};
    for (const auto& c : fractions_cases) {
        auto v = volume_mix(water, c.a, water, c.b);
        auto m = mass_mix(water, c.a, water, c.b);
        EXPECT_EQ(v.ok() ? "" : v.error().text(), invalid) << c.a << " " << c.b;
        EXPECT_EQ(m.ok() ? "" : m.error().text(), invalid) << c.a << " " << c.b;
    }
    // Fraction checks come before resolving; mat_a is resolved before mat_b.
    auto r = volume_mix(bad, -1.0, water, 1.0);
    EXPECT_EQ(r.error().text(), invalid);
    r = mass_mix(water, 1.0, bad, 1.0);
    EXPECT_EQ(r.error().text(), "unknown element: Xq");
    const Material worse({{"h2o", 1.0}}, "mass", 1.0);
    r = volume_mix(worse, 1.0, bad, 1.0);
    EXPECT_EQ(r.error().text(), "failed to parse chemical formula: unexpected character 'h' at position 0 in 'h2o'");
}

TEST(Mixing, ZeroFractionSideLeavesNothingBehind) {
    const Material water({{"H2O", 1.0}}, "mass", 1.0);
    const Material iron({{"Fe", 1.0}}, "mass", 7.874);
    for (const auto& mixed : {volume_mix(water, 1.0, iron, 0.0), mass_mix(water, 1.0, iron, 0.0)}) {
        ASSERT_TRUE(mixed.ok());
        EXPECT_EQ(mixed->composition().size(), 5u);  // H1 H2 O16 O17 O18, no iron at 0
        EXPECT_EQ(mixed->density(), 1.0);
        ASSERT_TRUE(mixed->resolved().ok());  // still usable
        EXPECT_TRUE(validate_material(mixed->composition(), mixed->density()).ok());
    }
}

}  // namespace
}  // namespace corvane
