// Build-up fits: the 1D forms and their objectives, the simplex, the thin-plate spline (including
// singular systems), the fit set with composites, quantity selection and the query helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "fit/fit.hpp"

namespace corvane {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Deterministic zero-mean noise pattern -1, 0, +1, -1, ...
double noise_sign(int i) { return static_cast<double>(i % 3) - 1.0; }

// ---------------------------------------------------------------------------------------------------------
// 1D forms

TEST(FitForms, ShinIshiiIsExactlyOneAtZeroForAnyParameters) {
    const QuantityFit::ShinIshii cases[] = {
        {0.5, 0.1, 0.1}, {0.1, -0.3, 0.7}, {3.3, -0.08, 0.05}, {-1e20, 2.0, -3.0}, {1e-17, 5.0, 5.0}, {-7.25, 0.0, 1.0},
    };
    for (const auto& p : cases) EXPECT_EQ(shin_ishii_value(p, 0.0), 1.0) << p.A << " " << p.a1 << " " << p.a2;
}

TEST(FitForms, PowerSaturationIsExactlyZeroAtZero) {
    const QuantityFit::PowerSaturation cases[] = {
        {1.0, 1.0, 1.0}, {0.02, 0.0, 3.0}, {50.0, 2.5, 0.01}, {1e-9, 0.3, 1e3}};
    for (const auto& p : cases) EXPECT_EQ(power_saturation_value(p, 0.0), 0.0) << p.b << " " << p.p << " " << p.c;
}

TEST(FitForms, OneDimensionalFitsReadTheFirstQueryElement) {
    const QuantityFit fit{QuantityFit::ShinIshii{2.0, 0.5, 1.0}};
    const double q = 1.5;
    // 2 exp(-0.75) - exp(-1.5)
    EXPECT_NEAR(fit.evaluate({&q, 1}), 2.0 * std::exp(-0.75) - std::exp(-1.5), 1e-15);
    EXPECT_TRUE(std::isnan(fit.evaluate({})));
}

// ---------------------------------------------------------------------------------------------------------
// Objectives

TEST(FitObjective, PenaltyGridSpansZeroToThreeTimesLargestX) {
    const std::vector<double> x = {0.5, NaN, 2.0, 1.0};
    const auto grid = shin_ishii_penalty_grid(x);
    ASSERT_EQ(grid.size(), 100u);
    EXPECT_EQ(grid.front(), 0.0);
    EXPECT_DOUBLE_EQ(grid.back(), 6.0);
    EXPECT_DOUBLE_EQ(grid[33], 2.0);  // 33/99 * 6
}

TEST(FitObjective, ShinIshiiChiSquareAndPenalty) {
    // Curve 1 everywhere (a1 = a2 = 0): chi = (1-2)^2/0.5^2 + (1-3)^2/2^2 = 4 + 1, no penalty.
    {
        const std::vector<double> x = {1.0, 2.0}, y = {2.0, 3.0}, s = {0.5, 2.0};
        EXPECT_DOUBLE_EQ(shin_ishii_objective(x, y, s, shin_ishii_penalty_grid(x), 0.5, 0.0, 0.0), 5.0);
    }
    // A = -0.5, a1 = 0, a2 = 1e6: the curve is 1 at 0 and exactly -0.5 at every other grid point
    // (exp(-1e6 * 3/99) underflows to 0). Data sit on the curve, so chi = 0 and the total is
    // 1000 * 99 * 0.25 = 24750.
    {
        const std::vector<double> x = {0.5, 1.0}, y = {-0.5, -0.5}, s = {1.0, 1.0};
        EXPECT_EQ(shin_ishii_objective(x, y, s, shin_ishii_penalty_grid(x), -0.5, 0.0, 1e6), 24750.0);
    }
}

TEST(FitObjective, ShinIshiiOverflowAndNaNScoreFailureValue) {
    const std::vector<double> x = {1.0, 10.0}, y = {1.0, 2.0}, s = {0.1, 0.1};
    const auto grid = shin_ishii_penalty_grid(x);
    const std::tuple<double, double, double> cases[] = {
        {0.5, -1000.0, 0.1},                    // exp(10000) overflows in the chi-square
        {NaN, 0.1, 0.1},     {0.5, -INF, 0.1},  // exp(inf)
        {2.0, 0.0, -80.0},                      // exp(800) at x = 10: inf - inf
        {1e300, -60.0, 0.1},                    // 1e300 * exp(60) at x = 1
    };
    for (const auto& [A, a1, a2] : cases) EXPECT_EQ(shin_ishii_objective(x, y, s, grid, A, a1, a2), 1e30) << A;
}

TEST(FitObjective, ShinIshiiPenaltyOverflowScoresFailureValue) {
    // Finite chi-square on the data (x <= 1), but the squared negative values overflow on the grid
    // beyond x = 1.2 (exp(600 x)).
    const std::vector<double> x = {0.0, 1.0}, y = {1.0, 1.0}, s = {1e300, 1e300};
    EXPECT_EQ(shin_ishii_objective(x, y, s, shin_ishii_penalty_grid(x), 2.0, 0.0, -300.0), 1e30);
}

TEST(FitObjective, PowerSaturationInvalidParametersScoreFailureValue) {
    const std::vector<double> x = {1.0, 2.0}, y = {0.5, 1.0}, s = {0.1, 0.1};
    const std::tuple<double, double, double> cases[] = {
        {0.0, 1.0, 1.0},  {-1.0, 1.0, 1.0}, {1.0, -0.1, 1.0}, {1.0, 1.0, 0.0},
        {1.0, 1.0, -2.0}, {NaN, 1.0, 1.0},  {1.0, NaN, 1.0},  {1.0, 1.0, NaN},
        {INF, 1.0, 1.0},  {1.0, INF, 1.0},  {1.0, 1.0, INF},  {1e300, 10.0, 1.0},  // valid but overflows: 1e300 * 2^10
    };
    for (const auto& [b, p, c] : cases) EXPECT_EQ(power_saturation_objective(x, y, s, b, p, c), 1e30) << b << p << c;
}

TEST(FitObjective, PowerSaturationChiSquare) {
    // b = 2, p = 0, c = ln 2: value at x = 1 is 2 * 1 * (1 - 1/2) = 1; residual (1 - 0) / 0.5 = 2.
    const std::vector<double> x = {1.0}, y = {0.0}, s = {0.5};
    EXPECT_NEAR(power_saturation_objective(x, y, s, 2.0, 0.0, std::log(2.0)), 4.0, 1e-12);
}

// ---------------------------------------------------------------------------------------------------------
// Simplex and restarts

TEST(FitNelderMead, FindsTheMinimumOfAQuadraticBowl) {
    const Objective f = [](std::span<const double> v) {
        return (v[0] - 1.0) * (v[0] - 1.0) + 10.0 * (v[1] + 2.0) * (v[1] + 2.0) + (v[2] - 0.5) * (v[2] - 0.5);
    };
    const std::vector<double> start = {0.0, 0.0, 0.0}, steps = {0.5, 0.5, 0.5};
    const auto v = nelder_mead(f, start, steps);
    EXPECT_NEAR(v[0], 1.0, 1e-3);
    EXPECT_NEAR(v[1], -2.0, 1e-3);
    EXPECT_NEAR(v[2], 0.5, 1e-3);
}

TEST(FitNelderMead, FlatObjectiveReturnsTheStartOnTies) {
    int calls = 0;
    const Objective f = [&](std::span<const double>) {
        ++calls;
        return 7.0;
    };
    const std::vector<double> start = {0.3, -1.0, 2.0}, steps = {1.0, 1.0, 1.0};
    EXPECT_EQ(nelder_mead(f, start, steps), start);
    EXPECT_EQ(calls, 4);  // the initial simplex only: converged at once
}

TEST(FitRestarts, AllStartsFailingKeepTheFirstStart) {
    // NaN data make every trial score 1e30; the first start (b0, 1, 1) stays the best, with
    // b0 = max(max y, 1e-12) / max x = 1e-12 / 2.
    const std::vector<double> x = {1.0, 2.0}, y = {NaN, NaN}, s = {0.1, 0.1};
    const auto fit = fit_power_saturation(x, y, s);
    EXPECT_EQ(fit.b, 1e-12 / 2.0);
    EXPECT_EQ(fit.p, 1.0);
    EXPECT_EQ(fit.c, 1.0);
}

// ---------------------------------------------------------------------------------------------------------
// 1D fits recover known curves

TEST(FitOneDimensional, ShinIshiiRecoversAKnownCurve) {
    // A photon-like build-up curve B = 3 exp(0.1 x) - 2 exp(-0.05 x) at x = 1..10 cm, with a +-0.5 %
    // deterministic perturbation and 0.5 % weights. The fit must follow the true curve within 1 %
    // (twice the perturbation) at the points and between them, and be exactly 1 at x = 0.
    const auto truth = [](double x) { return 3.0 * std::exp(0.1 * x) - 2.0 * std::exp(-0.05 * x); };
    std::vector<double> x, y, s;
    for (int i = 1; i <= 10; ++i) {
        x.push_back(i);
        y.push_back(truth(i) * (1.0 + 0.005 * noise_sign(i)));
        s.push_back(0.005 * truth(i));
    }
    const auto fit = fit_shin_ishii(x, y, s);
    for (double q = 1.0; q <= 10.0; q += 0.25) EXPECT_NEAR(shin_ishii_value(fit, q) / truth(q), 1.0, 0.01) << q;
    EXPECT_EQ(shin_ishii_value(fit, 0.0), 1.0);
}

TEST(FitOneDimensional, PowerSaturationRecoversAKnownCurve) {
    // Secondary-photon-like curve 0.02 x^1.3 (1 - exp(-0.7 x)), same perturbation and tolerance.
    const auto truth = [](double x) { return 0.02 * std::pow(x, 1.3) * (1.0 - std::exp(-0.7 * x)); };
    std::vector<double> x, y, s;
    for (int i = 1; i <= 10; ++i) {
        x.push_back(i);
        y.push_back(truth(i) * (1.0 + 0.005 * noise_sign(i)));
        s.push_back(0.005 * truth(i));
    }
    const auto fit = fit_power_saturation(x, y, s);
    for (double q = 1.0; q <= 10.0; q += 0.25) EXPECT_NEAR(power_saturation_value(fit, q) / truth(q), 1.0, 0.01) << q;
    EXPECT_EQ(power_saturation_value(fit, 0.0), 0.0);
}

// ---------------------------------------------------------------------------------------------------------
// Dense solver and thin-plate spline

TEST(FitDenseSolve, RegularSystemNeedsPivoting) {
    // Zero on the first diagonal entry; the solution (1, 2, 3) by construction.
    const std::vector<double> a = {0, 2, 1, 1, 1, 1, 2, 1, 0};
    const auto sol = solve_dense_system(a, {7, 6, 4}, 3);
    EXPECT_FALSE(sol.least_squares);
    EXPECT_NEAR(sol.x[0], 1.0, 1e-14);
    EXPECT_NEAR(sol.x[1], 2.0, 1e-14);
    EXPECT_NEAR(sol.x[2], 3.0, 1e-14);
}

TEST(FitDenseSolve, ConditionEstimate) {
    // |A|_1 |A^-1|_1 by hand: diag(1, 1e-3) -> 1 * 1000; [[1, 2], [3, 4]] has inverse
    // [[-2, 1], [1.5, -0.5]] -> 6 * 3.5.
    EXPECT_NEAR(solve_dense_system({1, 0, 0, 1e-3}, {1, 1}, 2).condition, 1000.0, 1e-9);
    EXPECT_NEAR(solve_dense_system({1, 2, 3, 4}, {1, 1}, 2).condition, 21.0, 1e-12);
}

TEST(FitDenseSolve, SingularSystemsGiveMinimumNormLeastSquares) {
    // [[1, 1], [1, 1]] x = [1, 3] has no solution; the least-squares solutions satisfy x0 + x1 = 2,
    // the one of minimum norm is (1, 1). With 1 + 1e-12 in the corner the system is regular but its
    // condition number is about 4e12; its exact solution (1, 1) is also the minimum-norm one.
    const std::tuple<std::vector<double>, std::vector<double>> cases[] = {
        {{1, 1, 1, 1}, {1, 3}},
        {{1, 1, 1, 1 + 1e-12}, {2, 2 + 1e-12}},
    };
    for (const auto& [a, b] : cases) {
        const auto sol = solve_dense_system(a, b, 2);
        EXPECT_TRUE(sol.least_squares);
        EXPECT_NEAR(sol.x[0], 1.0, 1e-9);
        EXPECT_NEAR(sol.x[1], 1.0, 1e-9);
    }
}

TEST(FitDenseSolve, ColumnMajorLayoutReadsColumnsDownward) {
    // The matrices above, stored column by column: [[0, 2, 1], [1, 1, 1], [2, 1, 0]] x = (7, 6, 4)
    // has the solution (1, 2, 3); [[1, 2], [3, 4]] the condition 21; [[1, 1], [1, 1]] x = (1, 3)
    // the minimum-norm least-squares solution (1, 1).
    const std::vector<double> pivoting = {0, 1, 2, 2, 1, 1, 1, 1, 0};
    const auto regular = solve_column_major_system(pivoting, {7, 6, 4}, 3);
    EXPECT_FALSE(regular.least_squares);
    EXPECT_NEAR(regular.x[0], 1.0, 1e-14);
    EXPECT_NEAR(regular.x[1], 2.0, 1e-14);
    EXPECT_NEAR(regular.x[2], 3.0, 1e-14);
    const std::vector<double> small = {1, 3, 2, 4};
    EXPECT_NEAR(solve_column_major_system(small, {1, 1}, 2).condition, 21.0, 1e-12);
    const std::vector<double> singular = {1, 1, 1, 1};
    const auto least_squares = solve_column_major_system(singular, {1, 3}, 2);
    EXPECT_TRUE(least_squares.least_squares);
    EXPECT_NEAR(least_squares.x[0], 1.0, 1e-9);
    EXPECT_NEAR(least_squares.x[1], 1.0, 1e-9);
}

TEST(FitDenseSolve, NonFiniteInputGivesNaN) {
    const auto sol = solve_dense_system({1, 0, 0, 1}, {NaN, 1}, 2);
    for (double v : sol.x) EXPECT_TRUE(std::isnan(v));
}

// A smooth build-up-like surface of two thicknesses.
double smooth_surface(double a, double b) { return std::exp(0.2 * a + 0.1 * b + 0.02 * a * b); }

struct Grid2D {
    std::vector<double> coords, y, s;
    std::size_t n = 0;
    void add(double a, double b, double value, double sigma) {
        coords.insert(coords.end(), {a, b});
        y.push_back(value);
        s.push_back(sigma);
        ++n;
    }
};

TEST(FitSpline, InterpolatesASmoothSurfaceBetweenPoints) {
    // 5 x 5 grid with spacing 1 cm and 0.1 % uncertainties; at the cell centres, where the spline is
    // furthest from any training point, it must agree with the surface within 1 %.
    Grid2D g;
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 5; ++j) g.add(i, j, smooth_surface(i, j), 1e-3 * smooth_surface(i, j));
    const auto spline = fit_thin_plate_spline(g.coords, g.n, 2, g.y, g.s);
    EXPECT_FALSE(spline.least_squares);
    ASSERT_EQ(spline.poly.size(), 3u);
    EXPECT_EQ(spline.scales, (std::vector<double>{5.0, 5.0}));
    for (double a = 1.5; a < 5.0; a += 1.0)
        for (double b = 1.5; b < 5.0; b += 1.0) {
            const double q[2] = {a, b};
            EXPECT_NEAR(thin_plate_spline_value(spline, q) / smooth_surface(a, b), 1.0, 0.01) << a << "," << b;
        }
}

