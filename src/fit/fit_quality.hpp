// How well each quantity's build-up fit reproduces its own training points, measured against the
// Monte Carlo uncertainty of those points, and the relative weighting that keeps deep points (large
// build-up factor, small relative but large absolute uncertainty) from being ignored by a fit.
// Nothing here throws, prints or logs.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fit/fit.hpp"

namespace corvane {

// A fit misses a point "by far" when it is off by more than POOR_FIT_Z standard deviations of the
// point AND by more than POOR_FIT_RELATIVE of the point's value: the second condition keeps points
// with a vanishing uncertainty (synthetic data, sd = 0) from being reported for rounding-level misses.
inline constexpr double POOR_FIT_Z = 5.0;
inline constexpr double POOR_FIT_RELATIVE = 0.02;

// One training point of one quantity: the Monte Carlo build-up factor y, its standard deviation s,
// the fitted value and the normalised residual z = (fitted - y) / s (infinite when s is 0 and the fit
// misses, 0 when it does not).
struct PointResidual {
    double y = 0.0, s = 0.0, fitted = 0.0, z = 0.0;
};

struct FitQuality {
    std::vector<PointResidual> points;  // in training-point order
    double max_abs_z = 0.0;             // largest |z| (NaN points ignored)
    double rms_z = 0.0;                 // sqrt(mean z^2) over the finite z
    double max_relative_error = 0.0;    // largest |fitted - y| / |y|
    std::size_t poor_points = 0;        // points missed by far (see POOR_FIT_Z)
};

// The residuals of every kept quantity's fit (a composite total through its parts) at the training
// coordinates `values` (n_points x n_dims, row-major), with the samples the fit was built from.
std::map<std::string, FitQuality> fit_quality(const FitSet& set, std::span<const double> values, std::size_t n_points,
                                              std::size_t n_dims, const KeptQuantities& kept);

// "" when every fit reproduces its points; otherwise one sentence naming each quantity with poor points:
// "Fit misses its training points by far more than their Monte Carlo uncertainty: dose-AP-photon
// (2 of 5 points, max |z| = 12.3, max relative error 29 %). ..."
std::string poor_fit_message(const std::map<std::string, FitQuality>& quality);

// Weights by relative instead of absolute uncertainty: s_i becomes y_i times the mean relative
// uncertainty of the quantity's points, so that every point pulls by its relative miss and the fit keeps
// its overall scale of chi-square. Points with y <= 0 keep their s.
KeptQuantities relative_weights(const KeptQuantities& kept);

}  // namespace corvane
