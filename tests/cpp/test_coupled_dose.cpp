// Removal-diffusion coupled dose: the thermal-capture table against published capture gamma
// data and mass balances, and the neutron field against hand calculations and conservation.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "data/data.hpp"
#include "data/nuclide_data.hpp"
#include "engine.hpp"
#include "materials/composition.hpp"
#include "neutron/removal_diffusion.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

using fixtures::error_text;

constexpr std::size_t G = kDiffusionGroups;

const NuclideThermalRecord& record(std::string_view nuclide) {
    const NuclideThermalRecord* r = find_thermal_record(nuclide);
    EXPECT_NE(r, nullptr) << nuclide;
    static const NuclideThermalRecord empty{};
    return r ? *r : empty;
}

// Photons per capture of the line nearest `energy_ev` (within 1.5 keV), or -1.
double line_yield(std::string_view nuclide, double energy_ev) {
    for (const CapturePhoton& p : capture_photons(record(nuclide)))
        if (p.line && !p.per_alpha && std::abs(p.energy_ev - energy_ev) < 1.5e3) return p.per_reaction;
    return -1.0;
}

// Strong thermal capture lines, photons per capture. Energies and intensities: IAEA EGAF
// (Firestone et al., "Database of Prompt Gamma Rays from Slow Neutron Capture for Elemental
// Analysis", IAEA STI/PUB/1263, 2007) partial cross sections over the elemental capture cross
// section, which for Fe, Si and Cl is carried by the listed isotope to within 10 %. Reedy &
// Frankle (At. Data Nucl. Data Tables 80 (2002) 1) list the same lines. Tolerance 25 %: the
// evaluations' intensities and the capture shares of the other isotopes.
struct LineCase {
    const char* nuclide;
    double energy_ev;
    double per_capture;
};
const LineCase kPublishedLines[] = {
    {"H1", 2223.25e3, 1.00},  {"Fe56", 7631.1e3, 0.255}, {"Fe56", 7645.5e3, 0.214}, {"Fe56", 352.3e3, 0.107},
    {"Si28", 3539.0e3, 0.70}, {"Si28", 4933.9e3, 0.655}, {"Cl35", 1164.9e3, 0.23},  {"Cl35", 6110.8e3, 0.20},
};

TEST(ThermalCaptureTable, StrongLinesMatchPublishedCaptureGammaData) {
    for (const LineCase& c : kPublishedLines) {
        const double y = line_yield(c.nuclide, c.energy_ev);
        EXPECT_NEAR(y, c.per_capture, 0.25 * c.per_capture) << c.nuclide << " " << c.energy_ev;
    }
}

// The photon energy emitted per capture equals the neutron separation energy of the compound
// nucleus (AME2020, M. Wang et al., Chinese Phys. C 45 (2021) 030003), less the small recoil.
TEST(ThermalCaptureTable, PhotonEnergyPerCaptureIsTheSeparationEnergy) {
    const std::pair<const char*, double> separation_kev[] = {
        {"H1", 2224.57},   {"C12", 4946.31},  {"O16", 4143.08},  {"Na23", 6959.44}, {"Al27", 7725.02},
        {"Si28", 8473.61}, {"Cl35", 8579.80}, {"Fe54", 9298.13}, {"Fe56", 7646.10}, {"Cu63", 7916.0}};
    for (const auto& [nuclide, sn] : separation_kev) {
        double emitted = 0.0;
        for (const CapturePhoton& p : capture_photons(record(nuclide)))
            if (!p.per_alpha) emitted += p.energy_ev * p.per_reaction;
        EXPECT_NEAR(emitted / 1e3, sn, 0.01 * sn) << nuclide;
    }
}

TEST(ThermalCaptureTable, ThermalValuesAndAddedLines) {
    // Telling values of the ENDF/B-VIII.1 thermal tables (resonances reconstructed).
    EXPECT_DOUBLE_EQ(record("H1").capture_b, 0.332584);
    EXPECT_DOUBLE_EQ(record("B10").alpha_b, 3844.13);
    EXPECT_DOUBLE_EQ(record("Fe56").capture_b, 2.57681);
    EXPECT_DOUBLE_EQ(record("Mn55").capture_b, 13.275);
    EXPECT_DOUBLE_EQ(record("Ni58").capture_b, 4.22535);
    // B10(n,alpha) leaves Li7 in its 477.6 keV state in 94 % of thermal reactions.
    bool found = false;
    for (const CapturePhoton& p : capture_photons(record("B10")))
        if (p.per_alpha) {
            found = true;
            EXPECT_DOUBLE_EQ(p.energy_ev, 477.6e3);
            EXPECT_DOUBLE_EQ(p.per_reaction, 0.94);
        }
    EXPECT_TRUE(found);
    // Stand-in keys (no evaluation of their own) absorb but emit nothing.
    for (const char* silent : {"Mn55", "Cr52", "Ni58"}) {
        EXPECT_FALSE(record(silent).has_photons) << silent;
        EXPECT_EQ(record(silent).photon_count, 0u) << silent;
    }
    EXPECT_EQ(find_thermal_record("n1"), nullptr);
    EXPECT_EQ(find_thermal_record("Xx1"), nullptr);
    EXPECT_EQ(thermal_record_count(), 556u);
}

// Evaluations without capture photons (Pb204/206/207 and Ca of ENDF/B-VII.1 keep them in MF6)
// emit one photon of the separation energy per capture. Pb207(n,gamma): the 7367.8 keV
// ground-state transition of Pb208 carries 0.93 photons per thermal capture (IAEA EGAF,
// Firestone et al. 2007; Mughabghab, "Atlas of Neutron Resonances", 2018), tolerance 10 %.
// The others: S_n of AME2020 (Pb206 + n: 6737.8 keV, Ca40 + n: 8362.8 keV) within 1 keV.
TEST(ThermalCaptureTable, CaptureWithoutEvaluatedPhotonsEmitsTheSeparationEnergy) {
    EXPECT_NEAR(line_yield("Pb207", 7367.8e3), 0.93, 0.093);
    for (const auto& [nuclide, sn_kev] : {std::pair{"Pb206", 6737.8}, std::pair{"Ca40", 8362.8}}) {
        const NuclideThermalRecord& r = record(nuclide);
        EXPECT_TRUE(r.has_photons) << nuclide;
        ASSERT_EQ(r.photon_count, 1u) << nuclide;
        EXPECT_NEAR(capture_photons(r)[0].energy_ev / 1e3, sn_kev, 1.0) << nuclide;
    }
}

