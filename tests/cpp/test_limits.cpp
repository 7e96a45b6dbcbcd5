// Limits and interruption: the StopToken polled by long loops, the sizes refused before anything
// is allocated, and the range of a spectrum's transmission.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine.hpp"
#include "fit/fit.hpp"
#include "planning/weight_window_plan.hpp"
#include "shielding_fixtures.hpp"
#include "support/cancel.hpp"

namespace corvane {
namespace {

// Poll functions are plain function pointers: the counters are file-level.
int polls = 0;
int stop_after = 0;
bool count_and_stop_after() { return ++polls > stop_after; }

StopToken stopping_after(int n) {
    polls = 0;
    stop_after = n;
    return StopToken(count_and_stop_after);
}

Layer void_layer(double t) { return Layer{std::nullopt, t}; }
Source neutron(double energy) { return Source{EnergySpec{energy}, Particle::Neutron}; }

// exp(-r): the optical depth grows by one per cm.
Result<double> falling(double r) { return std::exp(-r); }

TEST(StopToken, DefaultNeverStopsAndAnAnswerOfTrueSticks) {
    EXPECT_FALSE(StopToken().stop_requested());
    const StopToken token = stopping_after(2);
    EXPECT_FALSE(token.stop_requested());
    EXPECT_FALSE(token.stop_requested());
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(token.stop_requested());
    EXPECT_EQ(polls, 3);  // not polled again once it said stop
}

TEST(StopToken, GridsAndPlansStopWithTheInterruptedError) {
    const std::vector<Layer> layers{void_layer(10.0)};
    for (int n : {0, 3, 20}) {
        // 0: before the profile; 3: inside it (polled every 64 of 1025 evaluations); 20: while
        // 9,990 edges are placed (polled every 256).
        auto grid = build_radial_grid(layers, falling, 1e-3, 0.0, stopping_after(n));
        ASSERT_FALSE(grid) << n;
        EXPECT_EQ(grid.error().kind, CalcError::Kind::Interrupted);
        EXPECT_EQ(grid.error().text(), "interrupted");
        grid = build_radial_grid(layers, falling, 1e-3, 1e-4, stopping_after(n));  // with the merge
        ASSERT_FALSE(grid) << n;
        EXPECT_EQ(grid.error().kind, CalcError::Kind::Interrupted);
    }
    const Material water(Composition{{"H2O", 1.0}}, "mass", 1.0);
    const std::vector<Layer> shield{Layer{water, 100.0}};
    // 17 polls in the profile, then the grid, then the lower-bound table (every 256 bins).
    for (int n : {0, 17, 25}) {
        auto plan = build_weight_windows_maybe(shield, neutron(2e6), Quantity::flux(), Particle::Neutron, 1e-3, 0.0,
                                               stopping_after(n));
        ASSERT_FALSE(plan) << n;
        EXPECT_EQ(plan.error().kind, CalcError::Kind::Interrupted);
    }
    auto whole = build_weight_windows_maybe(shield, neutron(2e6), Quantity::flux(), Particle::Neutron, 1e-3, 0.0,
                                            stopping_after(1 << 30));
    ASSERT_TRUE(whole);
    EXPECT_GT(polls, 25);
}

TEST(SizeLimits, RadialGridsBeyondTheBinLimitAreRefusedBeforeAnyEdge) {
    // 10 cm at one optical depth per cm, the reference 0.01 cm in: 9.99 of depth to subdivide.
    const std::vector<Layer> layers{void_layer(10.0)};
    const double depth = 10.0 - (10.0 * 0.001 + 1e-6);
    auto within = build_radial_grid(layers, falling, depth / 99000.0, 0.0);
    ASSERT_TRUE(within);
    EXPECT_NEAR(static_cast<double>(within->size()), 99000.0 + 2.0, 2.0);
    auto beyond = build_radial_grid(layers, falling, depth / 101000.0, 0.0);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind, CalcError::Kind::SizeLimit);
    EXPECT_EQ(beyond.error().text().rfind("size limit exceeded: a radial grid with log_ratio_per_bin ", 0), 0u);
    EXPECT_NE(beyond.error().text().find("bins, more than the limit of 100000"), std::string::npos);
    // The merge caps the bins at one per min_bin_width_cm: 10 cm in bins of 1e-3 cm is within the limit.
    auto merged = build_radial_grid(layers, falling, 1e-300, 1e-3);
    ASSERT_TRUE(merged);
    EXPECT_LE(merged->size(), 10002u);
}

TEST(SizeLimits, FitShapes) {
    struct Case {
        std::size_t points, dims;
        FitModel model;
        bool accepted;
    };
    const Case cases[] = {
        {4093, 2, FitModel::Auto, true},   // 4096 unknowns
        {4094, 2, FitModel::Auto, false},  // 4097
        {2, 4093, FitModel::Auto, true},   // 4096 unknowns, 8186 coordinates
        {2, 60000, FitModel::Auto, false},
        {4095, 0, FitModel::Auto, true},   // no axis: a spline over the constant and the weights
        {20000, 1, FitModel::Auto, true},  // one axis needs no dense system
        {20001, 1, FitModel::Auto, false},
        {5000, 1, FitModel::Rbf, false},  // unless the spline is asked for
        {5000, 1, FitModel::ShinIshii, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!check_fit_size(c.points, c.dims, c.model).has_value(), c.accepted) << c.points << " x " << c.dims;
    }
    EXPECT_EQ(*check_fit_size(20000, 2, FitModel::Auto),
              "BuildupFit: a thin-plate-spline fit over 20000 points on 2 axes needs a dense system of 20003 "
              "unknowns, more than the limit of 4096");
    EXPECT_EQ(*check_fit_size(20001, 1, FitModel::Auto),
              "BuildupFit: 20001 points on 1 axes are 20001 coordinates, more than the limit of 20000");
    // fit_quantities refuses the same shapes, before fitting anything.
    const std::vector<double> values(4097 * 2, 1.0);
    KeptQuantities kept{{"flux-neutron", {std::vector<double>(4097, 2.0), std::vector<double>(4097, 0.01)}}};
    auto set = fit_quantities({"a", "b"}, values, 4097, 2, kept, FitModel::Auto);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.message(), *check_fit_size(4097, 2, FitModel::Auto));
}