TEST(FitSpline, SmoothsNoisyTrainingValues) {
    // +-3 % deterministic perturbation with matching 3 % uncertainties: the variance on the diagonal
    // keeps the spline off every noisy value and moves it, overall, towards the underlying surface.
    Grid2D g;
    int k = 0;
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 5; ++j, ++k) {
            const double truth = smooth_surface(i, j);
            g.add(i, j, truth * (1.0 + 0.03 * noise_sign(k)), 0.03 * truth);
        }
    const auto spline = fit_thin_plate_spline(g.coords, g.n, 2, g.y, g.s);
    double data_error2 = 0.0, fit_error2 = 0.0, residual2 = 0.0;
    for (std::size_t i = 0; i < g.n; ++i) {
        const double value = thin_plate_spline_value(spline, {&g.coords[2 * i], 2});
        const double truth = smooth_surface(g.coords[2 * i], g.coords[2 * i + 1]);
        EXPECT_NE(value, g.y[i]) << "point " << i;
        residual2 += std::pow(std::log(value / g.y[i]), 2);
        data_error2 += std::pow(std::log(g.y[i] / truth), 2);
        fit_error2 += std::pow(std::log(value / truth), 2);
    }
    EXPECT_GT(std::sqrt(residual2 / g.n), 1e-4);  // an interpolating spline stays within ~1e-12
    EXPECT_LT(fit_error2, data_error2);
}

