// GP photon build-up: the formula's branches, the compiled-in coherent table against the
// evaluation, the medium lookup and the errors of an ans643 model in the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine.hpp"
#include "kernel/photon_buildup.hpp"
#include "materials/composition.hpp"
#include "shielding_fixtures.hpp"
#include "support/interpolation.hpp"

namespace corvane {
namespace {

using fixtures::error_text;

TEST(GpFormula, Branches) {
    // K = 1 exactly (c = 1, a = 0, d = 0): the linear limit 1 + (b - 1) x.
    EXPECT_DOUBLE_EQ(gp_buildup({2.5, 1.0, 0.0, 14.0, 0.0}, 3.0), 5.5);
    // K close to 1 stays on the same line (no 0/0 cancellation).
    EXPECT_NEAR(gp_buildup({2.5, 1.0 + 1e-13, 0.0, 14.0, 0.0}, 3.0), 5.5, 1e-9);
    // No depth, no build-up, whatever the exponent a (0^a is infinite for a < 0).
    EXPECT_EQ(gp_buildup({2.103, 1.441, -0.089, 14.22, 0.0378}, 0.0), 1.0);
    // B(1) = b for any coefficients.
    EXPECT_DOUBLE_EQ(gp_buildup({1.367, 0.811, 0.051, 13.67, -0.0283}, 1.0), 1.367);
}

// ENDF/B-VIII.1 photo-atomic MT502 at the evaluated point 1 MeV (barns per atom).
TEST(GpData, CoherentTableReproducesTheEvaluation) {
    const struct {
        const char* symbol;
        double barns;
    } cases[] = {{"H", 4.62809e-06}, {"Fe", 0.040323735}, {"Pb", 0.956686445}};
    for (const auto& c : cases) {
        const CrossSectionView* record = find_coherent_record(c.symbol);
        ASSERT_NE(record, nullptr) << c.symbol;
        EXPECT_NEAR(*interpolate(record->energy, record->values, 1e6), c.barns, 1e-3 * c.barns) << c.symbol;
        EXPECT_LE(record->energy.front(), GP_LOW_EV);
        EXPECT_GE(record->energy.back(), GP_HIGH_EV);
    }
    EXPECT_EQ(find_coherent_record("Xx"), nullptr);
}

TEST(GpData, Media) {
    EXPECT_EQ(gp_medium_count(), 26u);
    EXPECT_EQ(gp_medium_name(0), "air");
    EXPECT_EQ(gp_medium_name(25), "water");
    auto lead = find_gp_medium("lead");
    ASSERT_TRUE(lead.ok());
    EXPECT_EQ(gp_medium_name(*lead), "lead");
    EXPECT_EQ(error_text(find_gp_medium("Lead")).rfind("unknown build-up medium: Lead (expected air, aluminum, ", 0),
              0u);
}

TEST(GpEngine, CoherentShareOfLeadAt1MeV) {
    // 0.956686445 / 24.3470813 b (ENDF/B-VIII.1, MT502 / MT501).
    const Material lead{{{"Pb", 1.0}}, "mass", 11.35};
    auto coherent = coherent_attenuation(lead, 1e6);
    auto total = material_cross_section(lead, 1e6, Particle::Photon);
    ASSERT_TRUE(coherent.ok() && total.ok());
    EXPECT_NEAR(*coherent / *total, 0.956686445 / 24.3470813, 1e-3 * 0.0393);
}

TEST(GpEngine, ErrorsComeBeforeAnyLayerIsRead) {
    // The bad composition would fail first if the layers were read before the model's checks.
    const std::vector<Layer> layers = {Layer{Material{{{"Xx", 1.0}}, "mass", 1.0}, 1.0}};
    const BuildupModel model = BuildupModel::ans643(std::nullopt, std::nullopt, MultilayerRule::Outermost);
    EXPECT_EQ(error_text(point_kernel_flux(layers, 1e6, Particle::Neutron, model)),
              "GP build-up factors are for photons, not for a neutron source");
    EXPECT_EQ(error_text(point_kernel_flux(layers, 1e4, Particle::Photon, model)),
              "energy 10000 eV is outside the GP build-up range [15000, 15000000] eV");
    EXPECT_EQ(error_text(point_kernel_flux(layers, 0.0, Particle::Photon, model)),
              "invalid energy: 0 eV (must be > 0)");
}

TEST(GpEngine, OtherModelsIgnoreTheGpChecks) {
    const std::vector<Layer> layers = {Layer{Material{{{"H2O", 1.0}}, "mass", 1.0}, 10.0}};
    auto r = point_kernel_flux(layers, 1e6, Particle::Neutron,
                               BuildupModel::geometric_progression({2.103, 1.441, -0.089, 14.22, 0.0378}));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_DOUBLE_EQ(r->buildup_factor, gp_buildup({2.103, 1.441, -0.089, 14.22, 0.0378}, r->optical_thickness));
}

}  // namespace
}  // namespace corvane