TEST(StopToken, FitsStopBetweenQuantities) {
    const std::vector<double> x{1.0, 2.0, 3.0, 4.0};
    KeptQuantities kept;
    for (const char* key : {"dose-AP-neutron", "flux-neutron", "flux-photon"})
        kept[key] = {{1.5, 2.0, 2.6, 3.1}, {0.01, 0.01, 0.01, 0.01}};
    for (int n : {0, 1, 2}) {
        auto set = fit_quantities({"t"}, x, 4, 1, kept, FitModel::Auto, stopping_after(n));
        ASSERT_FALSE(set) << n;
        EXPECT_EQ(set.message(), FIT_INTERRUPTED_MESSAGE);
        EXPECT_EQ(polls, n + 1);
    }
    auto set = fit_quantities({"t"}, x, 4, 1, kept, FitModel::Auto, stopping_after(3));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->fits.size(), 3u);

    // Progress in quantities: each one before it is fitted, then the total; a report that asks to
    // stop ends the fit before the next quantity.
    struct Reports {
        std::vector<std::pair<std::size_t, std::size_t>> seen;
        std::size_t stop_at = 99;
    } reports;
    const auto record = [](void* context, std::size_t done, std::size_t total) {
        auto* r = static_cast<Reports*>(context);
        r->seen.emplace_back(done, total);
        return done == r->stop_at;
    };
    const auto never = [] { return false; };
    ASSERT_TRUE(fit_quantities({"t"}, x, 4, 1, kept, FitModel::Auto, StopToken(never, record, &reports)));
    using Seen = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(reports.seen, (Seen{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    reports = {{}, 1};
    auto stopped = fit_quantities({"t"}, x, 4, 1, kept, FitModel::Auto, StopToken(never, record, &reports));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.message(), FIT_INTERRUPTED_MESSAGE);
    EXPECT_EQ(reports.seen, (Seen{{0, 3}, {1, 3}}));
}

TEST(SpectrumTransmission, NeverAboveOne) {
    // The weights divided by their sum add up to one rounding step above 1 (1.0000000000000002);
    // through void every line is transmitted whole.
    const Spectrum lines{{1e6, 0.1}, {2e6, 2.5}, {3e6, 0.7}, {4e6, 0.05}, {5e6, 0.05}};
    const std::vector<Layer> layers{void_layer(1.0)};
    auto t = spectrum_transmission(layers, lines, Particle::Photon);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, 1.0);
    auto flux = spectrum_flux(layers, lines, Particle::Photon, BuildupModel::none());
    ASSERT_TRUE(flux);
    EXPECT_EQ(flux->transmission_fraction, 1.0);
}

}  // namespace
}  // namespace corvane
