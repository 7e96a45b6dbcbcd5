// Log-log interpolation on tabulated grids that reports "outside" instead of extrapolating.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace corvane {

// The interval [i, i + 1] interpolation uses at x >= key(0) on a non-decreasing grid of n >= 2
// points whose point k is key(k): the largest i with key(i) <= x, at most n - 2 (on a repeated
// point the last of the repeats, so a step gives its upper side; a NaN x gives n - 2, as
// std::upper_bound does). Branch-free bisection: the comparisons are unpredictable, the selects cheap.
template <class Key>
inline std::size_t interval_index(std::size_t n, double x, Key key) {
    std::size_t lo = 0;
    std::size_t len = n;
    while (len > 1) {
        const std::size_t half = len / 2;
        lo = (x < key(lo + half)) ? lo : lo + half;
        len -= half;
    }
    return lo > n - 2 ? n - 2 : lo;
}

inline std::size_t interval_index(std::span<const double> grid, double x) {
    return interval_index(grid.size(), x, [grid](std::size_t k) { return grid[k]; });
}

// grid non-decreasing (repeated points mark a step), values at least as long as grid.
// Returns nullopt outside [grid.front(), grid.back()], for fewer than two points and for NaN x.
std::optional<double> interpolate(std::span<const double> grid, std::span<const double> values, double x);

}  // namespace corvane
