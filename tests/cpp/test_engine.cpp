// The point-kernel engine: build-up models, spectra, attenuation, flux and dose.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/nuclide_data.hpp"
#include "engine.hpp"
#include "materials/composition.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

using fixtures::error_text;
using fixtures::kFourPi;

struct Shielding {
    Material water{{{"H2O", 1.0}}, "mass", 1.0};
    Material iron{{{"Fe", 1.0}}, "mass", 7.874};
    Material lead{{{"Pb", 1.0}}, "mass", 11.35};
    Material concrete = fixtures::ordinary_concrete();
};

// ---- Build-up models, spectra, small checks ----------------------------------------------

TEST(Buildup, Models) {
    const struct {
        const char* label;
        BuildupModel model;
        double tau;
        double expected;
    } cases[] = {
        {"none", BuildupModel::none(), 7.0, 1.0},
        {"linear", BuildupModel::linear(0.5), 2.0, 2.0},
        {"polynomial", BuildupModel::polynomial({0.5, 0.25}), 2.0, 3.0},
        {"empty polynomial", BuildupModel::polynomial({}), 5.0, 1.0},
        {"taylor A=1", BuildupModel::taylor(1.0, 0.3, -0.1), 2.0, std::exp(-0.6)},
        {"taylor A=0", BuildupModel::taylor(0.0, 0.3, -0.1), 2.0, std::exp(0.2)},
        {"taylor at 0", BuildupModel::taylor(12.0, -0.11, 0.04), 0.0, 1.0},
        {"taylor mixed", BuildupModel::taylor(3.0, 0.1, -0.05), 4.0, 3.0 * std::exp(-0.4) - 2.0 * std::exp(0.2)},
        {"constant", BuildupModel::constant(3.5), 9.0, 3.5},
        {"negative linear kept", BuildupModel::linear(-1.0), 3.0, -2.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(evaluate_buildup(c.model, c.tau), c.expected, 1e-14) << c.label;
}

TEST(Layers, ThicknessAndGeometryNames) {
    EXPECT_TRUE(validate_thickness(10.0).ok());
    EXPECT_TRUE(validate_thickness(1e-7).ok());
    EXPECT_EQ(validate_thickness(0.0).error().text(), "invalid layer thickness: 0 (must be > 0)");
    EXPECT_EQ(validate_thickness(-1.0).error().text(), "invalid layer thickness: -1 (must be > 0)");
    EXPECT_EQ(validate_thickness(NAN).error().text(), "invalid layer thickness: NaN (must be > 0)");
    for (const char* g : {"AP", "PA", "RLAT", "LLAT", "ROT", "ISO"}) EXPECT_TRUE(is_dose_geometry_name(g)) << g;
    for (const char* g : {"ap", "Ap", "AP ", "", "LAT"}) EXPECT_FALSE(is_dose_geometry_name(g)) << g;
}

TEST(Layers, NormaliseSpectrum) {
    const std::string zero = "invalid energy: 0 eV (must be > 0)";
    EXPECT_EQ(error_text(normalise_spectrum({})), zero);
    EXPECT_EQ(error_text(normalise_spectrum({{1e6, 1.0}, {2e6, -1.0}})), zero);
    EXPECT_EQ(error_text(normalise_spectrum({{1e6, 0.0}})), zero);
    const auto half = normalise_spectrum({{1e6, 2.0}, {2e6, 2.0}});
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(*half, (Spectrum{{1e6, 0.5}, {2e6, 0.5}}));
    // A negative or non-finite weight would give a negative or NaN dose: refused, after the sum.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(error_text(normalise_spectrum({{1e6, 2.0}, {2e6, -1.0}})),
              "invalid spectrum weight: -1 at 2000000 eV (must be finite and >= 0)");
    EXPECT_EQ(error_text(normalise_spectrum({{1e6, 1.0}, {3e6, inf}})),
              "invalid spectrum weight: inf at 3000000 eV (must be finite and >= 0)");
    // Weights whose sum overflows normalise exactly like small ones.
    const auto huge = normalise_spectrum({{1e6, 1e308}, {2e6, 1e308}, {3e6, 0.0}});
    ASSERT_TRUE(huge.ok());
    EXPECT_EQ(*huge, (Spectrum{{1e6, 0.5}, {2e6, 0.5}, {3e6, 0.0}}));
}

// ---- Attenuation ---------------------------------------------------------------------

using fixtures::reference_cross_section;

TEST(Attenuation, MaterialCrossSectionEqualsKeyedLookups) {
    const Shielding s;
    const Material steel({{"Fe", 0.695}, {"Cr", 0.19}, {"Ni", 0.095}, {"Mn", 0.02}}, "mass", 8.0);
    const Material bad({{"Fe", 1.0}, {"Xq", 1.0}}, "mass", 1.0);
    for (const Material* m : {&s.water, &s.iron, &s.lead, &s.concrete, &steel, &bad}) {
        for (const Particle p : {Particle::Neutron, Particle::Photon}) {
            for (const double e : {1e-6, 0.0253, 1e3, 662e3, 1e6, 1.25e6, 2e6, 1.41e7, 1e12}) {
                const auto expected = reference_cross_section(*m, e, p);
                for (int repeat = 0; repeat < 2; ++repeat) {  // the second answer comes from the memo
                    const auto got = material_cross_section(*m, e, p);
                    ASSERT_EQ(got.ok(), expected.ok());
                    if (got.ok()) {
                        EXPECT_EQ(*got, *expected) << e;
                    } else {
                        EXPECT_EQ(got.error().text(), expected.error().text());
                    }
                }
            }
        }
    }
}

// The memo holds a whole spectrum's energies: two passes over 3,000 energies of both particles,
// and a pass over more energies than the memo can hold, which then starts afresh. Every answer
// is the computed one, bit for bit.
TEST(Attenuation, MemoOfManyEnergiesAnswersTheComputedValue) {
    const Shielding s;
    for (const std::size_t count : {std::size_t{3000}, std::size_t{20000}}) {
        const Material fresh(s.concrete.composition(), s.concrete.fraction(), s.concrete.density());
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t k = 0; k < count; k += (pass == 0 ? 1 : 7)) {
                const double e = 2e4 * std::pow(1e7 / 2e4, static_cast<double>(k) / static_cast<double>(count));
                for (const Particle p : {Particle::Neutron, Particle::Photon}) {
                    const auto got = material_cross_section(fresh, e, p);
                    ASSERT_TRUE(got.ok());
                    ASSERT_EQ(*got, *reference_cross_section(fresh, e, p)) << e;
                }
            }
        }
    }
}

