// The responses beside the effective-dose geometries (H*(10), air kerma, exposure): their names,
// their values at tabulated energies against the publications, the particle rule, and the
// dose-rate units.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "data/dose_response.hpp"
#include "kernel/dose.hpp"

namespace corvane {
namespace {

TEST(DoseResponse, NamesAreExactForTheCalculationsAndCaseBlindForTheLookup) {
    for (const char* name : {"H*(10)", "air-kerma", "exposure", "AP", "ISO"}) EXPECT_TRUE(is_dose_name(name)) << name;
    for (const char* name : {"h*(10)", "Air-Kerma", "EXPOSURE", "H*10", "kerma", "air kerma", ""})
        EXPECT_FALSE(is_dose_name(name)) << name;
    // The keyed lookup folds the case, as it does for the geometries.
    EXPECT_DOUBLE_EQ(*dose_coefficient(1e6, Particle::Photon, "air-KERMA"),
                     *dose_coefficient(1e6, Particle::Photon, "air-kerma"));
    EXPECT_DOUBLE_EQ(*dose_coefficient(1e6, Particle::Neutron, "h*(10)"), 416.0);
}

// The check of the calculation functions' geometry argument, with the message the module raises.
TEST(DoseResponse, CheckOfTheGeometryArgument) {
    for (const char* name : {"H*(10)", "air-kerma", "exposure", "AP", "PA", "RLAT", "LLAT", "ROT", "ISO"})
        EXPECT_TRUE(check_dose_name(name).ok()) << name;
    const auto refused = check_dose_name("ap");
    ASSERT_FALSE(refused.ok());
    const std::string six = "[\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", \"ISO\"]";
    EXPECT_EQ(refused.message(), "invalid geometry ap: must be one of " + six);
    EXPECT_EQ(check_dose_name("").message(), "invalid geometry : must be one of " + six);
}

// Values at tabulated energies, pSv cm^2 (H*(10)) or p-unit cm^2, and their sources.
TEST(DoseResponse, CoefficientsAtTabulatedEnergies) {
    // mu_en/rho of dry air (NIST SRD 126, "Air, Dry (near sea level)"): 0.02789 cm^2/g at 1 MeV,
    // 0.02325 at 100 keV, 0.01450 at 10 MeV. K/phi = E[J] mu_en/rho x 1000 g/kg, in pGy cm^2.
    const double j_per_mev = 1.602176634e-13;
    auto kerma = [&](double mev, double mu_en) { return mev * j_per_mev * mu_en * 1e3 * 1e12; };
    const double gy_per_r = 33.97 * 2.58e-4;  // W/e x 1 R
    struct Case {
        const char* response;
        Particle particle;
        double energy_ev;
        double expected;
        double tolerance;  // relative
    } cases[] = {
        // ICRP 74 Table A.21 (photons) and A.42 (neutrons), as tabulated.
        {"H*(10)", Particle::Photon, 1e6, 5.2, 1e-12},
        {"H*(10)", Particle::Photon, 6e4, 0.51, 1e-12},
        {"H*(10)", Particle::Photon, 1e7, 25.6, 1e-12},
        {"H*(10)", Particle::Neutron, 1e6, 416.0, 1e-12},
        {"H*(10)", Particle::Neutron, 0.0253, 10.6, 1e-12},
        {"H*(10)", Particle::Neutron, 1.4e7, 520.0, 1e-12},
        // The element sum reproduces NIST's own air table to its four digits.
        {"air-kerma", Particle::Photon, 1e6, kerma(1.0, 0.02789), 5e-4},
        {"air-kerma", Particle::Photon, 1e5, kerma(0.1, 0.02325), 5e-4},
        {"air-kerma", Particle::Photon, 1e7, kerma(10.0, 0.01450), 5e-4},
        {"exposure", Particle::Photon, 1e6, kerma(1.0, 0.02789) / gy_per_r, 5e-4},
    };
    for (const Case& c : cases) {
        auto h = dose_coefficient(c.energy_ev, c.particle, c.response);
        ASSERT_TRUE(h) << c.response << " " << c.energy_ev;
        EXPECT_NEAR(*h, c.expected, c.tolerance * c.expected) << c.response << " " << c.energy_ev;
    }
    // 1 MeV: 4.47 pGy cm^2, the textbook value (e.g. ICRP 116's E/phi 4.49 over E/K 1.00 for AP).
    EXPECT_NEAR(*dose_coefficient(1e6, Particle::Photon, "air-kerma"), 4.47, 0.01);
}

TEST(DoseResponse, PhotonOnlyResponsesRefuseNeutrons) {
    for (const char* name : {"air-kerma", "exposure"}) {
        auto h = dose_coefficient(1e6, Particle::Neutron, name);
        ASSERT_FALSE(h) << name;
        EXPECT_EQ(h.error().kind, CalcError::Kind::ResponseParticle);
        EXPECT_EQ(find_dose_record(Particle::Neutron, name), nullptr);
    }
    // Outside the ICRP 74 photon range (10 keV to 10 MeV): the range error, as for a geometry.
    auto low = dose_coefficient(5e3, Particle::Photon, "H*(10)");
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().kind, CalcError::Kind::EnergyOutOfRange);
}

TEST(DoseResponse, DoseCarriesTheResponseUnit) {
    const std::vector<Layer> layers{Layer{std::nullopt, 10.0}};
    struct Case {
        const char* name;
        DoseUnit unit;
    } cases[] = {{"AP", DoseUnit::Sievert},
                 {"H*(10)", DoseUnit::Sievert},
                 {"air-kerma", DoseUnit::Gray},
                 {"exposure", DoseUnit::Roentgen}};
    for (const Case& c : cases) {
        auto mono = point_kernel_dose(layers, EnergySpec{1e6}, Particle::Photon, c.name, BuildupModel::none());
        auto spectrum = point_kernel_dose(layers, EnergySpec{Spectrum{{1e6, 1.0}, {2e6, 1.0}}}, Particle::Photon,
                                          c.name, BuildupModel::none());
        ASSERT_TRUE(mono && spectrum) << c.name;
        EXPECT_EQ(mono->dose_unit, c.unit) << c.name;
        EXPECT_EQ(spectrum->dose_unit, c.unit) << c.name;
    }
}

TEST(DoseRateUnits, FactorsFromTheDosePerSecond) {
    struct Case {
        DoseUnit dose;
        const char* unit;
        double factor;
    } cases[] = {
        {DoseUnit::Sievert, "Sv/s", 1.0},
        {DoseUnit::Sievert, "Sv/h", 3600.0},
        {DoseUnit::Sievert, "mSv/h", 3.6e6},
        {DoseUnit::Sievert, "uSv/h", 3.6e9},
        {DoseUnit::Sievert, "\u00b5Sv/h", 3.6e9},  // micro sign
        {DoseUnit::Sievert, "\u03bcSv/h", 3.6e9},  // Greek small mu
        {DoseUnit::Sievert, "nSv/s", 1e9},
        {DoseUnit::Sievert, "pSv/s", 1e12},
        {DoseUnit::Sievert, "rem/h", 3.6e5},  // 1 rem = 0.01 Sv
        {DoseUnit::Sievert, "mrem/h", 3.6e8},
        {DoseUnit::Gray, "Gy/h", 3600.0},
        {DoseUnit::Gray, "mrad/h", 3.6e8},  // 1 rad = 0.01 Gy
        {DoseUnit::Gray, "R/s", 1.0 / (33.97 * 2.58e-4)},
        {DoseUnit::Roentgen, "mR/h", 3.6e6},
        {DoseUnit::Roentgen, "\u03bcR/h", 3.6e9},
        {DoseUnit::Roentgen, "Gy/s", 33.97 * 2.58e-4},
        {DoseUnit::Roentgen, "rad/s", 33.97 * 2.58e-2},
    };
    for (const Case& c : cases) {
        auto f = dose_rate_factor(c.dose, c.unit);
        ASSERT_TRUE(f) << c.unit << ": " << f.message();
        EXPECT_NEAR(*f, c.factor, 1e-12 * c.factor) << c.unit;
    }
}

TEST(DoseRateUnits, UnknownUnitsAndMixedKindsAreRefused) {
    for (const char* unit : {"Sv", "Sv/min", "kSv/h", "mSV/h", "mr/h", "/h", "", "msv/h", "mmSv/h", "Sv/h "}) {
        auto f = dose_rate_factor(DoseUnit::Sievert, unit);
        ASSERT_FALSE(f) << unit;
        EXPECT_NE(f.message().find("unknown dose-rate unit"), std::string::npos) << unit;
    }
    for (const char* unit : {"mR/h", "Gy/h", "mrad/h"}) {
        auto f = dose_rate_factor(DoseUnit::Sievert, unit);
        ASSERT_FALSE(f) << unit;
        EXPECT_NE(f.message().find("cannot give a dose in Sv"), std::string::npos) << f.message();
    }
    for (DoseUnit air : {DoseUnit::Gray, DoseUnit::Roentgen}) {
        for (const char* unit : {"mSv/h", "rem/h"}) EXPECT_FALSE(dose_rate_factor(air, unit)) << unit;
    }
}

}  // namespace
}  // namespace corvane
