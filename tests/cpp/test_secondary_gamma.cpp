// Coupled neutron + secondary gamma dose: hand-built expectations, edge cases, and the cached
// computation against a slow straightforward evaluation kept here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "data/nuclide_data.hpp"
#include "engine.hpp"
#include "materials/composition.hpp"
#include "neutron/secondary_gamma.hpp"
#include "shielding_fixtures.hpp"
#include "support/interpolation.hpp"

namespace corvane {
namespace {

using fixtures::error_text;
using fixtures::kFourPi;

std::uint64_t ulps_apart(double a, double b) {
    if (a == b) return 0;
    const auto ia = std::bit_cast<std::int64_t>(a);
    const auto ib = std::bit_cast<std::int64_t>(b);
    if ((ia < 0) != (ib < 0)) return UINT64_MAX;
    return ia > ib ? static_cast<std::uint64_t>(ia - ib) : static_cast<std::uint64_t>(ib - ia);
}

// ---- The slow reference: the algorithm step by step with the keyed lookups ----------------

Result<double> slow_cross_section(const Layer& layer, double energy, Particle particle) {
    if (!layer.material) return 0.0;
    return fixtures::reference_cross_section(*layer.material, energy, particle);
}

Result<SecondaryGammaDose> slow_secondary_gamma(const std::vector<Layer>& layers, double energy,
                                                const std::string& geometry, const BuildupModel& buildup) {
    if (energy <= 0.0) return CalcError::invalid_energy(energy);
    const std::size_t n = layers.size();
    double total = 0.0;
    for (const Layer& l : layers) total += l.thickness;

    double distance = 0.0, tau = 0.0;
    for (const Layer& l : layers) {
        auto s = slow_cross_section(l, energy, Particle::Neutron);
        if (!s) return s.error();
        distance = distance + l.thickness;
        tau = tau + *s * l.thickness;
    }
    const double flux_detector =
        (std::exp(-tau) * (1.0 / ((FOUR_PI * distance) * distance))) * evaluate_buildup(buildup, tau);
    auto neutron_coefficient = dose_coefficient(energy, Particle::Neutron, geometry);
    if (!neutron_coefficient) return neutron_coefficient.error();

    std::vector<double> tau_inner(n + 1, 0.0), inner(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        auto s = slow_cross_section(layers[i], energy, Particle::Neutron);
        if (!s) return s.error();
        tau_inner[i + 1] = tau_inner[i] + *s * layers[i].thickness;
        inner[i + 1] = inner[i] + layers[i].thickness;
    }

    double gamma = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!layers[i].material) continue;
        const Material& m = *layers[i].material;
        auto fractions = nuclide_mass_fractions(m.composition(), m.fraction());
        if (!fractions) return fractions.error();
        const double t = layers[i].thickness;
        const double s_i = *slow_cross_section(layers[i], energy, Particle::Neutron);
        const double tau_mid = tau_inner[i] + s_i * t * 0.5;
        const double b_mid = evaluate_buildup(buildup, tau_mid);
        const double r_mid = inner[i] + t * 0.5;
        const double phi_mid = std::exp(-tau_mid) * (1.0 / (FOUR_PI * r_mid * r_mid)) * b_mid;
        const double d = total - r_mid;
        const double g = 1.0 / (FOUR_PI * d * d);
        for (const auto& [name, w] : *fractions) {
            auto a = nuclide_mass(name);
            if (!a) return a.error();
            const double atoms = m.density() * w * 6.02214076e23 / *a;
            for (const auto& [e_g, sigma] : discrete_photon_lines(name, energy)) {
                const double y = sigma * atoms * 1e-24 * phi_mid * 4.0 * PI * r_mid * r_mid * t;
                auto p_i = slow_cross_section(layers[i], e_g, Particle::Photon);
                if (!p_i) return p_i.error();
                double tau_g = *p_i * t * 0.5;
                for (std::size_t k = i + 1; k < n; ++k) {
                    auto p_k = slow_cross_section(layers[k], e_g, Particle::Photon);
                    if (!p_k) return p_k.error();
                    tau_g += *p_k * layers[k].thickness;
                }
                auto h = dose_coefficient(e_g, Particle::Photon, geometry);
                if (h) gamma += y * g * std::exp(-tau_g) * *h * 1e-12;
            }
            for (const SecondaryPhotonSpectrum& sp : continuum_photon_spectra(name, energy)) {
                if (sp.energies.size() < 2) continue;
                const double y_c = sp.cross_section * atoms * 1e-24 * phi_mid * 4.0 * PI * r_mid * r_mid * t;
                for (std::size_t j = 1; j < sp.energies.size(); ++j) {
                    const double width = sp.energies[j] - sp.energies[j - 1];
                    if (width <= 0.0) continue;
                    const double eps = (sp.energies[j - 1] + sp.energies[j]) * 0.5;
                    if (eps <= 0.0) continue;
                    auto p_i = slow_cross_section(layers[i], eps, Particle::Photon);
                    double tau_c = p_i ? *p_i * t * 0.5 : 0.0;
                    for (std::size_t k = i + 1; k < n; ++k) {
                        auto p_k = slow_cross_section(layers[k], eps, Particle::Photon);
                        if (p_k) tau_c += *p_k * layers[k].thickness;
                    }
                    auto h = dose_coefficient(eps, Particle::Photon, geometry);
                    if (h) {
                        gamma +=
                            std::exp(-tau_c) * (width * (sp.values[j - 1] + sp.values[j]) * 0.5 * y_c * g) * *h * 1e-12;
                    }
                }
            }
        }
    }
    SecondaryGammaDose out;
    out.neutron_dose = flux_detector * *neutron_coefficient * 1e-12;
    out.secondary_photon_dose = gamma;
    out.total_dose = out.neutron_dose + gamma;
    out.total_distance_cm = total;
    return out;
}