// Narrow-beam transmission exp(-mu/rho x rho x t) against the NIST photon attenuation data,
// total attenuation with coherent scattering, cm^2/g. 1.0 and 1.25 MeV: Hubbell & Seltzer,
// NIST SRD 126 (X-ray mass attenuation coefficients), table values. 0.662 MeV (between the
// table's 0.6 and 0.8 MeV points): XCOM (Berger et al., NIST SRD 8), water 0.0857, iron 0.0734,
// lead 0.1103. Tolerance 2 % on the transmission.
TEST(Attenuation, PhotonTransmissionAgainstNist) {
    const Shielding s;
    const struct {
        const char* label;
        const Material* material;
        double thickness;
        double energy;
        double mu_rho;
    } cases[] = {
        {"water 0.662", &s.water, 10.0, 0.662e6, 0.0857}, {"water 1.0", &s.water, 10.0, 1.0e6, 0.07072},
        {"water 1.25", &s.water, 10.0, 1.25e6, 0.06323},  {"iron 0.662", &s.iron, 5.0, 0.662e6, 0.0734},
        {"iron 1.0", &s.iron, 5.0, 1.0e6, 0.05995},       {"iron 1.25", &s.iron, 5.0, 1.25e6, 0.05350},
        {"lead 0.662", &s.lead, 2.0, 0.662e6, 0.1103},    {"lead 1.0", &s.lead, 2.0, 1.0e6, 0.07102},
        {"lead 1.25", &s.lead, 2.0, 1.25e6, 0.05876},
    };
    for (const auto& c : cases) {
        const auto t = layer_stack_transmission({{*c.material, c.thickness}}, c.energy, Particle::Photon);
        ASSERT_TRUE(t.ok()) << c.label;
        const double expected = std::exp(-c.mu_rho * c.material->density() * c.thickness);
        EXPECT_NEAR(*t / expected, 1.0, 0.02) << c.label;
    }
}