TEST(FitSpline, CoincidentPointsWithTinyVarianceAverage) {
    // A 3 x 3 grid plus a second result at the centre, 10 % higher, all with s = 1e-10: the system is
    // singular to working precision. Plain elimination would give weights of order 1e19 whose
    // cancellation is pure rounding; the least-squares solve instead returns the geometric mean of the
    // two centre values (the mean of ln y) and still reproduces the other points. A second case puts
    // the duplicate 1e-9 cm away.
    for (double offset : {0.0, 1e-9}) {
        Grid2D g;
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) g.add(i, j, smooth_surface(i, j), 1e-10);
        const double high = 1.1 * smooth_surface(2, 2);
        g.add(2.0, 2.0 + offset, high, 1e-10);
        const auto spline = fit_thin_plate_spline(g.coords, g.n, 2, g.y, g.s);
        EXPECT_TRUE(spline.least_squares) << offset;
        for (double w : spline.weights) EXPECT_LT(std::fabs(w), 10.0) << offset;
        const double centre[2] = {2.0, 2.0};
        EXPECT_NEAR(thin_plate_spline_value(spline, centre), std::sqrt(smooth_surface(2, 2) * high), 1e-6) << offset;
        for (std::size_t i = 0; i < 9; ++i) {
            if (i == 4) continue;
            EXPECT_NEAR(thin_plate_spline_value(spline, {&g.coords[2 * i], 2}) / g.y[i], 1.0, 1e-6) << offset;
        }
    }
}