// Inelastic photons of evaluations that keep none for their level excitations (lead's
// ENDF/B-VII.1 files hold them in MF6): the level scheme of MF3 gives them. Level energies
// (ENSDF, NNDC): Pb208 2614.5 keV (3-), Pb206 803.1 keV (2+), Pb207 569.7 and 897.8 keV; each
// within 0.5 keV. A level is excited only above its threshold E_x (A + 1) / A (2627 keV for
// Pb208's first level): no group wholly below makes its photon. Evaluations with inelastic
// photon data (Fe56) take them from the photon-production table alone.
TEST(ThermalCaptureTable, LevelSchemePhotonsOfLead) {
    const std::span<const double> bounds = diffusion_group_bounds();
    const auto line_groups = [](std::string_view nuclide, double energy_ev) {
        std::vector<std::size_t> groups;
        for (const LevelPhoton& p : level_photons(record(nuclide)))
            if (std::abs(p.energy_ev - energy_ev) < 0.5e3 && p.sigma_b > 0.0) groups.push_back(p.group);
        return groups;
    };
    const std::tuple<const char*, double, double> levels[] = {
        {"Pb208", 2614.5e3, 208.0}, {"Pb206", 803.1e3, 206.0}, {"Pb207", 569.7e3, 207.0}, {"Pb207", 897.8e3, 207.0}};
    for (const auto& [nuclide, level, a] : levels) {
        const std::vector<std::size_t> groups = line_groups(nuclide, level);
        EXPECT_FALSE(groups.empty()) << nuclide << " " << level;
        for (const std::size_t g : groups) EXPECT_GT(bounds[g], level * (a + 1.0) / a) << nuclide << " group " << g;
        for (const LevelPhoton& p : level_photons(record(nuclide))) EXPECT_GE(bounds[p.group + 1], 1e5) << nuclide;
    }
    EXPECT_TRUE(level_photons(record("Fe56")).empty());
}

// Where the evaluation gives a level's de-excitation lines (MF6 of ENDF/B-VII.1 Pb206, as NJOY
// processed it), they replace the cascade through the first 2+ state. Pb206's 1703.5 keV level
// (MT56) decays only by its ground-state line, and its 1466.8 keV level (MT54) by it 12.4 % of the
// time (1.779 photons per reaction: 0.124 x 1466.8 keV, 0.438 x 803.1 and 0.438 x 663.7 keV):
// photons that the rule would have split into 803.1 keV and the rest (ENSDF: the 1466.8 keV
// state's ground-state branch). Both lie only in the groups above the levels' thresholds.
TEST(ThermalCaptureTable, EvaluatedLinesOfPb206Levels) {
    const std::span<const double> bounds = diffusion_group_bounds();
    for (const double line : {1703.5e3, 1466.8e3}) {
        bool found = false;
        for (const LevelPhoton& p : level_photons(record("Pb206"))) {
            if (std::abs(p.energy_ev - line) > 0.5e3 || !(p.sigma_b > 0.0)) continue;
            found = true;
            EXPECT_GT(bounds[p.group], line * 207.0 / 206.0) << line;
        }
        EXPECT_TRUE(found) << line;
    }
    // The rule's 900.4 keV (1703.5 - 803.1) photon of MT56 is gone: no line within 1 keV of it.
    for (const LevelPhoton& p : level_photons(record("Pb206"))) EXPECT_GT(std::abs(p.energy_ev - 900.4e3), 1e3);
}

TEST(ThermalCaptureTable, GroupConstantsAreConsistent) {
    const std::span<const double> bounds = diffusion_group_bounds();
    ASSERT_EQ(bounds.size(), G + 1);
    for (const char* nuclide : {"H1", "C12", "O16", "Si28", "Fe56", "Pb208", "B10"}) {
        const NuclideThermalRecord& r = record(nuclide);
        for (std::size_t g = 0; g < G; ++g) {
            const DiffusionGroupConstants& c = r.groups[g];
            double scattered = 0.0;
            for (std::size_t h = 0; h < g; ++h) EXPECT_EQ(c.transfer[h], 0.0) << nuclide << " upscatter " << g;
            for (std::size_t h = 0; h < G; ++h) scattered += c.transfer[h];
            // The transfer counts neutrons: (n,2n) and (n,3n) send more than one on per reaction.
            if (g < kInelasticGroups)
                for (const InelasticChannel& channel : inelastic_channels(r))
                    scattered -= (channel.neutrons - 1.0) * channel.sigma_b[g];
            // Scattering reactions plus absorption make the total, to the 1 % by which the
            // evaluations' partial cross sections may miss their sum (absorption is never below
            // capture).
            EXPECT_NEAR(scattered + c.absorption, c.total, 1e-2 * c.total) << nuclide << " group " << g;
            EXPECT_GE(c.absorption, c.capture) << nuclide << " group " << g;
            // |mean cosine| <= 1 (backward-peaked scattering makes transport exceed total).
            EXPECT_LE(std::abs(c.transport - c.total), c.elastic * (1.0 + 1e-6)) << nuclide << " group " << g;
            // Probability tables: probabilities summing to 1, totals rising band by band, the
            // whole group's bands averaging to its total (the generator scales them so).
            for (std::size_t cut = 0; cut <= kBandCuts; ++cut) {
                const double* p = cut < kBandCuts ? c.cut_band_probability[cut] : c.band_probability;
                const double* t = cut < kBandCuts ? c.cut_band_total[cut] : c.band_total;
                double sum = 0.0, mean = 0.0;
                for (std::size_t k = 0; k < kCrossSectionBands; ++k) {
                    sum += p[k];
                    mean += p[k] * t[k];
                    if (k > 0 && p[k] > 0.0) EXPECT_GE(t[k], t[k - 1]) << nuclide << " group " << g << " cut " << cut;
                }
                EXPECT_NEAR(sum, 1.0, 1e-6) << nuclide << " group " << g << " cut " << cut;
                if (cut == kBandCuts) EXPECT_NEAR(mean, c.total, 1e-5 * c.total) << nuclide << " group " << g;
            }
        }
    }
    // Hydrogen's thermal group: Maxwellian-averaged 1/v capture (sqrt(pi)/2 x 0.332584 b) and
    // the free-gas elastic transport cross section, averaged over the Maxwellian flux. At the
    // nodes it falls with energy: above the free-atom 20.4 b at 0.4 kT (slow neutrons meet the
    // moving protons more often and scatter nearly isotropically), toward the third of it of
    // protons at rest well above kT (24.6 kT: within 20 %).
    const NuclideThermalRecord& h = record("H1");
    const DiffusionGroupConstants& thermal = h.groups[G - 1];
    EXPECT_NEAR(thermal.capture, 0.886226925 * 0.332584, 1e-6);
    double mean = 0.0;
    for (std::size_t j = 0; j < kThermalNodes; ++j) {
        mean += thermal_node_weights()[j] * h.thermal_transport_b[j];
        if (j > 0) EXPECT_LT(h.thermal_transport_b[j], h.thermal_transport_b[j - 1]) << j;
    }
    EXPECT_NEAR(thermal.transport, mean + thermal.absorption, 1e-5 * thermal.transport);
    EXPECT_GT(h.thermal_transport_b[0], 20.4);
    EXPECT_NEAR(h.thermal_transport_b[kThermalNodes - 1], 20.4 / 3.0, 0.2 * 20.4 / 3.0);
}

