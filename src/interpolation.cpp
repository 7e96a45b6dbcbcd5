#include "interpolation.hpp"

#include <cmath>

namespace corvane {

std::optional<double> interpolate(std::span<const double> grid, std::span<const double> values, double x) {
    const std::size_t n = grid.size();
    if (n < 2) return std::nullopt;
    // Written so that a NaN x fails both comparisons and lands outside.
    if (!(x >= grid[0] && x <= grid[n - 1])) return std::nullopt;

    // Largest i with grid[i] <= x, at most n-2: on a repeated energy this is the last of the
    // repeated points, so a step returns its upper side.
    // Branch-free bisection (the comparisons are unpredictable, the selects are cheap):
    // afterwards grid[lo] <= x, and grid[lo + 1] > x unless lo is the last point.
    const double* base = grid.data();
    std::size_t len = n;
    while (len > 1) {
        const std::size_t half = len / 2;
        base = (base[half] <= x) ? base + half : base;
        len -= half;
    }
    std::size_t i = static_cast<std::size_t>(base - grid.data());
    if (i > n - 2) i = n - 2;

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

}  // namespace corvane