TEST(FitSpline, TooFewPointsForThePlaneAreJoinedByAStraightLine) {
    // Two points in two dimensions cannot fix the plane of ln B; the minimum-norm solution passes
    // through both and is log-linear along the segment: the geometric mean at the midpoint.
    const std::vector<double> coords = {1.0, 1.0, 3.0, 2.0}, y = {2.0, 8.0}, s = {1e-3, 1e-3};
    const auto spline = fit_thin_plate_spline(coords, 2, 2, y, s);
    EXPECT_TRUE(spline.least_squares);
    const double mid[2] = {2.0, 1.5};
    EXPECT_NEAR(thin_plate_spline_value(spline, {&coords[0], 2}), 2.0, 1e-8);
    EXPECT_NEAR(thin_plate_spline_value(spline, {&coords[2], 2}), 8.0, 1e-8);
    EXPECT_NEAR(thin_plate_spline_value(spline, mid), 4.0, 1e-8);
}

TEST(FitSpline, ConstantAxisMatchesTheOneAxisSpline) {
    // Every point has b = 2: the constant and the b term of the plane are indistinguishable, so b
    // is dropped before the solve and the fit is the ordinary spline over a alone, along any b.
    std::vector<double> two_axes, one_axis, y, s;
    for (int i = 1; i <= 6; ++i) {
        two_axes.insert(two_axes.end(), {static_cast<double>(i), 2.0});
        one_axis.push_back(i);
        y.push_back(smooth_surface(i, 2.0));
        s.push_back(1e-3 * y.back());
    }
    const auto wide = fit_thin_plate_spline(two_axes, 6, 2, y, s);
    const auto narrow = fit_thin_plate_spline(one_axis, 6, 1, y, s);
    EXPECT_FALSE(wide.least_squares);
    EXPECT_FALSE(narrow.least_squares);
    EXPECT_EQ(wide.constant_axes, std::vector<std::size_t>{1});
    EXPECT_TRUE(narrow.constant_axes.empty());
    EXPECT_EQ(wide.poly[2], 0.0);
    for (double a = 0.5; a <= 6.5; a += 0.25) {
        for (const double b : {2.0, -7.0}) {
            const double q2[2] = {a, b};
            EXPECT_EQ(thin_plate_spline_value(wide, q2), thin_plate_spline_value(narrow, {&a, 1})) << a << ", " << b;
        }
    }
}