struct Materials {
    Material concrete = fixtures::ordinary_concrete();
    Material steel = fixtures::stainless_steel_304();
    Material water{{{"H2O", 1.0}}, "mass", 1.0};
};

void expect_close(const SecondaryGammaDose& fast, const SecondaryGammaDose& slow, const std::string& label) {
    EXPECT_LE(ulps_apart(fast.secondary_photon_dose, slow.secondary_photon_dose), 4u)
        << label << ": " << fast.secondary_photon_dose << " vs " << slow.secondary_photon_dose;
    EXPECT_LE(ulps_apart(fast.neutron_dose, slow.neutron_dose), 4u) << label;
    EXPECT_LE(ulps_apart(fast.total_dose, slow.total_dose), 4u) << label;
    EXPECT_EQ(fast.total_distance_cm, slow.total_distance_cm) << label;
    EXPECT_EQ(fast.source_strength, 1.0);
}

// ---- Hand-built: one single-nuclide layer -------------------------------------------

// Deuterium has exactly one photon-producing reaction in the tables, capture with a 6.251 MeV
// line, and no continuum: the gamma dose is that one line, written out here as
// Y (photons born per source neutron) x G (inverse square from the mid-radius) x exp(-photon
// optical thickness from the mid-radius) x the ICRP coefficient x 1e-12.
TEST(SecondaryGamma, SingleLineByHand) {
    const double e_n = 2e6;
    const auto lines = discrete_photon_lines("H2", e_n);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(continuum_photon_spectra("H2", e_n).empty());
    const auto [e_line, sigma_line] = lines[0];
    EXPECT_NEAR(e_line, 6.251e6, 1e3);

    const Material deuterium({{"H2", 1.0}}, "mass", 0.2);
    const Material lead204({{"Pb204", 1.0}}, "mass", 11.35);  // no photon-production data: attenuates only
    ASSERT_TRUE(discrete_photon_lines("Pb204", e_n).empty());
    const double atoms_d = 0.2 * 6.02214076e23 / *nuclide_mass("H2");
    const double sigma_n = atoms_d * *neutron_cross_section("H2", e_n) * 1e-24;
    const double mu_d = atoms_d * *photon_cross_section("H", e_line) * 1e-24;
    const double sigma_n_pb =
        11.35 * 6.02214076e23 / *nuclide_mass("Pb204") * *neutron_cross_section("Pb204", e_n) * 1e-24;
    const double mu_pb = 11.35 * 6.02214076e23 / *nuclide_mass("Pb204") * *photon_cross_section("Pb", e_line) * 1e-24;
    const double h_gamma = *dose_coefficient(e_line, Particle::Photon, "AP");
    const double h_n = *dose_coefficient(e_n, Particle::Neutron, "AP");

    const double t = 10.0;
    const struct {
        const char* label;
        std::vector<Layer> layers;
        BuildupModel buildup;
        double r_mid;       // where the photons are born
        double distance;    // R, the detector radius
        double tau_mid;     // neutron optical thickness to the mid-radius
        double tau_total;   // neutron optical thickness to the detector
        double tau_photon;  // photon optical thickness from the mid-radius to the detector
    } cases[] = {
        {"alone", {{deuterium, t}}, BuildupModel::none(), 5.0, 10.0, sigma_n * 5.0, sigma_n * t, mu_d * 5.0},
        {"void outside",
         {{deuterium, t}, {std::nullopt, 30.0}},
         BuildupModel::none(),
         5.0,
         40.0,
         sigma_n * 5.0,
         sigma_n * t,
         mu_d * 5.0},
        {"void inside",
         {{std::nullopt, 20.0}, {deuterium, t}},
         BuildupModel::none(),
         25.0,
         30.0,
         sigma_n * 5.0,
         sigma_n * t,
         mu_d * 5.0},
        {"lead outside",
         {{deuterium, t}, {lead204, 5.0}},
         BuildupModel::none(),
         5.0,
         15.0,
         sigma_n * 5.0,
         sigma_n * t + sigma_n_pb * 5.0,
         mu_d * 5.0 + mu_pb * 5.0},
        {"linear build-up",
         {{deuterium, t}},
         BuildupModel::linear(0.7),
         5.0,
         10.0,
         sigma_n * 5.0,
         sigma_n * t,
         mu_d * 5.0},
    };
    for (const auto& c : cases) {
        const auto r = secondary_gamma_dose(c.layers, e_n, "AP", c.buildup);
        ASSERT_TRUE(r.ok()) << c.label << ": " << error_text(r);
        const double flux_mid =
            std::exp(-c.tau_mid) * evaluate_buildup(c.buildup, c.tau_mid) / (kFourPi * c.r_mid * c.r_mid);
        const double born = sigma_line * atoms_d * 1e-24 * flux_mid * kFourPi * c.r_mid * c.r_mid * t;  // Y
        const double spread = 1.0 / (kFourPi * (c.distance - c.r_mid) * (c.distance - c.r_mid));        // G
        const double gamma = born * spread * std::exp(-c.tau_photon) * h_gamma * 1e-12;
        const double neutron = std::exp(-c.tau_total) * evaluate_buildup(c.buildup, c.tau_total) /
                               (kFourPi * c.distance * c.distance) * h_n * 1e-12;
        EXPECT_NEAR(r->secondary_photon_dose / gamma, 1.0, 1e-12) << c.label;
        EXPECT_NEAR(r->neutron_dose / neutron, 1.0, 1e-12) << c.label;
        EXPECT_EQ(r->total_dose, r->neutron_dose + r->secondary_photon_dose);
        EXPECT_EQ(r->total_distance_cm, c.distance);
        EXPECT_EQ(r->source_strength, 1.0);
    }
}