// The pointwise transport table (the removal leg's cross section at a line's energy) and the
// group constants are two computations from the same evaluation: the table on the evaluation's
// own grid, thinned within 0.5 %, the group value from 96 samples per group (or NJOY's grid over
// background-only resonance ranges). Their 1/E averages over each group above 100 keV agree
// within 5 % (the samples' error over resolved resonances: Fe56 0.8-1.2 MeV 3 %). The table
// covers 100 keV to 20 MeV.
TEST(ThermalCaptureTable, PointwiseTransportAveragesToTheGroupTransport) {
    const std::span<const double> bounds = diffusion_group_bounds();
    for (const char* nuclide : {"H1", "C12", "O16", "Na23", "Si28", "Ca40", "Fe54", "Fe56", "Pb208", "B10"}) {
        const NuclideThermalRecord& r = record(nuclide);
        ASSERT_GT(r.transport_point_count, 0u) << nuclide;
        EXPECT_FALSE(pointwise_transport(r, 0.99e5).has_value()) << nuclide;
        for (std::size_t g = 0; bounds[g + 1] >= 1e5; ++g) {
            const int n = 4000;
            double sum = 0.0;
            for (int k = 0; k < n; ++k) {
                const double e = bounds[g + 1] * std::pow(bounds[g] / bounds[g + 1], (k + 0.5) / n);
                const std::optional<double> t = pointwise_transport(r, e);
                ASSERT_TRUE(t.has_value()) << nuclide << " " << e;
                sum += *t / n;
            }
            EXPECT_NEAR(sum / r.groups[g].transport, 1.0, 0.05) << nuclide << " group " << g;
        }
    }
}

// Inelastic channels: Fe56's first level (846.78 keV, ENSDF) takes 0.84678 (A + 1) / A = 0.8621 MeV
// from the neutron and opens there; summed over the channels, the group averages make each
// fast group's inelastic cross section, the table's scattering less its elastic (1 %).
TEST(ThermalCaptureTable, InelasticChannelsMakeTheGroupsInelasticScattering) {
    const NuclideThermalRecord& fe = record("Fe56");
    const auto channels = inelastic_channels(fe);
    ASSERT_FALSE(channels.empty());
    const auto first = std::min_element(channels.begin(), channels.end(), [](const auto& a, const auto& b) {
        return (a.continuum ? 1e300 : a.loss_ev) < (b.continuum ? 1e300 : b.loss_ev);
    });
    EXPECT_NEAR(first->loss_ev, 0.84678e6 * (fe.awr + 1.0) / fe.awr, 1e3);
    EXPECT_NEAR(first->threshold_ev, first->loss_ev, 0.01 * first->loss_ev);
    for (const char* nuclide : {"Fe56", "O16", "Si28", "Pb208", "C12"}) {
        const NuclideThermalRecord& r = record(nuclide);
        for (std::size_t g = 0; g < kInelasticGroups; ++g) {
            const DiffusionGroupConstants& c = r.groups[g];
            double scattering = 0.0, channels_sum = 0.0;
            for (double x : c.transfer) scattering += x;
            for (const InelasticChannel& ch : inelastic_channels(r)) channels_sum += ch.neutrons * ch.sigma_b[g];
            EXPECT_NEAR(channels_sum, scattering - c.elastic, 0.01 * c.total + 1e-6) << nuclide << " group " << g;
        }
    }
    // Fe56(n,2n): two neutrons per reaction above the threshold S_n (A + 1) / A, the neutron
    // separation energy of Fe56 11.197 MeV (AME2020 masses) seen from the laboratory: 11.40 MeV.
    // The table's threshold is the first grid energy of positive cross section: at most a grid
    // step (0.1 MeV there) above.
    const auto n2n = std::find_if(channels.begin(), channels.end(), [](const auto& c) { return c.neutrons == 2; });
    ASSERT_NE(n2n, channels.end());
    EXPECT_GE(n2n->threshold_ev, 11.197e6 * (fe.awr + 1.0) / fe.awr - 1e3);
    EXPECT_LE(n2n->threshold_ev, 11.197e6 * (fe.awr + 1.0) / fe.awr + 0.15e6);
    EXPECT_NEAR(n2n->loss_ev, 11.197e6 * (fe.awr + 1.0) / fe.awr, 0.02e6);
    EXPECT_FALSE(n2n->continuum);
    // ENDF/B-VII.1 Fe56 (n,2n): 0.42 b at 14.1 MeV, rising from the threshold; the 14-20 MeV
    // group average lies between 0.3 and 0.6 b.
    EXPECT_GT(n2n->sigma_b[0], 0.3);
    EXPECT_LT(n2n->sigma_b[0], 0.6);
}

// The shell kernel against the point kernel e^(-mu rho) / (4 pi rho^2) integrated over the
// shell by the midpoint rule in the polar angle (one photon spread uniformly over the shell).
TEST(CapturePhotons, ShellKernelIsThePointKernelOverTheShell) {
    const double pi = 3.141592653589793;
    for (const auto& [r, radius, mu] : {std::tuple{10.0, 20.0, 0.1}, std::tuple{19.5, 20.0, 0.3},
                                        std::tuple{2.0, 50.0, 0.05}, std::tuple{10.0, 20.0, 0.0}}) {
        const int steps = 200000;
        double sum = 0.0;
        for (int k = 0; k < steps; ++k) {
            const double theta = pi * (k + 0.5) / steps;
            const double rho = std::sqrt(r * r + radius * radius - 2.0 * r * radius * std::cos(theta));
            sum += std::sin(theta) / 2.0 * std::exp(-mu * rho) / (4.0 * pi * rho * rho) * (pi / steps);
        }
        EXPECT_NEAR(shell_source_flux(r, radius, mu * (radius - r)) / sum, 1.0, 2e-4) << r << " " << mu;
    }
}

Material water() { return Material(Composition{{"H2O", 1.0}}, "mass", 1.0); }

// Atoms per barn-cm of each nuclide of a material, from the catalogue.
std::vector<std::pair<std::string, double>> densities(const Material& m) {
    std::vector<std::pair<std::string, double>> out;
    const auto fractions = nuclide_mass_fractions(m.composition(), m.fraction());
    for (const auto& [name, w] : *fractions)
        out.emplace_back(name, m.density() * w * AVOGADRO / *nuclide_mass(name) * BARN_CM2);
    return out;
}