TEST(FitSpline, ConstantAxesAreFoundOnEveryPoint) {
    const std::vector<double> values = {1.0, 5.0, 0.0,  NaN,  //
                                        2.0, 5.0, 0.0,  NaN,  //
                                        3.0, 5.0, -0.0, NaN};
    EXPECT_EQ(constant_axes(values, 3, 4), (std::vector<std::size_t>{1, 2}));  // -0 == 0; NaN never equal
    EXPECT_EQ(constant_axes(values, 1, 4), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(constant_axes({}, 0, 4).empty());
}

// ---------------------------------------------------------------------------------------------------------
// Fit set

QuantitySamples samples_from(const std::vector<double>& y) { return {y, std::vector<double>(y.size(), 0.01)}; }

// Three thicknesses with neutron, coupled-photon and total dose, 1 or 2 axes.
struct FitSetFixture {
    std::vector<double> neutron = {1.2, 1.5, 1.9, 2.4};
    std::vector<double> coupled = {0.05, 0.12, 0.20, 0.27};
    std::vector<double> total = {1.25, 1.62, 2.10, 2.67};
    KeptQuantities kept() const {
        return {{"dose-AP-neutron", samples_from(neutron)},
                {"dose-AP-coupled-photon", samples_from(coupled)},
                {"dose-AP-total", samples_from(total)}};
    }
};

TEST(FitSet, FormFollowsDimensionKeyAndModel) {
    using SI = QuantityFit::ShinIshii;
    using PS = QuantityFit::PowerSaturation;
    using TPS = QuantityFit::ThinPlateSpline;
    const FitSetFixture f;
    const std::vector<double> one = {1, 2, 3, 4};
    const std::vector<double> two = {1, 5, 2, 5, 3, 6, 4, 7};
    struct Case {
        std::size_t dims;
        FitModel model;
        std::size_t neutron_form, coupled_form;
    };
    const Case cases[] = {
        {1, FitModel::Auto, 0, 1}, {1, FitModel::ShinIshii, 0, 1}, {1, FitModel::Rbf, 2, 1},
        {2, FitModel::Auto, 2, 2}, {2, FitModel::Rbf, 2, 2},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> axes =
            c.dims == 1 ? std::vector<std::string>{"t"} : std::vector<std::string>{"a", "b"};
        auto set = fit_quantities(axes, c.dims == 1 ? one : two, 4, c.dims, f.kept(), c.model);
        ASSERT_TRUE(set.ok()) << set.message();
        EXPECT_EQ(set->fits.at("dose-AP-neutron").form.index(), c.neutron_form) << c.dims;
        EXPECT_EQ(set->fits.at("dose-AP-coupled-photon").form.index(), c.coupled_form) << c.dims;
    }
    static_assert(std::is_same_v<std::variant_alternative_t<0, decltype(QuantityFit::form)>, SI>);
    static_assert(std::is_same_v<std::variant_alternative_t<1, decltype(QuantityFit::form)>, PS>);
    static_assert(std::is_same_v<std::variant_alternative_t<2, decltype(QuantityFit::form)>, TPS>);
}

TEST(FitSet, ShinIshiiModelNeedsOneAxis) {
    const FitSetFixture f;
    const std::vector<double> coords = {1, 5, 2, 5, 3, 6, 4, 7};
    auto set = fit_quantities({"a", "b"}, coords, 4, 2, f.kept(), FitModel::ShinIshii);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.message(), "model='shin_ishii' is only valid for 1D fits; got n_dims=2");
}

