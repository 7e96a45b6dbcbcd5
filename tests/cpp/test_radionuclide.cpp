// The chain solution behind decay_photon_lines where the textbook Bateman sum fails: equal and
// nearly equal decay constants, and decay constants eleven decades apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/radionuclide.hpp"

namespace corvane {
namespace {

// A_n(t) / A_1(0) for equal decay constants mu = lambda t: mu^(n-1) e^-mu / (n-1)! (the Poisson
// term; the limit of Bateman's sum as the constants merge).
TEST(Bateman, EqualDecayConstantsGiveThePoissonTerms) {
    for (double mu : {1e-6, 0.3, 1.0, 7.5, 40.0}) {
        EXPECT_NEAR(bateman_activity_ratio({mu, mu}) / (mu * std::exp(-mu)), 1.0, 1e-14) << mu;
        EXPECT_NEAR(bateman_activity_ratio({mu, mu, mu}) / (mu * mu * std::exp(-mu) / 2.0), 1.0, 1e-14) << mu;
        EXPECT_NEAR(bateman_activity_ratio({mu, mu, mu, mu}) / (std::pow(mu, 3) * std::exp(-mu) / 6.0), 1.0, 1e-13);
    }
}

// Two members: mu_2 (e^-mu_1 - e^-mu_2) / (mu_2 - mu_1), the closed form, evaluated with expm1 so
// that it stays exact when mu_1 and mu_2 almost coincide.
double two_members(double mu1, double mu2) { return mu2 * std::exp(-mu1) * -std::expm1(-(mu2 - mu1)) / (mu2 - mu1); }

TEST(Bateman, TwoMembersMatchTheClosedFormFromNearlyEqualToFarApart) {
    for (double mu1 : {1e-3, 0.5, 3.0})
        for (double gap : {1e-12, 1e-6, 1e-2, 0.9, 1.1, 30.0, 1e6})
            EXPECT_NEAR(bateman_activity_ratio({mu1, mu1 + gap}) / two_members(mu1, mu1 + gap), 1.0, 1e-13)
                << mu1 << " " << gap;
}

TEST(Bateman, ShortLivedDaughtersFollowTheirParent) {
    // A long-lived parent (mu = 1e-3) over daughters with mu of 1e5 and 1e8: each is in
    // equilibrium, A_i = A_1(t) prod mu_k / (mu_k - mu_1).
    const double a1 = std::exp(-1e-3);
    EXPECT_NEAR(bateman_activity_ratio({1e-3, 1e5}), a1 * 1e5 / (1e5 - 1e-3), 1e-15);
    EXPECT_NEAR(bateman_activity_ratio({1e-3, 1e5, 1e8}), a1 * 1e5 / (1e5 - 1e-3) * 1e8 / (1e8 - 1e-3), 1e-15);
    // A long-lived daughter of a short-lived parent: mu_2 e^-mu_2 / (mu_1 - mu_2) once the parent
    // is gone.
    EXPECT_NEAR(bateman_activity_ratio({1e5, 1e-3}) / (std::exp(-1e-3) * 1e-3 / (1e5 - 1e-3)), 1.0, 1e-12);
}

TEST(Bateman, EarlyIngrowthIsTheLeadingTerm) {
    // At small t, A_n / A_1(0) = mu_2 ... mu_n / (n-1)! to first order; Bateman's sum cancels
    // catastrophically there.
    const std::vector<double> mu{1e-12, 2e-10, 3e-9, 5e-8};
    EXPECT_NEAR(bateman_activity_ratio(mu) / (2e-10 * 3e-9 * 5e-8 / 6.0), 1.0, 1e-6);
    EXPECT_GT(bateman_activity_ratio({1e-30, 1e-30, 1e-30}), 0.0);
}

TEST(Bateman, FullyDecayedChainsGiveZeroNotNaN) {
    EXPECT_EQ(bateman_activity_ratio({1e6, 2e6}), 0.0);
    EXPECT_EQ(bateman_activity_ratio({}), 0.0);
}

TEST(RadionuclideNames, AsPeopleWriteThem) {
    EXPECT_EQ(radionuclide_table_name("co-60"), "Co60");
    EXPECT_EQ(radionuclide_table_name("99mTc"), "Tc99m");
    EXPECT_EQ(radionuclide_table_name("Tc-99M"), "Tc99m");
    EXPECT_EQ(radionuclide_table_name("sb-124n"), "Sb124n");
    EXPECT_EQ(radionuclide_table_name("Cobalt-60"), "");
    EXPECT_EQ(radionuclide_table_name(""), "");
    EXPECT_EQ(radionuclide_count(), 1252u);
}

}  // namespace
}  // namespace corvane
