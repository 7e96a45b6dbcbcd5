// Log-log interpolation on tabulated grids that reports "outside" instead of extrapolating.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace corvane {

// grid non-decreasing (repeated points mark a step), values at least as long as grid.
// Returns nullopt outside [grid.front(), grid.back()], for fewer than two points and for NaN x.
std::optional<double> interpolate(std::span<const double> grid, std::span<const double> values, double x);

}  // namespace corvane