TEST(RemovalDiffusion, RemovalLegIsTheNarrowBeamOfTheRemovalCrossSection) {
    // Water, 2 MeV: Sigma_R = N_H x sigma_t(H1) + sum N_k sigma_tr,k(2 MeV), the pointwise
    // transport cross sections of oxygen (and of H2: its total enters only through the table).
    const double e = 2e6, thickness = 20.0;
    double sigma = 0.0;
    for (const auto& [name, n] : densities(water())) {
        const std::optional<double> transport = pointwise_transport(record(name), e);
        if (name != "H1") ASSERT_TRUE(transport.has_value()) << name;
        sigma += n * (name == "H1" ? 2.0 * *neutron_cross_section("H1", e) : *transport);
    }
    auto field = removal_diffusion_field({Layer{water(), thickness}}, EnergySpec{e}, "AP");
    ASSERT_TRUE(field.ok()) << error_text(field);
    const double expected = std::exp(-sigma * thickness) / (4.0 * 3.141592653589793 * thickness * thickness);
    EXPECT_NEAR(field->removal_flux / expected, 1.0, 1e-12);
    EXPECT_NEAR(field->removal_dose, expected * *dose_coefficient(e, Particle::Neutron, "AP") * 1e-12,
                1e-12 * field->removal_dose);
}

// Elastic scattering isotropic in the centre-of-mass frame leaves a neutron of energy E with an
// energy uniform on [alpha E, E], alpha = ((A - 1) / (A + 1))^2. Hand values: O16 (A = 15.8575)
// at 2 MeV lands on [1.5536, 2] MeV, 0.3 / 0.4464 = 0.672 of it in the 1.7-2.5 MeV group;
// hydrogen at 2 MeV anywhere on [0, 2] MeV, each group by its width; Si28 (A = 27.737) at
// 6.5 MeV on [5.627, 6.5] MeV, inside the 5-7 MeV group.
TEST(RemovalDiffusion, ElasticScatteringLandsWhereItsKinematicsPutIt) {
    const std::span<const double> bounds = diffusion_group_bounds();
    auto group = [&](double lo_ev) {
        std::size_t g = 0;
        while (bounds[g + 1] > lo_ev) ++g;
        return g;
    };
    struct Case {
        double awr, energy_ev;
        std::vector<std::pair<double, double>> shares;  // (group lower bound, share)
    };
    const Case cases[] = {
        {15.8575, 2e6, {{1.7e6, 0.672}, {1.2e6, 0.328}}},
        {0.99917, 2e6, {{1.7e6, 0.15}, {1.2e6, 0.25}, {8e5, 0.2}, {5e5, 0.15}, {3e5, 0.1}, {1e5, 0.1}, {1e4, 0.045}}},
        {27.737, 6.5e6, {{5e6, 1.0}}},
    };
    for (const Case& c : cases) {
        double out[G] = {};
        add_elastic_landing(c.awr, c.energy_ev, 2.0, out);
        double sum = 0.0;
        for (double x : out) sum += x;
        EXPECT_NEAR(sum, 2.0, 1e-12) << c.awr;
        for (const auto& [lo, share] : c.shares) EXPECT_NEAR(out[group(lo)], 2.0 * share, 2e-3) << c.awr << " " << lo;
    }
}

// The closed form for a 1/E spread against the single-energy landing averaged over 20,000
// energies even in lethargy: a whole group, and the part of a group below a source line.
TEST(RemovalDiffusion, ElasticLandingOfASpreadIsTheAverageOfItsEnergies) {
    const std::span<const double> bounds = diffusion_group_bounds();
    struct Case {
        double awr, lo, hi;
    };
    const Case cases[] = {{0.99917, bounds[7], bounds[6]}, {15.8575, bounds[7], bounds[6]},
                          {15.8575, 1.7e6, 2.0e6},         {55.454, bounds[9], bounds[8]},
                          {27.737, 5.0e6, 6.51e6},         {205.87, bounds[13], bounds[12]}};
    for (const Case& c : cases) {
        double closed[G] = {}, sampled[G] = {};
        add_elastic_landing_spread(c.awr, c.lo, c.hi, 1.0, closed);
        const int n = 20000;
        for (int k = 0; k < n; ++k)
            add_elastic_landing(c.awr, c.lo * std::pow(c.hi / c.lo, (k + 0.5) / n), 1.0 / n, sampled);
        for (std::size_t h = 0; h < G; ++h)
            EXPECT_NEAR(closed[h], sampled[h], 1e-6) << c.awr << " " << c.lo << " " << h;
    }
}

// Oxygen's total cross section has a deep interference minimum near 2.35 MeV (ENDF/B-VII.1
// O-16: 0.20 b at 2.371 MeV, against 1.58 b at 2.0 MeV and 1.40 b averaged over 1.7-2.5 MeV):
// a source line there crosses an oxygen shield almost unremoved, and its removal cross section
// can be no larger than that total (the removal drops the forward part of elastic scattering).
TEST(RemovalDiffusion, ASourceLineInAWindowCrossesWithTheWindowsCrossSection) {
    const Material oxygen(Composition{{"O16", 1.0}}, "mass", 1.0);
    const double atoms = densities(oxygen).front().second, thickness = 50.0;
    for (const auto& [e, at_most, at_least] : {std::tuple{2.3714e6, 0.21, 0.0}, std::tuple{2.0e6, 1.59, 0.5}}) {
        auto field = removal_diffusion_field({Layer{oxygen, thickness}}, EnergySpec{e}, "AP");
        ASSERT_TRUE(field.ok()) << error_text(field);
        const double sigma_b =
            -std::log(field->removal_flux * 4.0 * 3.141592653589793 * thickness * thickness) / (atoms * thickness);
        EXPECT_LE(sigma_b, at_most) << e;
        EXPECT_GE(sigma_b, at_least) << e;
    }
}

TEST(RemovalDiffusion, EveryRemovedNeutronIsAbsorbedOrLeaks) {
    // Water and iron have no (n,2n) at 2 MeV: absorptions in the shield plus the neutrons
    // leaving it (removal leg, first flight of the once-scattered neutrons and diffusion
    // leakage) account for the one source neutron. Iron's groups are split into the bands of its
    // windows: the balance holds band by band. Behind 5 cm most of the scattered neutrons leave
    // by first flight.
    const Material iron(Composition{{"Fe", 1.0}}, "mass", 7.874);
    for (const auto& [m, thickness, absorbed_at_least] : {std::tuple{water(), 30.0, 0.9}, std::tuple{iron, 30.0, 0.0},
                                                          std::tuple{water(), 5.0, 0.0}, std::tuple{iron, 5.0, 0.0}}) {
        auto field = removal_diffusion_field({Layer{m, thickness}}, EnergySpec{2e6}, "AP");
        ASSERT_TRUE(field.ok()) << error_text(field);
        double loss[G] = {};
        for (const auto& [name, n] : densities(m)) {
            const NuclideThermalRecord& r = record(name);
            for (std::size_t g = 0; g < G; ++g) {
                double scattered = 0.0;
                for (std::size_t h = 0; h < G; ++h) scattered += r.groups[g].transfer[h];
                loss[g] += n * (r.groups[g].total - scattered);
            }
        }
        double absorbed = 0.0, leaked = 0.0;
        const std::size_t cells = field->layer_of_cell.size();
        for (std::size_t i = 0; i < cells; ++i) {
            const double a = field->edges[i], b = field->edges[i + 1];
            const double volume = 4.0 * 3.141592653589793 / 3.0 * (b * b * b - a * a * a);
            for (std::size_t g = 0; g < G; ++g) absorbed += volume * field->flux[i * G + g] * loss[g];
        }
        // The diffusion leg's surface flux is sqrt(3) J (Milne problem), J the leaking current.
        for (std::size_t g = 0; g < G; ++g)
            leaked += field->first_flight_leakage[g] + 4.0 * 3.141592653589793 * thickness * thickness *
                                                           (field->surface_flux[g] - field->first_flight_flux[g]) /
                                                           std::sqrt(3.0);
        const double uncollided = field->removal_flux * 4.0 * 3.141592653589793 * thickness * thickness;
        EXPECT_NEAR(absorbed + leaked + uncollided, 1.0, 0.01) << m.density() << " " << thickness;
        // Behind 30 cm of water nearly every neutron is captured, mostly by hydrogen.
        EXPECT_GT(absorbed, absorbed_at_least);
    }
}