TEST(SecondaryGamma, VoidsAndNoDataGiveNoGamma) {
    const std::vector<Layer> gaps = {{std::nullopt, 10.0}, {std::nullopt, 40.0}};
    const auto r = secondary_gamma_dose(gaps, 2e6, "AP", BuildupModel::none());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->secondary_photon_dose, 0.0);
    EXPECT_EQ(r->total_dose, r->neutron_dose);
    EXPECT_EQ(r->neutron_dose,
              *point_kernel_dose(gaps, EnergySpec{2e6}, Particle::Neutron, "AP", BuildupModel::none())->dose);

    const Material no_data({{"Pb204", 1.0}, {"H1", 0.1}}, "mass", 5.0);
    EXPECT_EQ(secondary_gamma_dose({{no_data, 20.0}}, 2e6, "ISO", BuildupModel::none())->secondary_photon_dose, 0.0);

    // No layers: the distance is 0, the flux at zero distance is infinite, no photons.
    const auto bare = secondary_gamma_dose({}, 2e6, "AP", BuildupModel::none());
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->total_distance_cm, 0.0);
    EXPECT_EQ(bare->secondary_photon_dose, 0.0);
    EXPECT_TRUE(std::isinf(bare->neutron_dose));
}

TEST(SecondaryGamma, NeutronPartIsThePlainDose) {
    const Materials m;
    const std::vector<Layer> shield = {{m.concrete, 50.0}, {m.steel, 10.0}, {m.water, 20.0}};
    for (const double e : {2e6, 14.1e6}) {
        const auto coupled = secondary_gamma_dose(shield, e, "AP", BuildupModel::none());
        const auto plain = point_kernel_dose(shield, EnergySpec{e}, Particle::Neutron, "AP", BuildupModel::none());
        ASSERT_TRUE(coupled.ok());
        EXPECT_EQ(coupled->neutron_dose, *plain->dose);
        EXPECT_GT(coupled->secondary_photon_dose, 0.0);
    }
}

