// The compiled-in tables and their keyed lookups: sizes and key order, telling values from the
// evaluations, the exact errors, steps in the grids, and the photon-production lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.hpp"
#include "support/interpolation.hpp"

namespace corvane {
namespace {

TEST(Tables, SizesAndByteOrder) {
    ASSERT_EQ(neutron_table_size(), 557u);
    EXPECT_EQ(photon_table_size(), 100u);
    ASSERT_EQ(photon_production_table_size(), 395u);
    EXPECT_EQ(neutron_table_key(0), "Ac225");
    EXPECT_EQ(neutron_table_key(555), "Zr96");
    EXPECT_EQ(neutron_table_key(556), "n1");  // lower case sorts after every upper-case key
    EXPECT_EQ(photon_production_table_key(0), "Ac225");
    EXPECT_EQ(photon_production_table_key(394), "Zr96");
    for (std::size_t i = 0; i < neutron_table_size(); ++i) {
        const std::string_view key = neutron_table_key(i);
        if (i > 0) EXPECT_LT(neutron_table_key(i - 1), key);
        const CrossSectionView* r = find_neutron_record(key);
        ASSERT_NE(r, nullptr) << key;
        EXPECT_EQ(r->key, key);
    }
    // Near misses: prefixes, extensions, an embedded NUL, names longer than any key.
    using namespace std::string_view_literals;
    for (std::string_view miss :
         {"Fe5"sv, "Fe560"sv, "Fe56_m1"sv, "Fe56\0"sv, "A"sv, "Zz"sv, "o"sv, "Ag118_m10"sv, "n"sv, "n10"sv, "~"sv}) {
        EXPECT_EQ(find_neutron_record(miss), nullptr) << miss;
    }
    for (std::size_t i = 0; i < photon_production_table_size(); ++i) {
        const std::string_view key = photon_production_table_key(i);
        if (i > 0) EXPECT_LT(photon_production_table_key(i - 1), key);
        EXPECT_NE(find_neutron_record(key), nullptr) << key;  // every producer also attenuates
        EXPECT_NE(find_photon_production_record(key), nullptr) << key;
    }
}

TEST(Tables, EveryGridIsUsable) {
    for (std::size_t i = 0; i < neutron_table_size(); ++i) {
        const CrossSectionView* r = find_neutron_record(neutron_table_key(i));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->energy.size(), r->values.size());
        EXPECT_EQ(r->energy.front(), 1e-5) << r->key;
        EXPECT_TRUE(std::is_sorted(r->energy.begin(), r->energy.end())) << r->key;
        EXPECT_LT(r->energy[r->energy.size() - 2], r->energy.back()) << r->key;
        EXPECT_TRUE(std::all_of(r->values.begin(), r->values.end(), [](double v) { return v >= 0; })) << r->key;
    }
}

// Removal cross sections sigma_total - F sigma_elastic, with F the forward-hemisphere fraction
// of elastic scattering, worked out by hand from the evaluated MF3 and MF4 values at these
// tabulated energies (ENDF/B-VIII.1 for H1, B10 and the free neutron; ENDF/B-VII.1 for O16 and
// Fe56). The free neutron's elastic scattering is symmetric: F = 1/2.
TEST(Tables, NeutronRemovalTellingValues) {
    const struct {
        const char* key;
        double energy, barns, tolerance;
    } cases[] = {
        {"H1", 0.0253, 10.55062, 1e-6}, {"H1", 1e6, 2.126672, 1e-6}, {"H1", 2e7, 0.246611, 1e-6},
        {"B10", 1e-5, 193393.96, 1e-7}, {"n1", 1e-5, 10.7521, 1e-7}, {"O16", 1e-5, 1.930778, 1e-6},
        {"Fe56", 1e6, 1.687174, 1e-6},
    };
    for (const auto& c : cases) {
        auto v = neutron_cross_section(c.key, c.energy);
        ASSERT_TRUE(v.ok()) << c.key;
        EXPECT_NEAR(*v, c.barns, c.tolerance * c.barns) << c.key << " at " << c.energy;
    }
    // In the resolved-resonance range the evaluated MF3 holds only the background: 0 for Fe56.
    auto fe = neutron_cross_section("Fe56", 1e-5);
    ASSERT_TRUE(fe.ok());
    EXPECT_EQ(*fe, 0.0);
}

TEST(Tables, NeutronLookupErrors) {
    auto below = neutron_cross_section("Fe56", 1e-6);
    ASSERT_FALSE(below.ok());
    EXPECT_EQ(below.error().kind, CalcError::Kind::EnergyOutOfRange);
    EXPECT_EQ(below.error().name, "Fe56");
    EXPECT_EQ(below.error().value, 1e-6);
    EXPECT_EQ(below.error().low, 1e-5);
    EXPECT_EQ(below.error().high, find_neutron_record("Fe56")->energy.back());

    for (const char* missing : {"Fe", "fe56", "Fe-56", "", "Xx1"}) {
        auto r = neutron_cross_section(missing, 1.0);
        ASSERT_FALSE(r.ok()) << missing;
        EXPECT_EQ(r.error().kind, CalcError::Kind::UnknownNuclide);
        EXPECT_EQ(r.error().name, missing);
    }
    auto metastable = neutron_cross_section("Am242_m1", 1.0);
    EXPECT_TRUE(metastable.ok());
}

// Where a grid repeats an energy (a step), the lookup at that energy returns the later point.
TEST(Tables, RepeatedGridEnergiesGiveTheUpperSide) {
    std::size_t steps = 0;
    for (std::size_t i = 0; i < neutron_table_size(); ++i) {
        const CrossSectionView* r = find_neutron_record(neutron_table_key(i));
        for (std::size_t k = 0; k + 2 < r->energy.size(); ++k) {  // the last two points differ
            if (r->energy[k] != r->energy[k + 1]) continue;
            ++steps;
            auto v = neutron_cross_section(r->key, r->energy[k]);
            ASSERT_TRUE(v.ok());
            EXPECT_EQ(*v, r->values[k + 1]) << r->key << " at " << r->energy[k];
        }
    }
    EXPECT_GT(steps, 0u);
}

// Keys without an evaluation of their own carry the removal table of the nearest evaluated
// isotope of the element (the same array, not a copy) and no photon production.
TEST(Tables, StandInKeysShareTheirSourceAndProduceNoPhotons) {
    const struct {
        const char* key;
        const char* source;
    } cases[] = {{"Cr52", "Cr54"}, {"Mn55", "Mn54"},   {"Ni58", "Ni59"},  {"Ni60", "Ni59"},
                 {"W184", "W185"}, {"Pu239", "Pu238"}, {"Th232", "Th231"}};
    for (const auto& c : cases) {
        const CrossSectionView* r = find_neutron_record(c.key);
        const CrossSectionView* s = find_neutron_record(c.source);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(r->values.data(), s->values.data()) << c.key;
        const PhotonProductionView* p = find_photon_production_record(c.key);
        ASSERT_NE(p, nullptr) << c.key;
        EXPECT_TRUE(p->reactions.empty());
        EXPECT_EQ(p->lines, nullptr);
    }
}

// Total photon cross sections per atom at 1 MeV, ENDF/B-VIII.1 photo-atomic MT501 (EPICS2017).
TEST(Tables, PhotonTellingValuesAndErrors) {
    const struct {
        const char* symbol;
        double barns;
    } cases[] = {{"H", 0.211105}, {"Fe", 5.551953}, {"Pb", 24.347081}};
    for (const auto& c : cases) {
        auto v = photon_cross_section(c.symbol, 1e6);
        ASSERT_TRUE(v.ok());
        EXPECT_NEAR(*v, c.barns, 2e-6 * c.barns) << c.symbol;
    }
    EXPECT_TRUE(photon_cross_section("Fm", 1e6).ok());
    auto md = photon_cross_section("Md", 1e6);
    ASSERT_FALSE(md.ok());
    EXPECT_EQ(md.error().kind, CalcError::Kind::UnknownElement);
    EXPECT_EQ(md.error().name, "Md");
    auto high = photon_cross_section("Pb", 2e11);
    ASSERT_FALSE(high.ok());
    EXPECT_EQ(high.error().kind, CalcError::Kind::EnergyOutOfRange);
    EXPECT_EQ(high.error().name, "Pb");
    EXPECT_EQ(high.error().low, 1.0);
    EXPECT_EQ(high.error().high, 1e11);
}

// The photo-electric K and L3 absorption edges stay steps in the table: the same energy twice,
// the cross section jumping up across it. Edge energies: X-ray Data Booklet (LBNL), table 1-1.
TEST(Tables, PhotonAbsorptionEdgesAreSteps) {
    const struct {
        const char* symbol;
        double edge_ev;
        double min_jump;
    } cases[] = {{"Pb", 88004.5, 4.0}, {"Pb", 13035.0, 2.0}, {"W", 69525.0, 4.0}, {"W", 10207.0, 2.0}};
    for (const auto& c : cases) {
        const CrossSectionView* r = find_photon_record(c.symbol);
        ASSERT_NE(r, nullptr);
        bool found = false;
        for (std::size_t k = 0; k + 1 < r->energy.size(); ++k) {
            if (r->energy[k] != r->energy[k + 1] || std::abs(r->energy[k] / c.edge_ev - 1.0) > 5e-3) continue;
            found = true;
            EXPECT_GT(r->values[k + 1], c.min_jump * r->values[k]) << c.symbol << " " << c.edge_ev;
            auto at = photon_cross_section(c.symbol, r->energy[k]);
            ASSERT_TRUE(at.ok());
            EXPECT_EQ(*at, r->values[k + 1]);
            auto below = photon_cross_section(c.symbol, r->energy[k] * (1 - 1e-9));
            ASSERT_TRUE(below.ok());
            EXPECT_NEAR(*below, r->values[k], 1e-6 * r->values[k]);
        }
        EXPECT_TRUE(found) << c.symbol << " edge near " << c.edge_ev << " eV";
    }
}

// ICRP Publication 116, tables A.1 (photons) and A.5 (neutrons), at 1 MeV, pSv cm^2.
TEST(Tables, DoseCoefficients) {
    const struct {
        Particle particle;
        const char* geometry;
        double value;
    } cases[] = {{Particle::Photon, "AP", 4.49},          {Particle::Photon, "ISO", 3.25},
                 {Particle::Photon, "iso", 3.25},         {Particle::Photon, "Ap", 4.49},
                 {Particle::Neutron, "AP", 301.0},        {Particle::Neutron, "ISO", 137.0},
                 {Particle::Neutron, "\xC4\xB1so", 137.0}};  // dotless i upper-cases to I
    for (const auto& c : cases) {
        auto v = dose_coefficient(1e6, c.particle, c.geometry);
        ASSERT_TRUE(v.ok()) << c.geometry;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.geometry;
    }
    const char* const order[] = {"AP", "ISO", "LLAT", "PA", "RLAT", "ROT"};
    for (const char* g : order) {
        const CrossSectionView* p = find_dose_record(Particle::Photon, g);
        const CrossSectionView* n = find_dose_record(Particle::Neutron, g);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(p->energy.size(), 55u);
        EXPECT_EQ(p->energy.front(), 1e4);
        EXPECT_EQ(p->energy.back(), 1e10);
        EXPECT_EQ(n->energy.size(), 68u);
        EXPECT_EQ(n->energy.front(), 1e-3);
        EXPECT_EQ(n->energy[2], 2.5e-2);
        EXPECT_EQ(n->energy.back(), 1e10);
    }
}

TEST(Tables, DoseErrorsCarryTheNameAsPassed) {
    auto low = dose_coefficient(5e3, Particle::Photon, "AP");
    ASSERT_FALSE(low.ok());
    EXPECT_EQ(low.error().kind, CalcError::Kind::EnergyOutOfRange);
    EXPECT_EQ(low.error().name, "photon dose AP");
    EXPECT_EQ(low.error().value, 5e3);
    EXPECT_EQ(low.error().low, 1e4);
    EXPECT_EQ(low.error().high, 1e10);

    auto high = dose_coefficient(2e10, Particle::Neutron, "rot");
    ASSERT_FALSE(high.ok());
    EXPECT_EQ(high.error().name, "neutron dose rot");

    for (const char* g : {"xY", "", "A P", "APX", "\xC3\xA9"}) {
        auto r = dose_coefficient(1e6, Particle::Photon, g);
        ASSERT_FALSE(r.ok()) << g;
        EXPECT_EQ(r.error().kind, CalcError::Kind::UnknownDoseGeometry);
        EXPECT_EQ(r.error().name, g);
    }
}

TEST(Tables, DiscretePhotonLines) {
    EXPECT_TRUE(discrete_photon_lines("H1", 1e6).empty());     // no record
    EXPECT_TRUE(discrete_photon_lines("Cr52", 1e6).empty());   // empty record
    EXPECT_TRUE(discrete_photon_lines("Fe56", 1e-6).empty());  // below the grid counts as 0

    // Below the second level of Fe56 (2085 keV, threshold near 2.12 MeV) inelastic scattering
    // leaves only the first excited state, which decays by one 847 keV photon: one line whose
    // production equals the first-level inelastic cross section (Nuclear Data Sheets 112 (2011)).
    auto fe = discrete_photon_lines("Fe56", 1.5e6);
    ASSERT_EQ(fe.size(), 1u);
    EXPECT_NEAR(fe[0].first, 846.8e3, 0.5e3);
    EXPECT_GT(fe[0].second, 0.3);
    EXPECT_LT(fe[0].second, 1.5);

    // Thermal capture in deuterium: one 6.25 MeV line, cross section about 0.5 mb.
    auto h2 = discrete_photon_lines("H2", 0.0253);
    ASSERT_EQ(h2.size(), 1u);
    EXPECT_NEAR(h2[0].first, 6.25e6, 0.01e6);
    EXPECT_NEAR(h2[0].second, 5.06e-4, 0.1e-4);

    std::vector<std::pair<double, double>> reused{{1.0, 2.0}};
    for (double e : {1.5e6, 5e6, 1.4e7}) {
        discrete_photon_lines_into("Fe56", e, reused);
        EXPECT_EQ(reused, discrete_photon_lines("Fe56", e));
        for (const auto& [line, xs] : reused) EXPECT_GT(xs, 0.0) << line;
    }
}

TEST(Tables, DiscreteLinesView) {
    const PhotonProductionView* fe = find_photon_production_record("Fe56");
    ASSERT_NE(fe, nullptr);
    ASSERT_NE(fe->lines, nullptr);
    const DiscreteLinesView& b = *fe->lines;
    EXPECT_TRUE(std::is_sorted(b.energy.begin(), b.energy.end()));
    ASSERT_EQ(b.windows.size(), b.line_energies.size());
    // The lines' stored runs follow one another, each within the grid, with at most one zero at
    // either end (the neighbour interpolation needs) and the line zero outside.
    std::size_t stored = 0;
    for (std::size_t k = 0; k < b.windows.size(); ++k) {
        const LineWindow& w = b.windows[k];
        EXPECT_EQ(w.offset, stored);
        ASSERT_LE(w.first + w.count, b.energy.size());
        stored += w.count;
        const std::span<const float> run = b.line(k);
        EXPECT_EQ(b.line_grid(k).data(), b.energy.data() + w.first);
        if (run.empty()) continue;  // a line that is zero everywhere
        ASSERT_GE(run.size(), 2u) << k;
        EXPECT_TRUE(run[0] > 0.0 || run[1] > 0.0) << k;
        if (w.first > 0) EXPECT_EQ(run.front(), 0.0) << k;
        if (w.first + w.count < b.energy.size()) EXPECT_EQ(run.back(), 0.0) << k;
        EXPECT_EQ(b.at(k, w.first + 1), run[1]);
        if (w.first > 0) EXPECT_EQ(b.at(k, w.first - 1), 0.0);
        if (w.first + w.count < b.energy.size()) EXPECT_EQ(b.at(k, w.first + w.count), 0.0);
    }
    EXPECT_EQ(stored, b.cross_sections.size());
    EXPECT_EQ(find_photon_production_record("H1"), nullptr);
}

// The photons ENDF/B-VII.1 keeps in MF6 for Fe56 (inelastic continuum MT 91, (n,2n), (n,p),
// (n,alpha), ...): at 14.1 MeV, by hand from the evaluation as NJOY processed it (OpenMC's
// Fe56.h5), MT 91 0.6267 b x 3.514 photons, (n,p) 0.1144 b x 3.001, (n,2n) 0.4152 b x 0.554,
// (n,alpha) 0.0442 b x 2.521, (n,n'p) 0.0502 b x 0.799, (n,n'alpha) 0.0014 b x 0.033: 2.94 b of
// continuum photon production; below every threshold of them (2.5 MeV) only MF12/15's capture
// continuum is left, under 0.01 b.
TEST(Tables, ContinuumPhotonsOfMf6Reactions) {
    double at14 = 0.0, energy14 = 0.0, at2 = 0.0;
    for (const SecondaryPhotonSpectrum& sp : continuum_photon_spectra("Fe56", 14.1e6)) {
        at14 += sp.cross_section;
        double n = 0.0, e = 0.0;
        for (std::size_t k = 1; k < sp.energies.size(); ++k) {
            const double w = (sp.energies[k] - sp.energies[k - 1]) * 0.5 * (sp.values[k] + sp.values[k - 1]);
            n += w;
            e += w * 0.5 * (sp.energies[k] + sp.energies[k - 1]);
        }
        if (n > 0.0) energy14 += sp.cross_section * e / n;
    }
    for (const SecondaryPhotonSpectrum& sp : continuum_photon_spectra("Fe56", 2.5e6)) at2 += sp.cross_section;
    EXPECT_NEAR(at14, 2.94, 0.05);
    EXPECT_LT(at2, 0.01);
    // Photon energy per reaction: the MT 91 continuum leaves Fe56 with up to E - 2T = 10.9 MeV of
    // excitation; the photons' mean lies between 1 and 3 MeV.
    EXPECT_GT(energy14 / at14, 1.0e6);
    EXPECT_LT(energy14 / at14, 3.0e6);
}

// Pb206 and Pb207 of ENDF/B-VII.1 keep all their photons in MF6: the table holds those of
// capture and of the reactions other than inelastic scattering. Pb207 at 1 MeV, by hand
// from the evaluation as NJOY processed it (OpenMC's Pb207.h5, both on tabulated points): MT102
// 0.00147168 b x 3.561712 photons per capture = 0.0052417 b; its (n,alpha) levels add under 1e-9 b.
// Inelastic scattering (MT 51-91) stays out: its photons are the level-scheme photons of the
// thermal-capture table, so nothing is counted twice. Pb204 has no photon data at all.
TEST(Tables, CapturePhotonsOfLeadFromMf6) {
    double at1 = 0.0;
    for (const SecondaryPhotonSpectrum& sp : continuum_photon_spectra("Pb207", 1.0e6)) at1 += sp.cross_section;
    EXPECT_NEAR(at1, 0.00147168 * 3.561712, 1e-6);
    EXPECT_TRUE(discrete_photon_lines("Pb207", 1.0e6).empty());
    double pb206 = 0.0;
    for (const SecondaryPhotonSpectrum& sp : continuum_photon_spectra("Pb206", 1.0e6)) pb206 += sp.cross_section;
    EXPECT_GT(pb206, 0.0);
    EXPECT_LT(pb206, 0.05);  // capture only: the 803 keV level's 0.36 b of photons are not here
    EXPECT_EQ(find_photon_production_record("Pb204"), nullptr);
}

TEST(Tables, ContinuumPhotonSpectra) {
    EXPECT_TRUE(continuum_photon_spectra("H1", 1e6).empty());
    EXPECT_TRUE(continuum_photon_spectra("Cr52", 1e6).empty());
    EXPECT_TRUE(continuum_photon_spectra("Fe56", 1e-6).empty());  // below every reaction grid

    const PhotonProductionView* fe = find_photon_production_record("Fe56");
    ASSERT_NE(fe, nullptr);
    ASSERT_FALSE(fe->reactions.empty());
    const ContinuumReactionView& r = fe->reactions[0];
    ASSERT_GE(r.distributions.size(), 3u);

    // At the incident energy of an inner tabulated spectrum the mix is that spectrum, on the
    // larger of the two neighbouring outgoing grids.
    std::size_t i = 1;  // an inner spectrum where the reaction has a positive cross section
    while (i + 2 < r.distributions.size() &&
           !(interpolate(r.energy, r.cross_section, r.distributions[i].incident_energy).value_or(0.0) > 0)) {
        ++i;
    }
    const auto& at_dist = r.distributions[i];
    const auto& next = r.distributions[i + 1];
    const double e = at_dist.incident_energy;
    const auto spectra = continuum_photon_spectra("Fe56", e);
    ASSERT_FALSE(spectra.empty());
    const SecondaryPhotonSpectrum& s = spectra[0];
    EXPECT_EQ(s.cross_section, *interpolate(r.energy, r.cross_section, e));
    const auto& grid = next.energies.size() > at_dist.energies.size() ? next.energies : at_dist.energies;
    ASSERT_TRUE(std::equal(s.energies.begin(), s.energies.end(), grid.begin(), grid.end()));
    for (std::size_t k = 0; k < s.energies.size(); ++k) {
        EXPECT_EQ(s.values[k], interpolate(at_dist.energies, at_dist.values, s.energies[k]).value_or(0.0));
    }

    // The stored spectra are normalised per eV (histogram bins kept as flat runs with a
    // steep ramp at each edge), so the trapezoid rule integrates them to one.
    for (const auto& reaction : fe->reactions) {
        for (const auto& d : reaction.distributions) {
            double integral = 0;
            for (std::size_t k = 1; k < d.energies.size(); ++k) {
                EXPECT_LT(d.energies[k - 1], d.energies[k]);
                integral += 0.5 * (d.values[k] + d.values[k - 1]) * (d.energies[k] - d.energies[k - 1]);
            }
            EXPECT_NEAR(integral, 1.0, 1e-3) << d.incident_energy;
        }
    }
}

}  // namespace
}  // namespace corvane