// Once-scattered neutrons of an optically thin sphere: hydrogen gas of 3.5e-4 g/cm^3, 50 cm,
// 2 MeV at the centre (0.03 mean free paths). A source neutron collides at r with probability
// Sigma e^(-Sigma r) dr; hydrogen leaves it an energy E' uniform on [0, E], on at cos(theta) =
// sqrt(E'/E) to its line of flight, the radius; it crosses the surface at the cosine
// mu_x = sqrt(1 - (r / R)^2 sin^2(theta)) and adds 1 / (4 pi R^2 mu_x) to the flux there.
// On its way out over s = sqrt(R^2 - r^2 sin^2(theta)) - r cos(theta) it is attenuated by
// hydrogen's total at E'. Integrated over r and each group's E' (midpoint rule, 400 x 400) this
// is the single-scattering flux of the group, which the first flight has to give within the
// spread of hydrogen's total over the group (the model attenuates by the group's). The
// diffusion leg adds the twice-scattered neutrons: next to nothing in the three groups below
// the line (O(tau^2)), up to a tenth in 0.1-0.3 MeV, where every faster group feeds them and
// hydrogen's total is 4 times that at 2 MeV. The emergent flux of a deep medium, sqrt(3) J, for
// once-scattered neutrons that leave at cosines near 1 would put the upper groups up to
// sqrt(3) times higher.
TEST(RemovalDiffusion, OnceScatteredNeutronsOfAThinSphereFlyStraightOut) {
    const Material gas(Composition{{"H1", 1.0}}, "mass", 3.5e-4);
    const double e = 2e6, radius = 50.0;
    double sigma = 0.0;
    for (const auto& [name, n] : densities(gas)) sigma += n * 2.0 * *neutron_cross_section(name, e);
    auto field = removal_diffusion_field({Layer{gas, radius}}, EnergySpec{e}, "AP");
    ASSERT_TRUE(field.ok()) << error_text(field);
    const std::span<const double> bounds = diffusion_group_bounds();
    const double pi = 3.141592653589793;
    for (std::size_t g = diffusion_group_of(e); g < 12; ++g) {
        const double lo = bounds[g + 1], hi = std::min(bounds[g], e);
        const int n = 400;
        double expected = 0.0;
        for (int i = 0; i < n; ++i) {
            const double r = (i + 0.5) * radius / n;
            const double collisions = sigma * std::exp(-sigma * r) * radius / n;
            for (int j = 0; j < n; ++j) {
                const double x = (lo + (j + 0.5) * (hi - lo) / n) / e;  // E' / E, mu^2
                const double exit = std::sqrt(1.0 - (r / radius) * (r / radius) * (1.0 - x));
                const double path = radius * exit - r * std::sqrt(x);
                const double out =
                    sigma / (2.0 * *neutron_cross_section("H1", e)) * 2.0 * *neutron_cross_section("H1", x * e) * path;
                expected += collisions * std::exp(-out) * (hi - lo) / n / e / (4.0 * pi * radius * radius * exit);
            }
        }
        EXPECT_NEAR(field->first_flight_flux[g] / expected, 1.0, 0.03) << g;
        if (g < diffusion_group_of(e) + 3) EXPECT_NEAR(field->surface_flux[g] / expected, 1.0, 0.03) << g;
    }
}

// The relaxation of r times the thermal flux between the cells holding r1 and r2 (their
// mid-radii), 1/cm: far from a point source it falls as e^(-r/L) / r.
double thermal_slope(const DiffusionField& field, double r1, double r2) {
    const auto r_phi = [&](double r) {
        std::size_t i = 0;
        while (field.edges[i + 1] < r) ++i;
        const double mid = 0.5 * (field.edges[i] + field.edges[i + 1]);
        return std::pair{mid, mid * field.flux[i * G + G - 1]};
    };
    const auto [m1, f1] = r_phi(r1);
    const auto [m2, f2] = r_phi(r2);
    return std::log(f1 / f2) / (m2 - m1);
}

TEST(RemovalDiffusion, ThermalNeutronsDiffuseWithTheTransportCrossSection) {
    // Far from a thermal point source in water the flux falls as e^(-r/L) / r with the
    // diffusion length L = sqrt(D / Sigma_a) of diffusion theory (Lamarsh 1966, ch. 5, 8.2),
    // D the flux-weighted 1 / (3 Sigma_tr(E)) over the Maxwellian, Sigma_tr from free-gas
    // hydrogen and oxygen and 1/v absorption: 3.8 cm. That lies between the 2.85 cm measured in
    // bound water (Lamarsh, table 5.2) and the 4.6 cm that protons at rest (mean lab cosine 2/3)
    // would give. Tolerance 3 %: the transport mode's (1 - c) correction.
    const std::span<const double> x = thermal_node_energies();
    double absorption = 0.0, d = 0.0;
    std::vector<double> transport(kThermalNodes, 0.0);
    for (const auto& [name, n] : densities(water())) {
        const NuclideThermalRecord& r = record(name);
        absorption += n * r.groups[G - 1].absorption;
        for (std::size_t j = 0; j < kThermalNodes; ++j)
            transport[j] += n * (r.thermal_transport_b[j] + (r.capture_b + r.alpha_b + r.proton_b) / std::sqrt(x[j]));
    }
    for (std::size_t j = 0; j < kThermalNodes; ++j) d += thermal_node_weights()[j] / (3.0 * transport[j]);
    const double kappa = std::sqrt(absorption / d);
    auto field = removal_diffusion_field({Layer{water(), 60.0}}, EnergySpec{0.0253}, "AP");
    ASSERT_TRUE(field.ok()) << error_text(field);
    EXPECT_NEAR(thermal_slope(*field, 20.0, 30.0), kappa, 0.03 * kappa);
    EXPECT_GT(1.0 / kappa, 2.85);
    EXPECT_LT(1.0 / kappa, 4.6);
}