TEST(SecondaryGamma, Errors) {
    const Materials m;
    const Material xq({{"Xq", 1.0}}, "mass", 1.0);
    const std::vector<Layer> shield = {{m.concrete, 50.0}, {m.steel, 10.0}};
    const BuildupModel none = BuildupModel::none();
    EXPECT_EQ(error_text(secondary_gamma_dose(shield, 0.0, "AP", none)), "invalid energy: 0 eV (must be > 0)");
    EXPECT_EQ(error_text(secondary_gamma_dose({{xq, 1.0}}, -5.0, "AP", none)), "invalid energy: -5 eV (must be > 0)");
    // The neutron flux comes before the coefficient: a bad material wins over a bad geometry.
    EXPECT_EQ(error_text(secondary_gamma_dose({{m.water, 1.0}, {xq, 1.0}}, 2e6, "XX", none)), "unknown element: Xq");
    EXPECT_EQ(error_text(secondary_gamma_dose(shield, 2e6, "XX", none)),
              "unknown dose geometry: XX (expected AP, PA, RLAT, LLAT, ROT, or ISO)");
    // Outside the neutron data: the first nuclide of the first material in byte order (Al27).
    const auto high = secondary_gamma_dose(shield, 1e9, "AP", none);
    ASSERT_FALSE(high.ok());
    EXPECT_EQ(high.error().kind, CalcError::Kind::EnergyOutOfRange);
    EXPECT_EQ(high.error().name, "Al27");
    // Lower-case geometry reaches the coefficients through case folding and gives the same dose.
    const auto upper = secondary_gamma_dose(shield, 2e6, "AP", none);
    const auto lower = secondary_gamma_dose(shield, 2e6, "ap", none);
    EXPECT_EQ(lower->secondary_photon_dose, upper->secondary_photon_dose);
}

// ---- The cached computation against the slow one ----------------------------------------