// The classic handbook removal cross section of water for fission neutrons is about 0.103 /cm
// (Chilton, Shultis & Faw, Principles of Radiation Shielding, table of Sigma_R). The tables give
// 0.277 /cm at 1 MeV (hydrogen scattering is large there), 0.119 at 2 MeV, 0.076 at 5 MeV and
// 0.060 at 10 MeV: of that size over the 2-10 MeV band that dominates fission-neutron removal.
TEST(Attenuation, WaterRemovalCrossSection) {
    const Shielding s;
    for (const double e : {2e6, 3e6, 5e6, 8e6, 10e6}) {
        const auto sigma = material_cross_section(s.water, e, Particle::Neutron);
        ASSERT_TRUE(sigma.ok());
        EXPECT_GT(*sigma, 0.05) << e;
        EXPECT_LT(*sigma, 0.15) << e;
    }
    EXPECT_GT(*material_cross_section(s.water, 1e6, Particle::Neutron), 0.1);
}

TEST(Attenuation, TransmissionEdgeCases) {
    const Shielding s;
    EXPECT_EQ(*layer_stack_transmission({}, 1e6, Particle::Neutron), 1.0);
    EXPECT_EQ(error_text(layer_stack_transmission({}, 0.0, Particle::Neutron)), "invalid energy: 0 eV (must be > 0)");
    const Layer gap{std::nullopt, 25.0};
    EXPECT_EQ(*layer_stack_transmission({gap, gap}, 3e6, Particle::Photon), 1.0);

    // Two layers of 2 and 3 cm transmit like one of 5 cm.
    const auto split = layer_stack_transmission({{s.iron, 2.0}, {s.iron, 3.0}}, 1e6, Particle::Photon);
    const auto whole = layer_stack_transmission({{s.iron, 5.0}}, 1e6, Particle::Photon);
    EXPECT_NEAR(*split / *whole, 1.0, 1e-14);

    // A spectrum averages transmissions, not optical thicknesses.
    const std::vector<Layer> shield = {{s.concrete, 20.0}};
    const double t1 = *layer_stack_transmission(shield, 0.5e6, Particle::Photon);
    const double t2 = *layer_stack_transmission(shield, 2e6, Particle::Photon);
    const auto mean = spectrum_transmission(shield, {{0.5e6, 1.0}, {2e6, 1.0}}, Particle::Photon);
    EXPECT_NEAR(*mean, (t1 + t2) / 2, 1e-16);
    EXPECT_EQ(error_text(spectrum_transmission(shield, {}, Particle::Photon)), "invalid energy: 0 eV (must be > 0)");
}