TEST(RemovalDiffusion, BoundWaterDiffusesThermalNeutronsAsMeasured) {
    // With hydrogen bound by the H in H2O law (ENDF/B-VIII.1), far from a thermal point source in
    // water the flux falls as e^(-r/L) / r with the measured diffusion length of water at 20 C,
    // L = 2.85 cm, and D = Sigma_a L^2 the measured 0.16 cm (Lamarsh, "Introduction to Nuclear
    // Reactor Theory", 1966, table 5.2). Tolerances 5 % on L, 10 % on D: the evaluation's law at
    // 293.6 K against the measurements, and the Maxwellian spectrum the thermal group keeps (the
    // absorption hardens the measured one a little). The free gas, 3.8 cm, is far outside.
    double sigma_a = 0.0;
    for (const auto& [name, n] : densities(water())) sigma_a += n * record(name).groups[G - 1].absorption;
    const auto slope = [](HydrogenBinding binding) {
        auto field = removal_diffusion_field({Layer{water(), 60.0}}, EnergySpec{0.0253}, "AP", StopToken(), binding);
        EXPECT_TRUE(field.ok()) << error_text(field);
        if (!field.ok()) return 0.0;
        return thermal_slope(*field, 20.0, 30.0);
    };
    const double bound = 1.0 / slope(HydrogenBinding::Bound), free = 1.0 / slope(HydrogenBinding::Free);
    EXPECT_NEAR(bound, 2.85, 0.05 * 2.85);
    EXPECT_NEAR(sigma_a * bound * bound, 0.16, 0.1 * 0.16);
    EXPECT_GT(free, 3.5);
}

TEST(RemovalDiffusion, TheLawOfAMaterialsHydrogenFollowsItsCarbonAndOxygen) {
    // H in CH2 where the material holds at least as many carbon atoms as oxygen atoms, H in H2O
    // otherwise; no law for the free gas.
    const std::tuple<double, double, std::string_view> cases[] = {{1.0, 0.0, "H in CH2"},
                                                                  {1.0, 1.0, "H in CH2"},
                                                                  {0.0, 0.0, "H in CH2"},
                                                                  {0.0, 1.0, "H in H2O"},
                                                                  {0.999, 1.0, "H in H2O"}};
    for (const auto& [carbon, oxygen, name] : cases) {
        const BoundHydrogenLaw* law = bound_hydrogen_law(HydrogenBinding::Bound, carbon, oxygen);
        ASSERT_NE(law, nullptr);
        EXPECT_EQ(law->name, name) << carbon << " " << oxygen;
    }
    EXPECT_EQ(bound_hydrogen_law(HydrogenBinding::Free, 1.0, 0.0), nullptr);
    // The laws end above the thermal group, which takes them whole: 10 eV (H2O), 4.9 eV (CH2).
    for (const BoundHydrogenLaw& law : bound_hydrogen_laws()) EXPECT_GT(law.upper_ev, diffusion_group_bounds()[G - 1]);
}

TEST(RemovalDiffusion, ThinShieldsLeakTheirEpithermalNeutrons) {
    // 2 MeV neutrons at the centre of a thin hydrogenous sphere, free-gas hydrogen: OpenMC's
    // thermal absorptions and epithermal (0.4 eV - 100 keV) leakage per source neutron
    // (validation/results/thermal_reaction_rates_openmc.md, 2e5 histories, below 1.3 % each).
    // Most collisions with hydrogen in the wide slowing-down groups keep the neutron there at a
    // small angle; taking that in-group scattering as isotropic, the model leaked 0.61 of the
    // epithermal neutrons from 10 cm of water and thermalised and captured twice OpenMC's
    // neutrons in 5 cm (0.0253 against 0.0120). Tolerances: 15 % on the leakage, on the thermal
    // absorptions 10 % at 10 cm and 30-35 % at 5 cm, where a neutron crosses the shield in a few
    // collisions and diffusion theory is at its limit.
    const Material water(Composition{{"H1", 0.66659}, {"H2", 7.66667e-05}, {"O16", 0.333207}, {"O17", 0.000126667}},
                         "atom", 0.999772);
    const Material polyethylene(
        Composition{{"C12", 0.329767}, {"C13", 0.00356667}, {"H1", 0.66659}, {"H2", 7.66667e-05}}, "atom", 0.95);
    const std::tuple<const Material*, double, double, double, double> cases[] = {
        // material, radius (cm), OpenMC thermal absorptions, epithermal leakage, tolerance on the first
        {&water, 5.0, 0.01205, 0.1831, 0.35},
        {&water, 10.0, 0.1946, 0.1798, 0.10},
        {&polyethylene, 5.0, 0.03303, 0.1991, 0.30},
    };
    const std::span<const double> bounds = diffusion_group_bounds();
    for (const auto& [material, radius, absorbed_mc, leaked_mc, tolerance] : cases) {
        auto field = removal_diffusion_field({Layer{*material, radius}}, EnergySpec{2e6}, "AP", StopToken(),
                                             HydrogenBinding::Free);
        ASSERT_TRUE(field.ok()) << error_text(field);
        double sigma_a = 0.0;
        for (const auto& [name, n] : densities(*material)) sigma_a += n * record(name).groups[G - 1].absorption;
        double absorbed = 0.0;
        for (std::size_t i = 0; i + 1 < field->edges.size(); ++i) {
            const double a = field->edges[i], b = field->edges[i + 1];
            absorbed += field->flux[i * G + G - 1] * sigma_a * 4.0 / 3.0 * 3.141592653589793 * (b * b * b - a * a * a);
        }
        // The neutrons that leave by first flight, and the diffusion leg's leaking current,
        // J = its surface flux / sqrt(3), over the sphere.
        double leaked = 0.0;
        const double area = 4.0 * 3.141592653589793 * radius * radius;
        for (std::size_t g = 0; g + 1 < G; ++g)
            if (bounds[g] <= 1e5)
                leaked += field->first_flight_leakage[g] +
                          (field->surface_flux[g] - field->first_flight_flux[g]) / std::sqrt(3.0) * area;
        EXPECT_NEAR(absorbed / absorbed_mc, 1.0, tolerance) << radius << " cm, leaked " << leaked / leaked_mc;
        EXPECT_NEAR(leaked / leaked_mc, 1.0, 0.15) << radius << " cm, absorbed " << absorbed / absorbed_mc;
    }
}

