#include "support/interpolation.hpp"

#include <cmath>

namespace corvane {

namespace {

template <class Value>
std::optional<double> interpolate_values(std::span<const double> grid, std::span<const Value> values, double x) {
    const std::size_t n = grid.size();
    if (n < 2) return std::nullopt;
    // Written so that a NaN x fails both comparisons and lands outside.
    if (!(x >= grid[0] && x <= grid[n - 1])) return std::nullopt;

    const std::size_t i = interval_index(grid, x);

    const double x0 = grid[i], x1 = grid[i + 1];
    const double y0 = values[i], y1 = values[i + 1];
    // At a grid point the tabulated value itself, not exp(log(y)), which may differ in the last bit.
    if (x == x0) return y0;
    if (x == x1) return y1;
    if (x0 <= 0.0 || x1 <= 0.0 || y0 <= 0.0 || y1 <= 0.0) {
        return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
    }
    const double ly0 = std::log(y0);
    return std::exp(ly0 + (std::log(y1) - ly0) * ((std::log(x) - std::log(x0)) / (std::log(x1) - std::log(x0))));
}

}  // namespace

std::optional<double> interpolate(std::span<const double> grid, std::span<const double> values, double x) {
    return interpolate_values(grid, values, x);
}

std::optional<double> interpolate(std::span<const double> grid, std::span<const float> values, double x) {
    return interpolate_values(grid, values, x);
}

}  // namespace corvane
