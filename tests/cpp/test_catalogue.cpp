// Element symbols, natural compositions, nuclide masses and the element-of-nuclide rule.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/nuclide_data.hpp"

namespace corvane {
namespace {

// Symbols match case-sensitively and whole: a mass number, a wrong case or the empty string fails.
// Tc and Og still count, even though a later test finds no natural composition for them.
TEST(Catalogue, ElementSymbols) {
    const struct {
        std::string_view text;
        bool symbol;
    } cases[] = {{"H", true},   {"Fe", true},  {"Og", true},    {"Tc", true}, {"", false},
                 {"fe", false}, {"FE", false}, {"Fe56", false}, {"Xx", false}};
    for (const auto& c : cases) EXPECT_EQ(is_element_symbol(c.text), c.symbol) << c.text;
}

// A nuclide is a symbol directly followed by its mass number. Separators, lower case and suffixes
// are rejected, and so is Tc98, so a valid symbol plus digits is not enough.
TEST(Catalogue, KnownNuclides) {
    const struct {
        std::string_view text;
        bool known;
    } cases[] = {{"H3", true},    {"Fe56", true}, {"Cm246", true},     {"Pu239", true}, {"Fe-56", false},
                 {"fe56", false}, {"Fe", false},  {"Ag110_m1", false}, {"Tc98", false}};
    for (const auto& c : cases) EXPECT_EQ(is_known_nuclide(c.text), c.known) << c.text;
}

// Atomic masses, AME2020 (Wang et al., Chinese Phys. C 45 (2021) 030003) rounded to 1e-6 u.
TEST(Catalogue, NuclideMasses) {
    const struct {
        std::string_view name;
        double mass;
    } cases[] = {{"H1", 1.007825},     {"H2", 2.014102},     {"H3", 3.016049},     {"He4", 4.002603},
                 {"C12", 12.0},        {"O16", 15.994915},   {"Fe56", 55.934936},  {"Pb208", 207.976652},
                 {"U235", 235.043928}, {"U238", 238.050788}, {"Cm246", 246.067224}};
    // The comparison is exact, so each literal must parse to the very double the catalogue holds;
    // C12 is exactly 12.
    for (const auto& c : cases) {
        auto m = nuclide_mass(c.name);
        ASSERT_TRUE(m.ok()) << c.name;
        EXPECT_EQ(*m, c.mass) << c.name;
    }
}

// The error keeps the queried name, not just the kind.
TEST(Catalogue, UnknownNuclideCarriesTheName) {
    auto m = nuclide_mass("Xx1");
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().kind, CalcError::Kind::UnknownNuclide);
    EXPECT_EQ(m.error().name, "Xx1");
}

// Beryllium has one isotope at abundance 1, and tin's ten isotopes are checked in ascending mass
// number. Iron's second entry is Fe56, with its atom abundance compared exactly.
TEST(Catalogue, NaturalIsotopes) {
    auto be = natural_isotopes("Be");
    ASSERT_TRUE(be.ok());
    ASSERT_EQ(be->size(), 1u);
    EXPECT_EQ((*be)[0].first, "Be9");
    EXPECT_EQ((*be)[0].second, 1.0);

    auto sn = natural_isotopes("Sn");
    ASSERT_TRUE(sn.ok());
    const std::vector<std::string> tin{"Sn112", "Sn114", "Sn115", "Sn116", "Sn117",
                                       "Sn118", "Sn119", "Sn120", "Sn122", "Sn124"};
    ASSERT_EQ(sn->size(), tin.size());
    for (std::size_t k = 0; k < tin.size(); ++k) EXPECT_EQ((*sn)[k].first, tin[k]);

    auto fe = natural_isotopes("Fe");
    ASSERT_TRUE(fe.ok());
    EXPECT_EQ((*fe)[1].first, "Fe56");
    EXPECT_EQ((*fe)[1].second, 0.91754);
}

// The abundances must sum to 1 within 1e-9, and each nuclide must be known and map back to its
// element. The element count confirms that all ten symbols were visited.
TEST(Catalogue, EveryCompositionSumsToOneAndHasMasses) {
    std::size_t elements = 0, nuclides = 0;
    for (const char* sym : {"H", "He", "O", "Fe", "Sn", "Xe", "Pb", "Bi", "Th", "U"}) {
        const auto* iso = natural_isotopes_view(sym);
        ASSERT_NE(iso, nullptr) << sym;
        double sum = 0;
        for (const auto& a : *iso) {
            EXPECT_GT(a.abundance, 0.0);
            EXPECT_TRUE(is_known_nuclide(a.nuclide)) << a.nuclide;
            EXPECT_EQ(element_of_nuclide(a.nuclide), sym);
            sum += a.abundance;
            ++nuclides;
        }
        EXPECT_NEAR(sum, 1.0, 1e-9) << sym;
        ++elements;
    }
    EXPECT_EQ(elements, 10u);
    EXPECT_GT(nuclides, 10u);
}

// The view gives nullptr and the Result form fails with UnknownElement, naming the input as given.
TEST(Catalogue, ElementsWithoutNaturalComposition) {
    for (const char* sym : {"Tc", "Pm", "Pu", "Po", "Og", "fe", ""}) {
        EXPECT_EQ(natural_isotopes_view(sym), nullptr) << sym;
        auto r = natural_isotopes(sym);
        ASSERT_FALSE(r.ok()) << sym;
        EXPECT_EQ(r.error().kind, CalcError::Kind::UnknownElement);
        EXPECT_EQ(r.error().name, sym);
    }
}

// A capital letter, then lower-case letters, then only digits up to 4294967295 yield the letter
// prefix, even for Xx or Abc. Anything else comes back whole, including a larger number, a leading
// digit, a dash or an underscore suffix.
TEST(Catalogue, ElementOfNuclide) {
    const struct {
        std::string_view name, element;
    } cases[] = {
        {"Fe56", "Fe"},
        {"U235", "U"},
        {"H1", "H"},
        {"H", "H"},
        {"Fe", "Fe"},
        {"fe56", "fe56"},
        {"Ag110_m1", "Ag110_m1"},
        {"Fe99999999999", "Fe99999999999"},
        {"Fe4294967295", "Fe"},
        {"Fe4294967296", "Fe4294967296"},
        {"", ""},
        {"56Fe", "56Fe"},
        {"Fe-56", "Fe-56"},
        {"Xx7", "Xx"},
        {"Abc12", "Abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(element_of_nuclide(c.name), c.element) << c.name;
}

// Eight threads call at once, each writing only its own slot, and the joins come before the reads.
// Every thread must then see the same pointer, so all callers share one index.
TEST(Catalogue, ConcurrentFirstUseSeesOneIndex) {
    std::vector<std::thread> threads;
    std::vector<const std::vector<IsotopeAbundance>*> seen(8);
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] { seen[t] = natural_isotopes_view("Pb"); });
    }
    for (auto& th : threads) th.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    // This check is needed because equal pointers alone would also pass if every call returned
    // nullptr. Lead has four natural isotopes.
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0]->size(), 4u);
}

}  // namespace
}  // namespace corvane