// x in (0, 1) with c artanh(x) = x (bisection): the fundamental mode of the transport equation
// with isotropic scattering and c secondaries per collision relaxes as exp(-x Sigma r), so that
// the asymptotic diffusion coefficient is D = (1 - c) / (x^2 Sigma) (Case & Zweifel, "Linear
// Transport Theory", 1967, ch. 4; Bell & Glasstone, "Nuclear Reactor Theory", 1970, sec. 2.5).
double relaxation_root(double c) {
    double lo = 1e-12, hi = 1.0 - 1e-16;  // c artanh(x) - x: below 0 near 0, to +infinity at 1
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (c * std::atanh(mid) - mid < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(RemovalDiffusion, ThermalSourceInASphereIsDiffusionTheorysExactSolution) {
    // Thermal neutrons born at the centre of a water sphere of radius R (vacuum outside). One
    // group, no slowing down: diffusion theory with the Marshak vacuum condition J(R) = phi(R) / 2
    // solves it in closed form (Lamarsh 1966, sec. 5.7; Duderstadt & Hamilton, "Nuclear Reactor
    // Analysis", 1976, sec. 5.II): with kappa^2 = Sigma_a / D,
    //   phi(r) = A [sinh(kappa (R - r)) + beta cosh(kappa (R - r))] / r,
    //   beta = D kappa / (1/2 - D / R),  A = S / (4 pi D (sinh(kappa R) + beta cosh(kappa R))),
    // and the current leaving the surface J = phi(R) / 2 = A beta / (2 R). The model reports the
    // surface flux sqrt(3) J (the emergent flux of the Milne problem, Case & Zweifel ch. 6).
    // The source is not quite a point: the removal leg puts the thermal neutrons' first
    // collision at exp(-mu r) (mu the removal cross section, 1/mu ~ 0.3 cm), of which the
    // fraction Sigma_a / mu is absorbed there; a collision at radius r leaks with the
    // probability of one at the centre times sinh(kappa r) / (kappa r) (the leakage importance,
    // regular at 0), so S = (1 - Sigma_a / mu) int_0^R mu exp(-mu r) sinh(kappa r) / (kappa r) dr.
    // D: the engine's thermal constants, the Maxwellian average of the asymptotic D of each node.
    // Tolerance 1 %: the mesh of 64 cells, whose error grows as kappa R (kappa h)^2 (0.1 % at
    // 20 cm, 1 % at 40 cm).
    const std::span<const double> x = thermal_node_energies();
    const std::span<const double> w = thermal_node_weights();
    std::vector<double> transport(kThermalNodes, 0.0), absorption_at(kThermalNodes, 0.0);
    double sigma_a = 0.0, line_absorption = 0.0;
    for (const auto& [name, n] : densities(water())) {
        const NuclideThermalRecord& r = record(name);
        sigma_a += n * (r.groups[G - 1].total - r.groups[G - 1].transfer[G - 1]);
        line_absorption += n * r.groups[G - 1].absorption;
        for (std::size_t j = 0; j < kThermalNodes; ++j) {
            const double a = n * (r.capture_b + r.alpha_b + r.proton_b) / std::sqrt(x[j]);
            absorption_at[j] += a;
            transport[j] += n * r.thermal_transport_b[j] + a;
        }
    }
    double d = 0.0;
    for (std::size_t j = 0; j < kThermalNodes; ++j) {
        const double c = (transport[j] - absorption_at[j]) / transport[j];
        const double root = relaxation_root(c);
        d += w[j] * (1.0 - c) / (root * root * transport[j]);
    }
    const double kappa = std::sqrt(sigma_a / d);
    for (const double radius : {8.0, 20.0}) {
        auto field = removal_diffusion_field({Layer{water(), radius}}, EnergySpec{0.0253}, "AP");
        ASSERT_TRUE(field.ok()) << error_text(field);
        double track = 0.0;  // (1 - exp(-mu R)) / mu, the removal leg's track length
        for (const double t : field->removal_track) track += t;
        const double mu = 1.0 / track;
        ASSERT_GT(mu * radius, 10.0);  // exp(-mu R) below 5e-5: the track sum is 1 / mu
        // int_0^R mu exp(-mu r) sinh(kappa r) / (kappa r) dr, midpoint rule
        double importance = 0.0;
        const int steps = 200000;
        for (int i = 0; i < steps; ++i) {
            const double r = (i + 0.5) * radius / steps;
            importance += mu * std::exp(-mu * r) * std::sinh(kappa * r) / (kappa * r) * radius / steps;
        }
        const double s = (1.0 - line_absorption / mu) * importance;
        const double beta = d * kappa / (0.5 - d / radius);
        const double a =
            s / (4.0 * 3.141592653589793 * d * (std::sinh(kappa * radius) + beta * std::cosh(kappa * radius)));
        const double current = a * beta / (2.0 * radius);
        EXPECT_NEAR(field->surface_flux[G - 1] / (std::sqrt(3.0) * current), 1.0, 0.01) << radius;
        // Halfway out, the flux of the cell there against phi(r).
        const std::size_t i = field->layer_of_cell.size() / 2;
        const double r = 0.5 * (field->edges[i] + field->edges[i + 1]);
        const double phi = a * (std::sinh(kappa * (radius - r)) + beta * std::cosh(kappa * (radius - r))) / r;
        EXPECT_NEAR(field->flux[i * G + G - 1] / phi, 1.0, 0.01) << radius;
    }
}

TEST(RemovalDiffusion, PhotonDoseScalesWithThePhotonBuildup) {
    const std::vector<Layer> layers = {Layer{water(), 20.0}};
    auto plain = coupled_dose(layers, EnergySpec{2e6}, "AP", BuildupModel::none());
    auto doubled = coupled_dose(layers, EnergySpec{2e6}, "AP", BuildupModel::constant(2.0));
    ASSERT_TRUE(plain.ok() && doubled.ok());
    EXPECT_NEAR(doubled->capture_photon_dose, 2.0 * plain->capture_photon_dose, 1e-12 * plain->capture_photon_dose);
    EXPECT_NEAR(doubled->inelastic_photon_dose, 2.0 * plain->inelastic_photon_dose,
                1e-12 * plain->inelastic_photon_dose);
    EXPECT_EQ(doubled->neutron_dose, plain->neutron_dose);
    EXPECT_DOUBLE_EQ(plain->total_dose,
                     plain->neutron_dose + plain->capture_photon_dose + plain->inelastic_photon_dose);
}

TEST(RemovalDiffusion, ErrorsTravelBackAsValues) {
    const std::vector<Layer> layers = {Layer{water(), 10.0}};
    auto zero = coupled_dose(layers, EnergySpec{0.0}, "AP", BuildupModel::none());
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().kind, CalcError::Kind::InvalidEnergy);
    auto empty_spectrum = coupled_dose(layers, EnergySpec{Spectrum{}}, "AP", BuildupModel::none());
    ASSERT_FALSE(empty_spectrum.ok());
    EXPECT_EQ(empty_spectrum.error().kind, CalcError::Kind::InvalidEnergy);
    auto no_layers = coupled_dose({}, EnergySpec{2e6}, "AP", BuildupModel::none());
    ASSERT_FALSE(no_layers.ok());
    EXPECT_EQ(no_layers.error().kind, CalcError::Kind::InvalidThickness);
    auto geometry = coupled_dose(layers, EnergySpec{2e6}, "XY", BuildupModel::none());
    ASSERT_FALSE(geometry.ok());
    EXPECT_EQ(geometry.error().kind, CalcError::Kind::UnknownDoseGeometry);
    auto unknown = coupled_dose({Layer{Material(Composition{{"Xq", 1.0}}, "mass", 1.0), 1.0}}, EnergySpec{2e6}, "AP",
                                BuildupModel::none());
    ASSERT_FALSE(unknown.ok());
}

// The GP formula of ANSI/ANS-6.4.3-1991 (data README), written out here independently of the engine.
double gp_formula(const GpCoefficients& g, double x) {
    const double t2 = std::tanh(-2.0);
    const double k = g.c * std::pow(x, g.a) + g.d * (std::tanh(x / g.xk - 2.0) - t2) / (1.0 - t2);
    return std::abs(k - 1.0) < 1e-12 ? 1.0 + (g.b - 1.0) * x : 1.0 + (g.b - 1.0) * (std::pow(k, x) - 1.0) / (k - 1.0);
}

// Tabulated rows of ANSI/ANS-6.4.3-1991 (b, c, a, Xk, d): water at 2 MeV and 15 keV, iron and
// lead at 1 MeV (the data README's telling values).
constexpr GpCoefficients kWater2MeV{1.839, 1.173, -0.039, 14.07, 0.0161};
constexpr GpCoefficients kWater15keV{1.182, 0.463, 0.175, 14.23, -0.0908};
constexpr GpCoefficients kIron1MeV{1.841, 1.25, -0.048, 19.49, 0.014};
constexpr GpCoefficients kLead1MeV{1.367, 0.811, 0.051, 13.67, -0.0283};

// Attenuation of a material at an energy: total and without coherent scattering, 1/cm.
std::pair<double, double> attenuation(const Material& m, double e) {
    return {*material_cross_section(m, e, Particle::Photon),
            *material_cross_section(m, e, Particle::Photon) - *coherent_attenuation(m, e)};
}

TEST(CapturePhotons, Ans643FactorIsTheGpFactorAlongThePhotonsPath) {
    // One layer of water, a photon line born d cm under the surface: B_GP(x) exp(tau - x) with
    // x its depth without coherent scattering; below 15 keV the 15 keV row, beyond 40 mfp B_GP(40).
    const std::vector<Layer> layers = {Layer{water(), 400.0}};
    const BuildupModel model = BuildupModel::ans643(*find_gp_medium("water"), std::nullopt, MultilayerRule::Outermost);
    for (const auto& [e, g, d] : {std::tuple{2e6, kWater2MeV, 5.0}, std::tuple{2e6, kWater2MeV, 60.0},
                                  std::tuple{2e6, kWater2MeV, 300.0}, std::tuple{12e3, kWater15keV, 0.5}}) {
        const auto [mu, mu_gp] = attenuation(water(), e);
        const double tau = mu * d, x = mu_gp * d;
        const double depth[] = {x};
        auto buildup = PhotonPathBuildup::prepare(model, layers, e);
        ASSERT_TRUE(buildup.ok()) << error_text(buildup);
        EXPECT_NEAR(buildup->coherent_attenuation(0), mu - mu_gp, 1e-15);
        const double expected = gp_formula(g, std::min(x, 40.0)) * std::exp(tau - x);
        EXPECT_NEAR(buildup->factor(tau, 0, depth) / expected, 1.0, 1e-6) << e << " " << d;
    }
    // Every other model: the factor of the optical thickness.
    const BuildupModel linear = BuildupModel::linear(0.5);  // outlives the prepared path
    auto taylor = PhotonPathBuildup::prepare(linear, layers, 2e6);
    const double depth[] = {3.0};
    EXPECT_EQ(taylor->factor(4.0, 0, depth), 3.0);
}

TEST(CapturePhotons, Ans643MultilayerRulesFollowThePath) {
    // Photons born 2 cm inside 5 cm of iron, out through 1 cm of void and 2 cm of lead, 1 MeV.
    const Material iron(Composition{{"Fe", 1.0}}, "mass", 7.874), lead(Composition{{"Pb", 1.0}}, "mass", 11.35);
    const std::vector<Layer> layers = {Layer{iron, 5.0}, Layer{std::nullopt, 1.0}, Layer{lead, 2.0}};
    const auto [mu_fe, gp_fe] = attenuation(iron, 1e6);
    const auto [mu_pb, gp_pb] = attenuation(lead, 1e6);
    const double x1 = 3.0 * gp_fe, x2 = 2.0 * gp_pb, x = x1 + x2, tau = 3.0 * mu_fe + 2.0 * mu_pb;
    const double depth[] = {x1, 0.0, x2};
    const double broder = gp_formula(kIron1MeV, x1) + gp_formula(kLead1MeV, x) - gp_formula(kLead1MeV, x1);
    for (const auto& [rule, b] :
         {std::pair{MultilayerRule::Outermost, gp_formula(kLead1MeV, x)},
          std::pair{MultilayerRule::Largest, std::max(gp_formula(kIron1MeV, x), gp_formula(kLead1MeV, x))},
          std::pair{MultilayerRule::Broder, broder}}) {
        const BuildupModel model = BuildupModel::ans643(std::nullopt, std::nullopt, rule);
        auto buildup = PhotonPathBuildup::prepare(model, layers, 1e6);
        ASSERT_TRUE(buildup.ok()) << error_text(buildup);
        EXPECT_NEAR(buildup->factor(tau, 0, depth) / (b * std::exp(tau - x)), 1.0, 1e-6) << static_cast<int>(rule);
        // Born in the lead, the photons cross no iron: every rule gives lead's factor.
        const double in_lead[] = {0.0, 0.0, 0.5 * gp_pb};
        EXPECT_NEAR(buildup->factor(0.5 * mu_pb, 2, in_lead) /
                        (gp_formula(kLead1MeV, 0.5 * gp_pb) * std::exp(0.5 * (mu_pb - gp_pb))),
                    1.0, 1e-6);
    }
}

TEST(RemovalDiffusion, Ans643PhotonBuildupIsFiniteAndRaisesThePhotonDose) {
    const std::vector<Layer> layers = {Layer{water(), 30.0}};
    auto plain = coupled_dose(layers, EnergySpec{2e6}, "AP", BuildupModel::none());
    auto gp = coupled_dose(layers, EnergySpec{2e6}, "AP",
                           BuildupModel::ans643(std::nullopt, std::nullopt, MultilayerRule::Outermost));
    ASSERT_TRUE(plain.ok() && gp.ok()) << error_text(gp);
    EXPECT_TRUE(std::isfinite(gp->photon_dose));
    // Behind 30 cm of water the 2.2 MeV photons come from a few mean free paths: B between 1.5 and 10.
    EXPECT_GT(gp->capture_photon_dose, 1.5 * plain->capture_photon_dose);
    EXPECT_LT(gp->capture_photon_dose, 10.0 * plain->capture_photon_dose);
    EXPECT_EQ(gp->neutron_dose, plain->neutron_dose);
}

}  // namespace
}  // namespace corvane