// A shield split into many layers, each with its own Material object of one of three values,
// with voids between: equal values share the cache, and the sums beyond each layer are long.
std::vector<Layer> many_layers(std::size_t n) {
    std::vector<Layer> layers;
    for (std::size_t k = 0; k < n; ++k) {
        const Materials fresh;
        const Material& material = k % 3 == 0 ? fresh.concrete : (k % 3 == 1 ? fresh.water : fresh.steel);
        if (k % 7 == 6) layers.push_back({std::nullopt, 1.5});
        layers.push_back({material, 0.5 + 0.25 * static_cast<double>(k % 5)});
    }
    return layers;
}

TEST(SecondaryGamma, EqualsStraightforwardEvaluation) {
    const Materials m;
    const struct {
        const char* label;
        std::vector<Layer> layers;
        double energy;
        const char* geometry;
        BuildupModel buildup;
    } cases[] = {
        {"concrete/steel/water 2 MeV",
         {{m.concrete, 50.0}, {m.steel, 10.0}, {m.water, 20.0}},
         2e6,
         "AP",
         BuildupModel::none()},
        {"14.1 MeV, Taylor, ISO",
         {{m.concrete, 50.0}, {m.steel, 10.0}, {m.water, 20.0}},
         14.1e6,
         "ISO",
         BuildupModel::taylor(3.0, 0.05, -0.02)},
        {"voids and repeats",
         {{std::nullopt, 5.0}, {m.water, 3.0}, {std::nullopt, 2.0}, {m.steel, 4.0}, {m.water, 6.0}},
         1e6,
         "ROT",
         BuildupModel::polynomial({0.3, 0.01})},
        {"thermal, lower-case geometry",
         {{m.water, 30.0}, {m.concrete, 20.0}},
         0.0253,
         "pa",
         BuildupModel::linear(1.5)},
        {"24 layers of equal but distinct materials", many_layers(24), 2e6, "AP", BuildupModel::none()},
    };
    for (const auto& c : cases) {
        const auto fast = secondary_gamma_dose(c.layers, c.energy, c.geometry, c.buildup);
        const auto slow = slow_secondary_gamma(c.layers, c.energy, c.geometry, c.buildup);
        ASSERT_TRUE(fast.ok()) << c.label << ": " << error_text(fast);
        ASSERT_TRUE(slow.ok()) << c.label << ": " << error_text(slow);
        expect_close(*fast, *slow, c.label);
    }
}

// The weight-window planner's use: one cache, the same materials, the last layer cut at many
// radii; and the same cache then asked for another energy and geometry.
TEST(SecondaryGamma, WarmCacheGivesTheSameBits) {
    const Materials m;
    SecondaryGammaCache cache;
    const BuildupModel none = BuildupModel::none();
    for (const double outer : {20.0, 0.5, 7.25, 13.0}) {
        const std::vector<Layer> stack = {{m.concrete, 50.0}, {m.steel, 10.0}, {m.water, outer}};
        const auto warm = secondary_gamma_dose(stack, 2e6, "AP", none, cache);
        const auto fresh = secondary_gamma_dose(stack, 2e6, "AP", none);
        ASSERT_TRUE(warm.ok());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(warm->secondary_photon_dose),
                  std::bit_cast<std::uint64_t>(fresh->secondary_photon_dose))
            << outer;
        EXPECT_EQ(warm->neutron_dose, fresh->neutron_dose);
        if (outer == 7.25) expect_close(*warm, *slow_secondary_gamma(stack, 2e6, "AP", none), "cut at 7.25");
    }
    // Cut inside the steel: fewer layers, same cache.
    const std::vector<Layer> shorter = {{m.concrete, 50.0}, {m.steel, 3.5}};
    EXPECT_EQ(secondary_gamma_dose(shorter, 2e6, "AP", none, cache)->secondary_photon_dose,
              secondary_gamma_dose(shorter, 2e6, "AP", none)->secondary_photon_dose);
    // Another energy and geometry start the cache afresh.
    const std::vector<Layer> stack = {{m.concrete, 50.0}, {m.steel, 10.0}, {m.water, 20.0}};
    EXPECT_EQ(secondary_gamma_dose(stack, 14.1e6, "ISO", none, cache)->secondary_photon_dose,
              secondary_gamma_dose(stack, 14.1e6, "ISO", none)->secondary_photon_dose);
    // A material equal in value but not in identity shares the cache's work and its answer.
    const Material water_again({{"H2O", 1.0}}, "mass", 1.0);
    const std::vector<Layer> other = {{m.concrete, 50.0}, {m.steel, 10.0}, {water_again, 20.0}};
    EXPECT_EQ(secondary_gamma_dose(other, 14.1e6, "ISO", none, cache)->secondary_photon_dose,
              secondary_gamma_dose(stack, 14.1e6, "ISO", none)->secondary_photon_dose);
}

