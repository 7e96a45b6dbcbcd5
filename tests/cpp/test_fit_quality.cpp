// Fit quality: residuals of each quantity's fit at its training points against the Monte Carlo
// uncertainty, the poor-fit message, and relative weighting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "fit/fit_quality.hpp"

namespace corvane {
namespace {

// A fit set over one axis with a constant fit B = 2 (a Shin-Ishii form cannot be constant, a spline over
// two points with its polynomial can: weights 0, poly {ln 2, 0}).
FitSet constant_two(const std::string& key) {
    FitSet set;
    set.axes = {"t"};
    set.n_dims = 1;
    QuantityFit::ThinPlateSpline spline;
    spline.centers = {1.0, 2.0};
    spline.weights = {0.0, 0.0};
    spline.poly = {std::log(2.0), 0.0};
    spline.scales = {1.0};
    set.fits[key] = QuantityFit{spline};
    return set;
}

TEST(FitQuality, SplineValuesAtTheTrainingPointsAreTheEvaluatedOnes) {
    // Fit quality reads a spline at its training points from the fit's own kernel sums; they must be
    // the evaluated values bit for bit, with a constant axis and for a composite of two splines.
    for (const bool constant_axis : {false, true}) {
        const std::size_t n = 40, d = constant_axis ? 3 : 2;
        std::vector<double> values;
        KeptQuantities kept;
        for (const char* key : {"dose-AP-neutron", "dose-AP-coupled-photon", "dose-AP-total"}) kept[key];
        for (std::size_t i = 0; i < n; ++i) {
            const double a = static_cast<double>(i % 8) * 1.5, b = 10.0 + static_cast<double>(i / 8) * 7.0;
            values.insert(values.end(), {a, b});
            if (constant_axis) values.push_back(2.0);
            const double wobble = 1.0 + 0.03 * std::sin(static_cast<double>(i));
            const double parts[3] = {std::exp(0.05 * a + 0.01 * b) * wobble, 0.1 * (a + b) * wobble, 0.0};
            int q = 0;
            for (auto& [key, samples] : kept) {
                // Sorted keys: coupled-photon, neutron, total (= the sum of the other two).
                const double y = q == 2 ? parts[0] + parts[1] : parts[q == 0 ? 1 : 0];
                samples.y.push_back(y);
                samples.s.push_back(0.02 * y);
                ++q;
            }
        }
        std::vector<std::string> axes = {"a", "b"};
        if (constant_axis) axes.push_back("c");
        const auto set = fit_quantities(axes, values, n, d, kept, FitModel::Auto);
        ASSERT_TRUE(set.ok());
        ASSERT_EQ(set->composites.count("dose-AP-total"), 1u);
        const auto quality = fit_quality(*set, values, n, d, kept);
        for (const auto& [key, q] : quality) {
            ASSERT_EQ(q.points.size(), n);
            for (std::size_t k = 0; k < n; ++k) {
                const std::span<const double> point(values.data() + k * d, d);
                EXPECT_EQ(q.points[k].fitted, *evaluate_quantity(*set, key, point)) << key << " point " << k;
            }
        }
    }
}

TEST(FitQuality, ResidualsAreFitMinusMonteCarloOverSigma) {
    const FitSet set = constant_two("q");
    const std::vector<double> t = {1.0, 2.0, 3.0};
    // Points 2.0 +- 0.1 (on the fit), 1.9 +- 0.05 (z = 2), 1.0 +- 0.1 (z = 10, 100 % off).
    const KeptQuantities kept = {{"q", {{2.0, 1.9, 1.0}, {0.1, 0.05, 0.1}}}};
    const auto quality = fit_quality(set, t, 3, 1, kept);
    const FitQuality& q = quality.at("q");
    ASSERT_EQ(q.points.size(), 3u);
    EXPECT_NEAR(q.points[0].z, 0.0, 1e-12);
    EXPECT_NEAR(q.points[1].z, 2.0, 1e-12);
    EXPECT_NEAR(q.points[2].z, 10.0, 1e-12);
    EXPECT_NEAR(q.points[2].fitted, 2.0, 1e-12);
    EXPECT_NEAR(q.max_abs_z, 10.0, 1e-12);
    EXPECT_NEAR(q.rms_z, std::sqrt((0.0 + 4.0 + 100.0) / 3.0), 1e-12);
    EXPECT_NEAR(q.max_relative_error, 1.0, 1e-12);
    EXPECT_EQ(q.poor_points, 1u);
    const std::string message = poor_fit_message(quality);
    EXPECT_NE(message.find("q (1 of 3 points, max |z| = 10.0, max relative error 100.0 %)"), std::string::npos)
        << message;
}

TEST(FitQuality, ZeroSigmaMissesAreInfiniteButSmallOnesAreNotPoor) {
    const FitSet set = constant_two("q");
    const std::vector<double> t = {1.0, 2.0};
    // sd = 0: an exact point has z = 0; a 1 % miss has infinite z but stays below the 2 % floor.
    const KeptQuantities kept = {{"q", {{2.0, 2.0 / 1.01}, {0.0, 0.0}}}};
    const FitQuality q = fit_quality(set, t, 2, 1, kept).at("q");
    EXPECT_EQ(q.points[0].z, 0.0);
    EXPECT_TRUE(std::isinf(q.points[1].z));
    EXPECT_EQ(q.poor_points, 0u);
    EXPECT_EQ(q.rms_z, 0.0);  // over the finite z only
    EXPECT_EQ(poor_fit_message({{"q", q}}), "");
}

TEST(FitQuality, RelativeWeightsAreProportionalToTheValue) {
    // Relative uncertainties 1 % and 3 %: mean 2 %, so s becomes 0.02 y.
    const KeptQuantities kept = {{"q", {{1.0, 10.0}, {0.01, 0.3}}}, {"zero", {{0.0, 0.0}, {0.5, 0.5}}}};
    const KeptQuantities out = relative_weights(kept);
    EXPECT_NEAR(out.at("q").s[0], 0.02, 1e-15);
    EXPECT_NEAR(out.at("q").s[1], 0.2, 1e-15);
    EXPECT_EQ(out.at("q").y, kept.at("q").y);
    EXPECT_EQ(out.at("zero").s, kept.at("zero").s);  // nothing to be relative to
}

}  // namespace
}  // namespace corvane
