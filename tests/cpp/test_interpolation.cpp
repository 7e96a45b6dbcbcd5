// Log-log interpolation on tabulated grids with the linear fallback and the "outside" report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "support/interpolation.hpp"

using corvane::interpolate;

namespace {

struct Case {
    const char* what;
    std::vector<double> grid;
    std::vector<double> values;
    double x;
    std::optional<double> expected;  // nullopt: outside
};

// Expected values are hand calculations: log-log through (1,1) and (10,100) is y = x^2.
const Case kCases[] = {
    {"first point is inside", {1, 10}, {1, 100}, 1.0, 1.0},
    {"last point is inside", {1, 10}, {1, 100}, 10.0, 100.0},
    {"log-log midpoint", {1, 10}, {1, 100}, std::sqrt(10.0), 10.0},
    {"below the grid", {1, 10}, {1, 100}, 0.5, std::nullopt},
    {"above the grid", {1, 10}, {1, 100}, 11.0, std::nullopt},
    {"zero ordinate falls back to linear", {1, 10}, {0, 100}, 5.5, 50.0},
    {"zero abscissa falls back to linear", {0, 2}, {4, 8}, 1.0, 6.0},
    {"step returns its upper side", {1, 2, 2, 3}, {1, 1, 5, 5}, 2.0, 5.0},
    {"below a step", {1, 2, 2, 3}, {1, 1, 5, 5}, 1.5, 1.0},
    {"repeated first point gives the later value", {1, 1, 10}, {7, 3, 3}, 1.0, 3.0},
    {"linear in one interval, log-log in the next (linear side)", {1, 2, 4}, {0, 2, 8}, 1.5, 1.0},
    {"linear in one interval, log-log in the next (log side)", {1, 2, 4}, {0, 2, 8}, std::sqrt(8.0), 4.0},
    {"one point is always outside", {5}, {1}, 5.0, std::nullopt},
    {"empty grid is outside", {}, {}, 1.0, std::nullopt},
    {"NaN is outside", {1, 10}, {1, 100}, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
};

TEST(Interpolate, Cases) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto got = interpolate(c.grid, c.values, c.x);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) EXPECT_NEAR(*got, *c.expected, 1e-12 * std::abs(*c.expected));
    }
}

TEST(Interpolate, ValuesLongerThanGridAreAllowed) {
    const std::vector<double> grid{1, 10};
    const std::vector<double> values{1, 100, -3};
    EXPECT_DOUBLE_EQ(*interpolate(grid, values, 10.0), 100.0);
}

}  // namespace
