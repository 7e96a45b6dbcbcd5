// Weight-window planning: importance estimate, radial grid, grid diagnostics, energy bounds and
// the lower-bound table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine.hpp"
#include "materials/composition.hpp"
#include "planning/importance_model.hpp"
#include "planning/weight_window_plan.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

// Hydrogen-1 at 0.1 g/cm^3 and 1 MeV neutrons. Reference cross section: H1 2.126672 b at the
// 1e6 eV grid point of the neutron table, atomic mass 1.00782503207 u (AME), so
// Sigma = 0.1 x 2.126672e-24 x 6.02214076e23 / 1.00782503207 = 0.127078... 1/cm, known to ~1e-6.
constexpr double H1_SIGMA_1MEV = 0.1 * 2.126672e-24 * 6.02214076e23 / 1.00782503207;
constexpr double SIGMA_RTOL = 1e-6;

Material hydrogen() { return Material(Composition{{"H1", 1.0}}, "mass", 0.1); }
Layer material_layer(double t) { return Layer{hydrogen(), t}; }
Layer void_layer(double t) { return Layer{std::nullopt, t}; }
Source neutron(double energy) { return Source{EnergySpec{energy}, Particle::Neutron}; }
Source photon(double energy) { return Source{EnergySpec{energy}, Particle::Photon}; }
Source spectrum(Spectrum s, Particle p = Particle::Neutron) { return Source{EnergySpec{std::move(s)}, p}; }

std::vector<Layer> voids(std::vector<double> thicknesses) {
    std::vector<Layer> layers;
    for (double t : thicknesses) layers.push_back(void_layer(t));
    return layers;
}