TEST(FitSet, RejectsMismatchedShapes) {
    const FitSetFixture f;
    const std::vector<double> coords = {1, 2, 3};
    EXPECT_FALSE(fit_quantities({"t"}, coords, 4, 1, f.kept(), FitModel::Auto).ok());
}

TEST(FitSet, RangesIgnoreNaN) {
    const std::vector<double> coords = {2.0, NaN, 1.0, 7.0, NaN, 3.0};
    const auto ranges = axis_ranges(coords, 3, 2);
    EXPECT_EQ(ranges[0].lo, 1.0);
    EXPECT_EQ(ranges[0].hi, 2.0);
    EXPECT_EQ(ranges[1].lo, 3.0);
    EXPECT_EQ(ranges[1].hi, 7.0);
}

TEST(FitSet, TotalIsTheSumOfItsParts) {
    const FitSetFixture f;
    const std::vector<double> one = {1, 2, 3, 4};
    const std::vector<double> two = {1, 5, 2, 5, 3, 6, 4, 7};
    for (std::size_t dims : {1u, 2u}) {
        const std::vector<std::string> axes =
            dims == 1 ? std::vector<std::string>{"t"} : std::vector<std::string>{"a", "b"};
        auto set = fit_quantities(axes, dims == 1 ? one : two, 4, dims, f.kept(), FitModel::Auto);
        ASSERT_TRUE(set.ok());
        ASSERT_EQ(set->composites.at("dose-AP-total"),
                  (std::vector<std::string>{"dose-AP-neutron", "dose-AP-coupled-photon"}));
        EXPECT_TRUE(set->fits.count("dose-AP-total"));  // kept, but not used for evaluation
        for (double q : {0.0, 1.7, 3.0, 6.0}) {
            const std::vector<double> query = dims == 1 ? std::vector<double>{q} : std::vector<double>{q, 5.5};
            const double parts = *evaluate_quantity(*set, "dose-AP-neutron", query) +
                                 *evaluate_quantity(*set, "dose-AP-coupled-photon", query);
            EXPECT_EQ(*evaluate_quantity(*set, "dose-AP-total", query), parts) << dims << " " << q;
        }
        EXPECT_FALSE(evaluate_quantity(*set, "dose-PA-total", {one.data(), dims}).has_value());
    }
}