// interpolate_ascending against interpolate on every photon table and the photon dose records:
// grid points (photoelectric edges repeat energies), points between them, and points outside.
TEST(SecondaryGamma, AscendingInterpolationMatchesInterpolate) {
    std::istringstream symbols(
        "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br Kr Rb Sr Y "
        "Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re "
        "Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm");
    std::vector<const CrossSectionView*> records;
    for (std::string s; symbols >> s;) {
        records.push_back(find_photon_record(s));
        ASSERT_NE(records.back(), nullptr) << s;
    }
    for (const char* g : {"AP", "PA", "RLAT", "LLAT", "ROT", "ISO"})
        records.push_back(find_dose_record(Particle::Photon, g));

    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> log_energy(std::log(0.5), std::log(2e11));
    for (const CrossSectionView* r : records) {
        std::vector<double> xs;
        for (std::size_t k = 0; k < r->energy.size(); ++k) {
            xs.push_back(r->energy[k]);
            if (k + 1 < r->energy.size()) xs.push_back(0.5 * (r->energy[k] + r->energy[k + 1]));
        }
        for (int k = 0; k < 300; ++k) xs.push_back(std::exp(log_energy(random)));
        std::vector<double> logs;
        for (double x : xs) logs.push_back(std::log(x));
        std::vector<std::uint32_t> order(xs.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return xs[a] < xs[b]; });
        std::vector<std::optional<double>> batch;
        interpolate_ascending(r->energy, r->values, xs, logs, order, batch);
        for (std::size_t k = 0; k < xs.size(); ++k) {
            const auto one = interpolate(r->energy, r->values, xs[k]);
            ASSERT_EQ(batch[k].has_value(), one.has_value()) << r->key << " " << xs[k];
            if (one)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(*batch[k]), std::bit_cast<std::uint64_t>(*one))
                    << r->key << " " << xs[k];
        }
    }
}

TEST(SecondaryGamma, LinesFromTheRecordViewMatchTheLookup) {
    std::vector<std::pair<double, double>> lines;
    for (std::size_t r = 0; r < photon_production_table_size(); ++r) {
        const std::string_view key = photon_production_table_key(r);
        const PhotonProductionView* record = find_photon_production_record(key);
        ASSERT_NE(record, nullptr) << key;
        for (const double e : {1e-6, 1e-5, 0.0253, 1.0, 1e3, 1e5, 5e5, 1e6, 2e6, 3.3e6, 6e6, 1.41e7, 2e7, 1.5e8, 3e8}) {
            discrete_photon_lines_of(record, e, lines);
            const auto expected = discrete_photon_lines(key, e);
            ASSERT_EQ(lines.size(), expected.size()) << key << " " << e;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                ASSERT_EQ(lines[k].first, expected[k].first);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(lines[k].second),
                          std::bit_cast<std::uint64_t>(expected[k].second))
                    << key << " " << e;
            }
        }
    }
    discrete_photon_lines_of(nullptr, 1e6, lines);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace corvane