TEST(Attenuation, FirstErrorWins) {
    const Shielding s;
    const Material xq({{"Xq", 1.0}}, "mass", 1.0);
    const Material lower({{"h2o", 1.0}}, "mass", 1.0);
    // The energy is checked before any layer.
    EXPECT_EQ(error_text(layer_stack_transmission({{xq, 1.0}}, -5.0, Particle::Neutron)),
              "invalid energy: -5 eV (must be > 0)");
    // Layers innermost first; a void layer needs no lookup.
    EXPECT_EQ(
        error_text(layer_stack_transmission({{std::nullopt, 1.0}, {xq, 1.0}, {lower, 1.0}}, 1e6, Particle::Photon)),
        "unknown element: Xq");
    // Outside the photon tables (1 eV to 1e11 eV): the first nuclide of water, H1, names its element.
    EXPECT_EQ(error_text(layer_stack_transmission({{s.water, 1.0}}, 1e12, Particle::Photon)),
              "energy 1000000000000 eV is outside data range [1, 100000000000] for nuclide H");
    const auto below = layer_stack_transmission({{s.water, 1.0}}, 1e-6, Particle::Neutron);
    ASSERT_FALSE(below.ok());
    EXPECT_EQ(below.error().kind, CalcError::Kind::EnergyOutOfRange);
    EXPECT_EQ(below.error().name, "H1");
    EXPECT_EQ(below.error().low, 1e-5);
    // A spectrum energy <= 0 fails in list order, even with weight 0.
    EXPECT_EQ(
        error_text(spectrum_transmission({{s.water, 1.0}}, {{1e6, 1.0}, {-5.0, 0.0}, {0.0, 1.0}}, Particle::Neutron)),
        "invalid energy: -5 eV (must be > 0)");
}

// ---- Flux and dose -------------------------------------------------------------------

TEST(Flux, HandCalculations) {
    const BuildupModel none = BuildupModel::none();
    const Layer void10{std::nullopt, 10.0};

    const auto one = point_kernel_flux({void10}, 1e6, Particle::Neutron, none);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->optical_thickness, 0.0);
    EXPECT_EQ(one->transmission_fraction, 1.0);
    EXPECT_EQ(one->total_distance_cm, 10.0);
    EXPECT_DOUBLE_EQ(one->flux, 1.0 / (kFourPi * 100.0));
    EXPECT_FALSE(one->dose.has_value());
    EXPECT_EQ(one->source_strength, 1.0);

    const auto doubled = point_kernel_flux({void10}, 1e6, Particle::Neutron, BuildupModel::constant(2.0));
    EXPECT_EQ(doubled->flux, 2.0 * one->flux);
    EXPECT_EQ(doubled->buildup_factor, 2.0);

    // No layers: R = 0 and the flux follows IEEE arithmetic.
    const auto bare = point_kernel_flux({}, 1e6, Particle::Photon, none);
    EXPECT_EQ(bare->total_distance_cm, 0.0);
    EXPECT_EQ(bare->flux, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(point_kernel_flux({}, 1e6, Particle::Photon, BuildupModel::constant(0.0))->flux));

    // Through matter: exp(-tau) / (4 pi R^2) x B with the Taylor factor at tau.
    const Shielding s;
    const BuildupModel taylor = BuildupModel::taylor(10.0, 0.1, -0.03);
    const auto through = point_kernel_flux({{s.water, 10.0}, {s.iron, 5.0}}, 1.25e6, Particle::Photon, taylor);
    const double tau = *material_cross_section(s.water, 1.25e6, Particle::Photon) * 10.0 +
                       *material_cross_section(s.iron, 1.25e6, Particle::Photon) * 5.0;
    EXPECT_NEAR(through->optical_thickness, tau, 1e-14);
    EXPECT_NEAR(through->flux / (std::exp(-tau) / (kFourPi * 225.0) * evaluate_buildup(taylor, tau)), 1.0, 1e-13);
}

