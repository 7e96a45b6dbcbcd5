// The downhill simplex minimiser (Nelder-Mead) of the one-dimensional build-up fits.
#pragma once

#include <functional>
#include <span>
#include <vector>

namespace corvane {

inline constexpr int NELDER_MEAD_MAX_ITERATIONS = 1000;
inline constexpr double NELDER_MEAD_TOLERANCE = 1e-10;

using Objective = std::function<double(std::span<const double>)>;

// Downhill simplex from `start` with one step per coordinate (reflection 1, expansion 2, contraction 0.5,
// shrink 0.5, at most 1000 iterations, stop when the f spread is below 1e-10 * (|f(best)| + 1)).
// Returns the best vertex of the final simplex, the first in simplex order on ties.
std::vector<double> nelder_mead(const Objective& f, std::span<const double> start, std::span<const double> steps);

}  // namespace corvane
