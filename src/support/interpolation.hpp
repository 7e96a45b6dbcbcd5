// Log-log interpolation on tabulated grids that reports "outside" instead of extrapolating.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace corvane {

// The interval [i, i + 1] interpolation uses at x >= key(points[0]) (not NaN) on n >= 2 points in
// non-decreasing order of key: the largest i with key(points[i]) <= x, at most n - 2 (on a
// repeated point the last of the repeats, so a step gives its upper side). Branch-free
// bisection: the comparisons are unpredictable, the selects cheap.
template <class T, class Key>
inline std::size_t interval_index(const T* points, std::size_t n, double x, Key key) {
    const T* base = points;
    std::size_t len = n;
    while (len > 1) {
        const std::size_t half = len / 2;
        base = (key(base[half]) <= x) ? base + half : base;
        len -= half;
    }
    const auto i = static_cast<std::size_t>(base - points);
    return i > n - 2 ? n - 2 : i;
}

inline std::size_t interval_index(std::span<const double> grid, double x) {
    return interval_index(grid.data(), grid.size(), x, [](double point) { return point; });
}

// grid non-decreasing (repeated points mark a step), values at least as long as grid.
// Returns nullopt outside [grid.front(), grid.back()], for fewer than two points and for NaN x.
std::optional<double> interpolate(std::span<const double> grid, std::span<const double> values, double x);
// The same for values stored in single precision (the discrete photon lines), computed in double.
std::optional<double> interpolate(std::span<const double> grid, std::span<const float> values, double x);

}  // namespace corvane