// ICRP Publication 116 coefficients at 1 MeV: photon AP 4.49 and ISO 3.25, neutron AP 301 and
// ISO 137 pSv cm^2. A bare source at 100 cm behind one void layer: dose = h / (4 pi 100^2) pSv.
TEST(Dose, BareSourceAt100cm) {
    const std::vector<Layer> gap = {{std::nullopt, 100.0}};
    const struct {
        Particle particle;
        const char* geometry;
        double coefficient;
    } cases[] = {{Particle::Photon, "AP", 4.49},
                 {Particle::Photon, "ISO", 3.25},
                 {Particle::Neutron, "AP", 301.0},
                 {Particle::Neutron, "ISO", 137.0}};
    for (const auto& c : cases) {
        const auto r = point_kernel_dose(gap, EnergySpec{1e6}, c.particle, c.geometry, BuildupModel::none());
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r->dose.has_value());
        EXPECT_DOUBLE_EQ(*r->dose, c.coefficient * 1e-12 / (kFourPi * 100.0 * 100.0)) << c.geometry;
    }
    // The coefficient lookup folds case; an unknown geometry fails there.
    const auto lower = point_kernel_dose(gap, EnergySpec{1e6}, Particle::Photon, "ap", BuildupModel::none());
    EXPECT_EQ(*lower->dose,
              *point_kernel_dose(gap, EnergySpec{1e6}, Particle::Photon, "AP", BuildupModel::none())->dose);
    EXPECT_EQ(error_text(point_kernel_dose(gap, EnergySpec{1e6}, Particle::Photon, "XX", BuildupModel::none())),
              "unknown dose geometry: XX (expected AP, PA, RLAT, LLAT, ROT, or ISO)");
    // Photon coefficients start at 10 keV.
    EXPECT_EQ(error_text(point_kernel_dose(gap, EnergySpec{5e3}, Particle::Photon, "AP", BuildupModel::none())),
              "energy 5000 eV is outside data range [10000, 10000000000] for nuclide photon dose AP");
}

TEST(Dose, SpectrumIsWeightedMean) {
    const Shielding s;
    const std::vector<Layer> shield = {{s.water, 10.0}, {s.concrete, 30.0}, {s.iron, 5.0}};
    const BuildupModel taylor = BuildupModel::taylor(10.0, 0.1, -0.03);

    // One line is the mono-energetic calculation.
    const auto mono = point_kernel_dose(shield, EnergySpec{1.25e6}, Particle::Photon, "AP", taylor);
    const auto line = point_kernel_dose(shield, EnergySpec{Spectrum{{1.25e6, 3.0}}}, Particle::Photon, "AP", taylor);
    ASSERT_TRUE(mono.ok());
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line->dose, *mono->dose);
    EXPECT_EQ(line->flux, mono->flux);
    EXPECT_EQ(line->optical_thickness, mono->optical_thickness);

    // Weights 1 and 3 give 0.25 and 0.75 of each field.
    const auto a = point_kernel_dose(shield, EnergySpec{0.662e6}, Particle::Photon, "AP", taylor);
    const auto mixed =
        point_kernel_dose(shield, EnergySpec{Spectrum{{0.662e6, 1.0}, {1.25e6, 3.0}}}, Particle::Photon, "AP", taylor);
    ASSERT_TRUE(mixed.ok());
    EXPECT_NEAR(*mixed->dose / (0.25 * *a->dose + 0.75 * *mono->dose), 1.0, 1e-14);
    EXPECT_NEAR(mixed->optical_thickness, 0.25 * a->optical_thickness + 0.75 * mono->optical_thickness, 1e-12);
    EXPECT_NEAR(mixed->transmission_fraction, 0.25 * a->transmission_fraction + 0.75 * mono->transmission_fraction,
                1e-20);
    EXPECT_NE(mixed->transmission_fraction, std::exp(-mixed->optical_thickness));
    EXPECT_EQ(mixed->total_distance_cm, 45.0);

    const auto flux_only = spectrum_flux(shield, {{0.662e6, 1.0}, {1.25e6, 3.0}}, Particle::Photon, taylor);
    EXPECT_FALSE(flux_only->dose.has_value());
    EXPECT_EQ(flux_only->flux, mixed->flux);

    // Every energy is evaluated: one outside the coefficient table fails the call, weight 0 or not.
    EXPECT_EQ(error_text(point_kernel_dose(shield, EnergySpec{Spectrum{{1e6, 1.0}, {5e3, 0.0}}}, Particle::Photon, "AP",
                                           taylor)),
              "energy 5000 eV is outside data range [10000, 10000000000] for nuclide photon dose AP");
    EXPECT_EQ(error_text(point_kernel_dose(shield, EnergySpec{Spectrum{}}, Particle::Photon, "AP", taylor)),
              "invalid energy: 0 eV (must be > 0)");
}

}  // namespace
}  // namespace corvane