// The four-layer shield of the benchmark: water, ordinary concrete (NIST composition), stainless
// steel 304, lead.
std::vector<Layer> shield() {
    Material water(Composition{{"H2O", 1.0}}, "mass", 1.0);
    Material concrete = fixtures::ordinary_concrete();
    Material steel = fixtures::stainless_steel_304();
    Material lead(Composition{{"Pb", 1.0}}, "mass", 11.35);
    return {Layer{water, 20.0}, Layer{concrete, 60.0}, Layer{steel, 10.0}, Layer{lead, 5.0}};
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------------------------
// Cutting the stack
// ---------------------------------------------------------------------------------------------

TEST(CutPosition, RadiiNearBoundariesSnapAndTheStackIsNeverExtended) {
    const std::vector<Layer> layers = voids({2.0, 3.0});
    struct Case {
        double r;
        std::size_t whole;
        bool partial;
        double partial_thickness;
    };
    const Case cases[] = {
        {1.0, 0, true, 1.0},          {2.0, 1, false, 0.0},
        {2.0 + 5e-13, 1, false, 0.0},  // within 1e-12 of the boundary: ends there
        {2.0 - 5e-13, 1, false, 0.0}, {2.5, 1, true, 0.5},
        {5.0, 2, false, 0.0},         {7.0, 2, false, 0.0},  // beyond the outer surface: all layers, nothing added
        {5e-13, 0, false, 0.0},
    };
    for (const Case& c : cases) {
        const StackCut cut = cut_position(layers, c.r);
        EXPECT_EQ(cut.whole, c.whole) << c.r;
        EXPECT_EQ(cut.partial, c.partial) << c.r;
        if (c.partial) EXPECT_DOUBLE_EQ(cut.partial_thickness, c.partial_thickness) << c.r;
    }
    // A radius just beyond the snapping distance keeps a sliver of the next layer.
    const StackCut sliver = cut_position(layers, 2.0 + 4e-12);
    EXPECT_TRUE(sliver.partial);
    EXPECT_NEAR(sliver.partial_thickness, 4e-12, 1e-15);

    const std::vector<Layer> stack = cut_layer_stack({material_layer(2.0), void_layer(3.0)}, 1.5);
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_TRUE(stack[0].material.has_value());
    EXPECT_EQ(stack[0].thickness, 1.5);
}

// ---------------------------------------------------------------------------------------------
// Importance estimate
// ---------------------------------------------------------------------------------------------

TEST(ImportanceAt, IsOneAtAndBelowTheSourceAndForEmptyStacksWithoutAnyCalculation) {
    const std::vector<Layer> layers{material_layer(10.0)};
    const Quantity invalid = Quantity::dose("XY");
    for (double r : {0.0, -1.0, -1e300}) {
        auto v = importance_at(layers, neutron(1e6), invalid, r);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(*v, 1.0);
    }
    for (double r : {0.5, 10.0, 1e6}) {
        auto v = importance_at({}, neutron(-5.0), invalid, r);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(*v, 1.0);
    }
    // A calculation that does run reports the geometry.
    auto failed = importance_at(layers, neutron(1e6), invalid, 1.0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, CalcError::Kind::UnknownDoseGeometry);
    EXPECT_EQ(failed.error().name, "XY");
}

TEST(ImportanceAt, FluxInsideTheStackIsExpMinusTauAndGrowsAsRSquaredBeyond) {
    const std::vector<Layer> layers{material_layer(4.0), void_layer(1.0), material_layer(5.0)};
    const Quantity flux = Quantity::flux();
    // Optical thickness from the source to r: the void layer adds nothing.
    auto tau_at = [](double r) { return H1_SIGMA_1MEV * (r <= 4.0 ? r : r <= 5.0 ? 4.0 : r - 1.0); };
    for (double r : {0.5, 3.0, 4.0, 4.5, 5.0, 7.5, 10.0}) {
        auto v = importance_at(layers, neutron(1e6), flux, r);
        ASSERT_TRUE(v.ok()) << r;
        EXPECT_NEAR(std::log(*v), -tau_at(r), SIGMA_RTOL * tau_at(r) + 1e-14) << r;
    }
    auto at_surface = importance_at(layers, neutron(1e6), flux, 10.0);
    for (double r : {12.0, 40.0}) {
        auto v = importance_at(layers, neutron(1e6), flux, r);
        ASSERT_TRUE(v.ok());
        EXPECT_NEAR(*v / *at_surface, (r / 10.0) * (r / 10.0), 1e-12 * r * r);
    }
    // A void stack transmits everything: 1 inside, (r/R)^2 beyond.
    const std::vector<Layer> empty_space = voids({10.0});
    EXPECT_NEAR(*importance_at(empty_space, photon(1e6), flux, 3.0), 1.0, 1e-15);
    EXPECT_NEAR(*importance_at(empty_space, photon(1e6), flux, 20.0), 4.0, 1e-14);
}

TEST(ImportanceAt, DoseGeometryIgnoresLetterCase) {
    const std::vector<Layer> layers{material_layer(10.0)};
    auto upper = importance_at(layers, neutron(1e6), Quantity::dose("AP"), 5.0);
    auto lower = importance_at(layers, neutron(1e6), Quantity::dose("ap"), 5.0);
    ASSERT_TRUE(upper.ok());
    ASSERT_TRUE(lower.ok());
    EXPECT_EQ(*upper, *lower);
    // For one energy the coefficient is a constant factor: the dose importance falls as exp(-tau).
    auto deeper = importance_at(layers, neutron(1e6), Quantity::dose("AP"), 7.5);
    EXPECT_NEAR(std::log(*deeper / *upper), -H1_SIGMA_1MEV * 2.5, SIGMA_RTOL * H1_SIGMA_1MEV * 2.5 + 1e-14);
}

// The estimate for many radii gives the same bits (and the same errors) as a fresh engine
// calculation on each cut stack.
TEST(ImportanceEstimate, MatchesTheStraightforwardEvaluationBitForBit) {
    const std::vector<Layer> layers = shield();
    const double total = 95.0;
    std::vector<double> radii{-1.0,         0.0,          1e-9, 1e-6 * total, 20.0,  20.0 + 5e-13,  20.0 - 5e-13,
                              20.0 + 4e-12, 80.0 - 4e-12, 90.0, 94.999,       total, total + 1e-13, 120.0};
    for (int k = 1; k <= 1024; k += 37) radii.push_back(k * total / 1024.0);

    struct Case {
        const char* label;
        Source source;
        Quantity quantity;
    };
    const Case cases[] = {
        {"flux mono neutron", neutron(2e6), Quantity::flux()},
        {"flux mono photon", photon(1.25e6), Quantity::flux()},
        {"flux spectrum", spectrum({{1e6, 2.0}, {2e6, 1.0}, {14.1e6, 0.5}}), Quantity::flux()},
        {"dose mono", neutron(2e6), Quantity::dose("AP")},
        {"dose spectrum photon", spectrum({{6.62e5, 1.0}, {1.33e6, 3.0}}, Particle::Photon), Quantity::dose("ISO")},
        {"secondary photons", neutron(2e6), Quantity::secondary_photon_dose("AP")},
        {"secondary photons from spectrum", spectrum({{1e5, 1.0}, {2e6, 1.0}}), Quantity::secondary_photon_dose("ROT")},
        // Errors: every one must come back the same, at every radius.
        {"bad geometry", neutron(2e6), Quantity::dose("XY")},
        {"bad geometry secondary", neutron(2e6), Quantity::secondary_photon_dose("XY")},
        {"empty spectrum", spectrum({}), Quantity::flux()},
        {"zero weight sum", spectrum({{1e6, 1.0}, {2e6, -1.0}}), Quantity::dose("AP")},
        {"negative spectrum energy", spectrum({{1e6, 1.0}, {-3.0, 1.0}}), Quantity::flux()},
        {"zero energy", neutron(0.0), Quantity::secondary_photon_dose("AP")},
        {"energy above the data", neutron(3e8), Quantity::flux()},
        {"dose coefficient below table", neutron(1e-4), Quantity::dose("AP")},
    };
    for (const Case& c : cases) {
        const ImportanceEstimate estimate(layers, c.source, c.quantity);
        for (double r : radii) {
            auto fast = estimate.at(r);
            auto plain = importance_at(layers, c.source, c.quantity, r);
            ASSERT_EQ(fast.ok(), plain.ok()) << c.label << " r=" << r;
            if (fast.ok()) {
                EXPECT_TRUE(same_bits(*fast, *plain)) << c.label << " r=" << r << ": " << *fast << " vs " << *plain;
            } else {
                EXPECT_EQ(fast.error().text(), plain.error().text()) << c.label << " r=" << r;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Radial grid
// ---------------------------------------------------------------------------------------------

std::vector<double> void_grid(std::vector<double> thicknesses, double a = 1.0, double b = 0.5) {
    auto grid = build_radial_grid(voids(std::move(thicknesses)), neutron(1e6), Quantity::flux(), a, b);
    EXPECT_TRUE(grid.ok());
    return grid.ok() ? *grid : std::vector<double>{};
}

TEST(RadialGrid, FollowsLayerBoundariesAndMergesNarrowBins) {
    using V = std::vector<double>;
    EXPECT_EQ(void_grid({}), V{0.0});
    EXPECT_EQ(void_grid({10.0}), (V{0.0, 10.0}));
    // No subdivision and no merge: exactly 0 and the cumulative radii.
    EXPECT_EQ(void_grid({1.0, 0.1, 0.2, 3.0}, 0.0, 0.0), (V{0.0, 1.0, 1.1, 1.3, 4.3}));
    // Thin inner layer: its outer boundary lies 0.3 cm from the kept inner one and is dropped.
    EXPECT_EQ(void_grid({1.0, 0.3, 2.0}), (V{0.0, 1.0, 3.3}));
    // Short last bin: merged into the one before, the grid still ends at R.
    EXPECT_EQ(void_grid({2.0, 2.0, 0.3}), (V{0.0, 2.0, 4.3}));
    // Every edge within the merge width of 0: one bin [0, R], even narrower than the width.
    EXPECT_EQ(void_grid({0.1, 0.2}), (V{0.0, 0.30000000000000004}));
    // A NaN width and a NaN or infinite ratio disable merge and subdivision, without an error.
    EXPECT_EQ(void_grid({1.0, 0.3}, std::nan(""), std::nan("")), (V{0.0, 1.0, 1.3}));
    EXPECT_EQ(void_grid({1.0, 0.3}, INFINITY, -1.0), (V{0.0, 1.0, 1.3}));
}

TEST(RadialGrid, InsertsEdgesWhereTheOpticalDepthGrowsByTheRatio) {
    // Void 2 cm, then 30 cm of hydrogen (tau ~3.81 at 1 MeV). Relative to the reference radius in
    // the void, where the flux importance is 1, tau(r) = Sigma (r - 2) in the hydrogen. R = 32 puts
    // the void's boundary on profile sample 64, so the profile is exactly piecewise linear.
    const std::vector<Layer> layers{void_layer(2.0), material_layer(30.0)};
    auto grid = build_radial_grid(layers, neutron(1e6), Quantity::flux(), 1.0, 0.0);
    ASSERT_TRUE(grid.ok());
    ASSERT_EQ(grid->size(), 6u) << "0, the void's outer boundary, three inner edges, R";
    EXPECT_EQ((*grid)[0], 0.0);
    EXPECT_EQ((*grid)[1], 2.0);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR((*grid)[1 + k], 2.0 + k / H1_SIGMA_1MEV, 3e-5) << k;
    EXPECT_EQ((*grid)[5], 32.0);

    // A wider ratio puts fewer edges.
    auto coarse = build_radial_grid(layers, neutron(1e6), Quantity::flux(), 2.0, 0.5);
    ASSERT_TRUE(coarse.ok());
    ASSERT_EQ(coarse->size(), 4u);
    EXPECT_NEAR((*coarse)[2], 2.0 + 2.0 / H1_SIGMA_1MEV, 3e-5);
}

TEST(RadialGrid, ATargetOnTheLayerBoundaryMakesNoEdge) {
    // tau(r) = 2 (r - r_ref) on one 2 cm layer with r_ref = 2 x 0.001 + 1e-6; the ratio is chosen
    // so that the second target falls 2e-11 below the boundary's depth, inside the 1e-9 rule.
    const std::vector<Layer> layers = voids({2.0});
    const ImportanceFunction importance = [](double r) -> Result<double> { return std::exp(-2.0 * r); };
    const double depth_at_boundary = 2.0 * (2.0 - (2.0 * 0.001 + 1e-6));
    auto grid = build_radial_grid(layers, importance, depth_at_boundary / 2.0 - 1e-11, 0.0);
    ASSERT_TRUE(grid.ok());
    ASSERT_EQ(grid->size(), 3u);
    EXPECT_NEAR((*grid)[1], 1.0 + (2.0 * 0.001 + 1e-6) / 2.0, 1e-9);
    // Well clear of the rule the edge is made, just short of the boundary.
    auto near = build_radial_grid(layers, importance, depth_at_boundary / 2.0 - 1e-6, 0.0);
    ASSERT_TRUE(near.ok());
    EXPECT_EQ(near->size(), 4u);
}

TEST(RadialGrid, ReturnsTheImportanceError) {
    auto grid = build_radial_grid({material_layer(5.0)}, neutron(1e6), Quantity::dose("XY"), 1.0, 0.5);
    ASSERT_FALSE(grid.ok());
    EXPECT_EQ(grid.error().kind, CalcError::Kind::UnknownDoseGeometry);
}

// ---------------------------------------------------------------------------------------------
// Grid diagnostics
// ---------------------------------------------------------------------------------------------

TEST(GridDiagnostics, ReportsBinsWidthsAndVoidBins) {
    const std::vector<Layer> layers{void_layer(1.0), material_layer(1.0), void_layer(1.0)};
    struct Case {
        const char* label;
        std::vector<double> grid;
        std::size_t n_bins;
        double min_width, max_width;
        std::size_t voids;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"single edge", {0.0}, 0, 0.0, 0.0, 0},
        {"no edge", {}, 0, 0.0, 0.0, 0},
        {"widths 1 and 2", {0.0, 1.0, 3.0}, 2, 1.0, 2.0, 2},
        {"one bin per layer", {0.0, 1.0, 2.0, 3.0}, 3, 1.0, 1.0, 2},
        // Mid-points on a boundary belong to the outer layer: 1.0 (material), 2.0 (void).
        {"mid-points on boundaries", {0.5, 1.5, 2.5}, 2, 1.0, 1.0, 1},
        {"outside all layers", {-2.0, -1.0, 3.0, 5.0}, 3, 1.0, 4.0, 0},
        {"descending", {3.0, 1.0, 0.0}, 2, -2.0, 0.0, 2},
        {"NaN widths ignored", {0.0, nan, 1.0, 3.0}, 3, 2.0, 2.0, 1},
        {"only NaN widths", {nan, 1.0}, 1, 0.0, 0.0, 0},
        {"infinite width", {0.0, INFINITY}, 1, 0.0, INFINITY, 0},
    };
    for (const Case& c : cases) {
        const GridDiagnostics d = grid_diagnostics(c.grid, layers);
        EXPECT_EQ(d.n_bins, c.n_bins) << c.label;
        EXPECT_EQ(d.min_bin_width_cm, c.min_width) << c.label;
        EXPECT_EQ(d.max_bin_width_cm, c.max_width) << c.label;
        EXPECT_EQ(d.bins_in_voids, c.voids) << c.label;
        EXPECT_EQ(d.total_thickness_cm, 3.0) << c.label;
    }
    const GridDiagnostics none = grid_diagnostics({0.0}, {});
    EXPECT_EQ(none.n_bins, 0u);
    EXPECT_EQ(none.total_thickness_cm, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Energy bounds
// ---------------------------------------------------------------------------------------------

TEST(AutoEnergyBounds, OneBinFromTheSourceAndTheTargetParticle) {
    struct Case {
        const char* label;
        Source source;
        Particle target;
        std::vector<double> bounds;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"2 MeV neutrons", neutron(2e6), Particle::Neutron, {1e-05, 1e7}},
        {"10 MeV neutrons", neutron(1e7), Particle::Neutron, {1e-05, 1.1e7}},
        {"Cs-137 photons", photon(662e3), Particle::Photon, {1000.0, 728200.0000000001}},
        {"capture gammas of 2 MeV neutrons", neutron(2e6), Particle::Photon, {1000.0, 1e7}},
        {"14 MeV neutrons, photons", neutron(14e6), Particle::Photon, {1000.0, 1.1 * 14e6}},
        {"spectrum maximum, NaN ignored",
         spectrum({{nan, 1.0}, {2e7, 1.0}, {1e6, 1.0}}),
         Particle::Neutron,
         {1e-05, 1.1 * 2e7}},
        {"empty spectrum searches from 0", spectrum({}, Particle::Photon), Particle::Photon, {1000.0, 0.0}},
    };
    for (const Case& c : cases) EXPECT_EQ(auto_energy_bounds(c.source, c.target), c.bounds) << c.label;
}

// ---------------------------------------------------------------------------------------------
// The plan
// ---------------------------------------------------------------------------------------------

// One hydrogen layer of optical thickness tau at 1 MeV.
std::vector<Layer> hydrogen_of_depth(double tau) { return {material_layer(tau / H1_SIGMA_1MEV)}; }

TEST(WeightWindowPlan, SkipGateAtTauTotalThree) {
    // tau_total is the depth from 1e-6 R to R: Sigma R (1 - 1e-6).
    auto thin = build_weight_windows_maybe(hydrogen_of_depth(2.99), neutron(1e6), Quantity::flux(), Particle::Neutron,
                                           1.0, 0.5);
    ASSERT_TRUE(thin.ok());
    EXPECT_FALSE(thin->has_value());

    auto thick = build_weight_windows_maybe(hydrogen_of_depth(3.01), neutron(1e6), Quantity::flux(), Particle::Neutron,
                                            1.0, 0.5);
    ASSERT_TRUE(thick.ok());
    ASSERT_TRUE(thick->has_value());
    EXPECT_NEAR((*thick)->tau_total, 3.01 * (1 - 1e-6), 3.01 * SIGMA_RTOL);
    EXPECT_GE((*thick)->r_grid.size(), 4u);

    // Thick enough, but a merge width that leaves fewer than three bins.
    auto wide = build_weight_windows_maybe(hydrogen_of_depth(10.0), neutron(1e6), Quantity::flux(), Particle::Neutron,
                                           1.0, 1000.0);
    ASSERT_TRUE(wide.ok());
    EXPECT_FALSE(wide->has_value());

    // No shield at all, or nothing but voids: tau_total is 0.
    for (const std::vector<Layer>& layers : {std::vector<Layer>{}, voids({50.0, 50.0})}) {
        auto none = build_weight_windows_maybe(layers, neutron(1e6), Quantity::flux(), Particle::Neutron, 1.0, 0.5);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
    }
}

TEST(WeightWindowPlan, LowerBoundsFallFromOneNearTheSourceAndStopAtOneMillionth) {
    // tau ~ 25 through hydrogen: the importance spans about eleven decades.
    auto plan = build_weight_windows_maybe(hydrogen_of_depth(25.0), neutron(1e6), Quantity::flux(), Particle::Neutron,
                                           1.0, 0.5);
    ASSERT_TRUE(plan.ok());
    ASSERT_TRUE(plan->has_value());
    const WeightWindowPlan& p = **plan;
    EXPECT_EQ(p.energy_bounds, (std::vector<double>{1e-5, 1e7}));
    ASSERT_EQ(p.lower_bounds.size(), 1u);
    const std::vector<double>& row = p.lower_bounds[0];
    ASSERT_EQ(row.size(), p.r_grid.size() - 1);
    EXPECT_EQ(row.front(), 1.0);
    bool reached_floor = false;
    const double mid0 = (p.r_grid[0] + p.r_grid[1]) * 0.5;
    for (std::size_t k = 0; k < row.size(); ++k) {
        if (k > 0) EXPECT_LE(row[k], row[k - 1]) << k;
        EXPECT_GE(row[k], 1e-6) << k;
        // Unclamped bounds are exp(-Sigma (mid_k - mid_0)).
        const double depth = H1_SIGMA_1MEV * ((p.r_grid[k] + p.r_grid[k + 1]) * 0.5 - mid0);
        if (depth < std::log(1e6) * 0.99) EXPECT_NEAR(std::log(row[k]), -depth, SIGMA_RTOL * 25 + 1e-12) << k;
        if (depth > std::log(1e6) * 1.01) {
            EXPECT_DOUBLE_EQ(row[k], 1e-6) << k;
            reached_floor = true;
        }
    }
    EXPECT_TRUE(reached_floor);
}

TEST(WeightWindowPlan, ImportanceErrorsAbortThePlan) {
    auto plan = build_weight_windows_maybe(hydrogen_of_depth(10.0), neutron(1e6), Quantity::dose("XY"),
                                           Particle::Neutron, 1.0, 0.5);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().kind, CalcError::Kind::UnknownDoseGeometry);
}

TEST(LowerBoundTable, BinsWithoutSourceEnergyUseTheGeometricMean) {
    EXPECT_EQ(std::sqrt(1e-5 * 1e7), 10.0);
    const std::vector<Layer> layers = hydrogen_of_depth(8.0);
    const std::vector<double> r_grid{0.0, 10.0, 30.0, 50.0, layers[0].thickness};
    const Quantity flux = Quantity::flux();

    // No spectrum energy in [1e-5, 1e7]: the bin is a 10 eV mono source.
    const auto beyond = lower_bound_table(layers, spectrum({{2e7, 1.0}}), flux, r_grid, {1e-5, 1e7});
    const auto ten_ev = lower_bound_table(layers, neutron(10.0), flux, r_grid, {1e-5, 1e7});
    ASSERT_EQ(beyond.size(), 1u);
    EXPECT_EQ(beyond, ten_ev);

    // Two bins, one holding both spectrum energies (the whole spectrum is used there), one empty
    // (its geometric mean, 0.1 eV); one normalisation over the whole table.
    const Source source = spectrum({{1e6, 1.0}, {2e6, 3.0}});
    const std::vector<double> bounds{1e-5, 1e3, 1e7};
    const auto table = lower_bound_table(layers, source, flux, r_grid, bounds);
    ASSERT_EQ(table.size(), 2u);
    std::vector<std::vector<double>> expected(2);
    double largest = 1e-300;
    for (std::size_t g = 0; g < 2; ++g) {
        const Source bin_source = g == 0 ? neutron(std::sqrt(1e-5 * 1e3)) : source;
        for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
            const double v = *importance_at(layers, bin_source, flux, (r_grid[k] + r_grid[k + 1]) * 0.5);
            expected[g].push_back(v);
            largest = std::fmax(largest, v);
        }
    }
    for (auto& row : expected) {
        for (double& v : row) v = std::fmax(v, 1e-6 * largest) / largest;
    }
    EXPECT_EQ(table, expected);
}

TEST(LowerBoundTable, FailedEvaluationsTakeTheFloor) {
    // The neutron dose coefficients start at 1e-3 eV: the bin [1e-5, 1e-4] eV (geometric mean
    // ~3.2e-5 eV) fails everywhere and sits at the floor; the source's own bin keeps its shape.
    const std::vector<Layer> layers = hydrogen_of_depth(8.0);
    const std::vector<double> r_grid{0.0, 10.0, 30.0, 50.0};
    const auto table = lower_bound_table(layers, neutron(2e6), Quantity::dose("AP"), r_grid, {1e-5, 1e-4, 1e7});
    ASSERT_EQ(table.size(), 2u);
    for (double v : table[0]) EXPECT_DOUBLE_EQ(v, 1e-6);
    EXPECT_EQ(table[1][0], 1.0);
    EXPECT_LT(table[1][2], table[1][1]);

    EXPECT_TRUE(lower_bound_table(layers, neutron(2e6), Quantity::flux(), {0.0}, {1e-5, 1e7}).empty());
    EXPECT_TRUE(lower_bound_table(layers, neutron(2e6), Quantity::flux(), r_grid, {1e7}).empty());
}

TEST(WeightWindowPlan, SecondaryPhotonImportanceGrowsFromTheSourceButThePlanFollowsThePhotons) {
    const std::vector<Layer> layers = shield();
    const Quantity quantity = Quantity::secondary_photon_dose("AP");
    // Near the source the cut stack is a water sliver of thickness r: the photons born in it scale
    // as r, their inverse square from the mid-radius r/2 as 4/r^2, so the importance (x 4 pi r^2)
    // grows as r while attenuation is negligible.
    auto near = importance_at(layers, neutron(2e6), quantity, 1e-4);
    auto twice = importance_at(layers, neutron(2e6), quantity, 2e-4);
    ASSERT_TRUE(near.ok());
    ASSERT_TRUE(twice.ok());
    EXPECT_GT(*near, 0.0);
    EXPECT_NEAR(*twice / *near, 2.0, 1e-3);

    auto grid = build_radial_grid(layers, neutron(2e6), quantity, 1.0, 0.5);
    ASSERT_TRUE(grid.ok()) << grid.error().text();
    EXPECT_EQ(grid->front(), 0.0);
    EXPECT_EQ(grid->back(), 95.0);
    for (std::size_t k = 0; k + 1 < grid->size(); ++k) {
        const double mid = ((*grid)[k] + (*grid)[k + 1]) * 0.5;
        auto v = importance_at(layers, neutron(2e6), quantity, mid);
        ASSERT_TRUE(v.ok());
        EXPECT_TRUE(std::isfinite(*v) && *v > 0.0) << "importance at " << mid << " cm: " << *v;
    }

    // The plan does not read this forward estimate: it follows the photons' own importance, which
    // 60 cm of concrete, 10 cm of steel and 5 cm of lead bring down by far more than e^3.
    auto plan = build_weight_windows_maybe(layers, neutron(2e6), quantity, Particle::Photon, 1.0, 0.5);
    ASSERT_TRUE(plan.ok()) << plan.error().text();
    ASSERT_TRUE(plan->has_value());
    const std::vector<double>& row = (*plan)->lower_bounds.front();
    EXPECT_EQ(row.front(), 1.0);
    for (std::size_t k = 1; k < row.size(); ++k) EXPECT_LE(row[k], row[k - 1]) << "bin " << k;
    EXPECT_GT((*plan)->tau_total, 3.0);
}

// Where the neutrons carry the dose (14 MeV neutrons through 100 cm of iron: the capture and
// inelastic photons make about 0.1 % of it), the total-dose importance is the neutrons' own:
// w_total = (D_n + D_g) / (D_n / w_n + D_g a) with D_g / D_n ~ 1e-3 and a, the photons' importance
// relative to the source's, within e^2 over the shield, so the two differ by well under 3 %.
TEST(WeightWindowPlan, TotalDoseImportanceIsTheNeutronsWhereTheyCarryTheDose) {
    const std::vector<Layer> layers{Layer{Material(Composition{{"Fe", 1.0}}, "mass", 7.874), 100.0}};
    auto total = coupled_total_dose_importance(layers, neutron(14e6), "AP");
    auto neutrons = removal_diffusion_importance(layers, neutron(14e6), Quantity::flux());
    ASSERT_TRUE(total.ok()) << total.error().text();
    ASSERT_TRUE(neutrons.ok()) << neutrons.error().text();
    for (double r : {0.0, 5.0, 20.0, 50.0, 80.0, 99.0}) {
        auto t = (*total)(r);
        auto n = (*neutrons)(r);
        ASSERT_TRUE(t.ok() && n.ok());
        EXPECT_NEAR(*t / *n, 1.0, 0.03) << r << " cm";
    }
}

// Hydrogenous shields: the capture photons carry the dose and cross the shield far more easily
// than the neutrons; a neutron deep in the shield still makes about one 2.223 MeV photon.
TEST(WeightWindowPlan, TotalDoseImportanceOfPolyethyleneFollowsTheCapturePhotons) {
    const std::vector<Layer> layers{Layer{Material(Composition{{"CH2", 1.0}}, "mass", 0.94), 100.0}};
    auto total = coupled_total_dose_importance(layers, neutron(2e6), "AP");
    auto neutrons = removal_diffusion_importance(layers, neutron(2e6), Quantity::dose("AP"));
    ASSERT_TRUE(total.ok()) << total.error().text();
    ASSERT_TRUE(neutrons.ok()) << neutrons.error().text();
    // 2.223 MeV in polyethylene: mu/rho = 0.0448 cm2/g (NIST XCOM, interpolated), mu = 0.0421 1/cm;
    // the photons' importance rises at most as exp(mu x) (build-up slows it), so w falls no faster.
    double previous = 1.0;
    for (double r : {10.0, 30.0, 50.0, 70.0, 90.0}) {
        auto t = (*total)(r);
        auto n = (*neutrons)(r);
        ASSERT_TRUE(t.ok() && n.ok());
        EXPECT_GE(*t, std::exp(-0.0421 * r) * 0.999) << r << " cm";
        EXPECT_LT(*t, previous) << r << " cm";
        // From 30 cm on, the neutron dose windows lie more than 30 times lower.
        if (r >= 30.0) EXPECT_GT(*t, 30.0 * *n) << r << " cm";
        previous = *t;
    }
}

}  // namespace
}  // namespace corvane
