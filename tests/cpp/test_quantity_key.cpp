// Quantity keys and the total dose of a neutron source built from its parts.
#include <gtest/gtest.h>

#include "kernel/quantity_key.hpp"

using namespace corvane;

TEST(QuantityKey, KeysAndTheirParts) {
    EXPECT_EQ(flux_key(Particle::Photon), "flux-photon");
    EXPECT_EQ(dose_key("AP", Particle::Neutron), "dose-AP-neutron");
    EXPECT_EQ(dose_key("ROT", COUPLED_PHOTON_PART), "dose-ROT-coupled-photon");
    std::string_view geometry;
    EXPECT_TRUE(split_dose_key("dose-LLAT-total", TOTAL_PART, geometry));
    EXPECT_EQ(geometry, "LLAT");
    EXPECT_FALSE(split_dose_key("dose-AP-subtotal", TOTAL_PART, geometry));  // "-total" must be a whole part
    EXPECT_FALSE(split_dose_key("flux-total", TOTAL_PART, geometry));
}

TEST(QuantityKey, TotalDoseFromNeutronAndCoupledPhoton) {
    // By hand: 3 + 1 = 4; sqrt(0.3^2 + 0.4^2) = 0.5; with pk = 2: B(total) = 4 / 2, B(photon) = 1 / 2.
    const DoseTotal with_pk = synthesize_dose_total(3.0, 0.3, 1.0, 0.4, 2.0);
    EXPECT_DOUBLE_EQ(with_pk.mc, 4.0);
    EXPECT_DOUBLE_EQ(with_pk.std_dev, 0.5);
    ASSERT_TRUE(with_pk.buildup && with_pk.photon_buildup);
    EXPECT_DOUBLE_EQ(*with_pk.buildup, 2.0);
    EXPECT_DOUBLE_EQ(*with_pk.photon_buildup, 0.5);
    // No point-kernel reference, or a zero one: the sum and its deviation only.
    for (const std::optional<double> pk : {std::optional<double>{}, std::optional<double>{0.0}}) {
        const DoseTotal t = synthesize_dose_total(3.0, 0.3, 1.0, 0.4, pk);
        EXPECT_DOUBLE_EQ(t.mc, 4.0);
        EXPECT_FALSE(t.buildup || t.photon_buildup);
    }
}