TEST(FitSet, CompositesNeedBothPartsAndTheTotalShape) {
    const std::vector<double> coords = {1, 2};
    const auto with = [](std::initializer_list<const char*> keys) {
        KeptQuantities kept;
        for (const char* k : keys) kept[k] = samples_from({1.1, 1.3});
        return kept;
    };
    struct Case {
        KeptQuantities kept;
        std::map<std::string, std::vector<std::string>> composites;
    };
    const Case cases[] = {
        {with({"dose-ISO-total", "dose-ISO-neutron", "dose-ISO-coupled-photon"}),
         {{"dose-ISO-total", {"dose-ISO-neutron", "dose-ISO-coupled-photon"}}}},
        {with({"dose-ISO-total", "dose-ISO-neutron"}), {}},                           // coupled photon not kept
        {with({"dose-ISO-total", "dose-AP-neutron", "dose-AP-coupled-photon"}), {}},  // other geometry
        {with({"dose--total", "dose--neutron", "dose--coupled-photon"}),              // 11 characters, empty geo
         {{"dose--total", {"dose--neutron", "dose--coupled-photon"}}}},
        {with({"dose-total", "dose-neutron", "dose-coupled-photon"}), {}},  // prefix and suffix overlap
    };
    for (const Case& c : cases) {
        auto set = fit_quantities({"t"}, coords, 2, 1, c.kept, FitModel::Auto);
        ASSERT_TRUE(set.ok());
        EXPECT_EQ(set->composites, c.composites) << c.kept.begin()->first;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Quantity selection

TEST(FitSelection, NamesSortByteWise) {
    std::vector<std::string> names = {"b", "\xc3\xa9t\xc3\xa9", "a", "B", "ab", "z"};
    sort_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "z", "\xc3\xa9t\xc3\xa9"}));
}

TEST(FitSelection, CandidatesAreFirstResultKeysPresentEverywhere) {
    const std::vector<std::vector<std::string>> keys = {
        {"flux-neutron", "dose-AP-total", "dose-AP-neutron"},
        {"dose-AP-neutron", "late-key", "flux-neutron", "dose-AP-total"},
        {"flux-neutron", "dose-AP-neutron"},
    };
    EXPECT_EQ(candidate_quantities(keys), (std::vector<std::string>{"dose-AP-neutron", "flux-neutron"}));
    EXPECT_TRUE(candidate_quantities({}).empty());
}

TEST(FitSelection, RelativeUncertaintyRules) {
    const std::optional<double> none;
    const std::tuple<std::optional<double>, std::optional<double>, double> cases[] = {
        {2.0, 0.1, 0.05}, {2.0, none, 0.005}, {none, 0.1, 0.01},  {0.0, 0.1, 0.01},  {-3.0, 0.1, 0.01},
        {NaN, 0.1, 0.01}, {2.0, 0.0, 1e-10},  {2.0, -1.0, 1e-10}, {INF, INF, 1e-10}, {2.0, NaN, 1e-10},
    };
    for (const auto& [pk, sd, expected] : cases)
        EXPECT_EQ(relative_uncertainty(pk, sd), expected) << pk.value_or(-99) << " " << sd.value_or(-99);
}

TEST(FitSelection, DropsZeroBuildupAndLooksUpInOrder) {
    // Two points; "b" is zero at the first point, so its second point is never read.
    struct Entry {
        std::optional<double> buildup, pk, sd;
    };
    std::map<std::pair<std::size_t, std::string>, Entry> table = {
        {{0, "a"}, {1.5, 2.0, 0.1}},
        {{1, "a"}, {1.8, std::nullopt, 0.3}},
        {{0, "b"}, {0.0, 1.0, 0.1}},
        {{1, "b"}, {2.0, 1.0, 0.1}},
    };
    std::vector<std::string> calls;
    const SampleLookup lookup = [&](std::size_t k, const std::string& key, SampleField field, double& out) {
        calls.push_back(std::to_string(k) + key + std::to_string(static_cast<int>(field)));
        const Entry& e = table.at({k, key});
        const std::optional<double>& v = field == SampleField::Buildup       ? e.buildup
                                         : field == SampleField::PointKernel ? e.pk
                                                                             : e.sd;
        if (!v) return LookupStatus::Absent;
        out = *v;
        return LookupStatus::Found;
    };
    const auto kept = select_quantities({"a", "b"}, 2, lookup);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->at("a").y, (std::vector<double>{1.5, 1.8}));
    EXPECT_EQ(kept->at("a").s, (std::vector<double>{0.05, 0.01}));
    EXPECT_EQ(calls, (std::vector<std::string>{"0a0", "0a1", "0a2", "1a0", "1a1", "1a2", "0b0"}));

    // A failed lookup (pending exception in the frame) aborts; nothing kept gives an empty map.
    const SampleLookup failing = [](std::size_t, const std::string&, SampleField, double&) {
        return LookupStatus::Failed;
    };
    EXPECT_FALSE(select_quantities({"a"}, 2, failing).has_value());
    table.at({1, "a"}).buildup = 0.0;
    EXPECT_TRUE(select_quantities({"a", "b"}, 2, lookup)->empty());
}

// ---------------------------------------------------------------------------------------------------------
// Queries

TEST(FitQuery, ResolvesTheQuantity) {
    const std::vector<std::string> one = {"flux-neutron"};
    const std::vector<std::string> two = {"dose-AP-neutron", "flux-neutron"};
    EXPECT_EQ(*resolve_quantity(one, std::nullopt), "flux-neutron");
    EXPECT_EQ(*resolve_quantity(two, "flux-neutron"), "flux-neutron");
    EXPECT_EQ(resolve_quantity(two, std::nullopt).message(),
              "Fit has multiple quantities [\"dose-AP-neutron\", \"flux-neutron\"]; pass quantity= to disambiguate.");
    EXPECT_EQ(resolve_quantity(one, "flux-photon").message(),
              "Quantity 'flux-photon' not available. Available: [\"flux-neutron\"]");
}

TEST(FitQuery, ChecksKeywordNamesAgainstAxes) {
    const std::vector<std::string> axes = {"a", "b"};
    EXPECT_FALSE(check_query_axes(axes, {"b", "a"}).has_value());
    EXPECT_EQ(*check_query_axes(axes, {}), "Expected axes [\"a\", \"b\"], got none");
    EXPECT_EQ(*check_query_axes(axes, {"c", "a"}), "Expected axes [\"a\", \"b\"], got [\"a\", \"c\"]");
    EXPECT_EQ(buildup_fit_repr(axes, 12, {"flux-neutron"}),
              "BuildupFit(axes=[\"a\", \"b\"], n_points=12, quantities=[\"flux-neutron\"])");
}

TEST(FitQuery, ExtrapolationRecordsAndMessage) {
    FitSet set;
    set.axes = {"a", "b"};
    set.ranges = {{1.0, 3.0}, {0.5, 2.0}};
    struct Case {
        std::vector<double> query;
        std::vector<std::string> outside;
    };
    const Case cases[] = {
        {{1.0, 2.0}, {}},                       // both bounds are inside
        {{3.0, 0.5}, {}},    {{NaN, NaN}, {}},  // NaN is inside
        {{3.5, 1.0}, {"a"}}, {{0.999, 2.5}, {"a", "b"}}, {{2.0, 0.25}, {"b"}},
    };
    for (const Case& c : cases) {
        const auto records = extrapolation_records(set, c.query);
        std::vector<std::string> names;
        for (const auto& r : records) names.push_back(r.axis);
        EXPECT_EQ(names, c.outside) << c.query[0] << "," << c.query[1];
    }
    const std::vector<double> query = {3.5, 0.25};
    const auto records = extrapolation_records(set, query);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].value, 0.25);
    EXPECT_EQ(records[1].lo, 0.5);
    EXPECT_EQ(records[1].hi, 2.0);
    EXPECT_EQ(extrapolation_message(records),
              "Extrapolating: a=3.5 is outside simulated range [1, 3]; b=0.25 is outside simulated range "
              "[0.5, 2]. Build-up factor may be inaccurate.");
}

}  // namespace
}  // namespace corvane
