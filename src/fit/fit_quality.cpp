/*
 * Compares each kept quantity's fit with its own training samples, point by point, and reduces the
 * residuals to a few statistics per quantity. fit_quality builds that map, and poor_fit_message
 * turns it into at most one warning sentence. relative_weights works on its own and returns a copy
 * of the samples with rescaled uncertainties. No state is shared; each function reads its
 * arguments and returns a new value.
 */
#include "fit/fit_quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/number_format.hpp"

namespace corvane {

std::map<std::string, FitQuality> fit_quality(const FitSet& set, std::span<const double> values, std::size_t n_points,
                                              std::size_t n_dims, const KeptQuantities& kept) {
    std::map<std::string, FitQuality> out;
    for (const auto& [key, samples] : kept) {
        FitQuality q;
        double sum_z2 = 0.0;
        std::size_t n_z = 0;
        // Stops at the shortest of n_points and the two sample arrays, so a short sample list is
        // never indexed past its end; point k's coordinates are the k-th row of n_dims values.
        for (std::size_t k = 0; k < n_points && k < samples.y.size() && k < samples.s.size(); ++k) {
            const std::span<const double> point = values.subspan(k * n_dims, n_dims);
            const double fitted =
                evaluate_quantity_at_point(set, key, k, point).value_or(std::numeric_limits<double>::quiet_NaN());
            const double y = samples.y[k], s = samples.s[k];
            const double miss = fitted - y;
            // Example: y = 2, s = 0.1, fitted = 2.6 gives miss 0.6 and z = 6; with s = 0, any
            // non-zero miss gives an infinite z with the miss's sign.
            const double z = s > 0.0 ? miss / s : (miss == 0.0 ? 0.0 : std::copysign(INFINITY, miss));
            q.points.push_back({y, s, fitted, z});
            // An infinite z still raises max_abs_z but is kept out of the RMS sum, so a single
            // zero-uncertainty miss does not make rms_z infinite.
            if (!std::isnan(z)) q.max_abs_z = std::max(q.max_abs_z, std::fabs(z));
            if (std::isfinite(z)) {
                sum_z2 += z * z;
                ++n_z;
            }
            // With y = 0 the absolute miss stands in for the relative one. In the example, 0.6 / 2
            // = 0.3 exceeds 0.02 and z = 6 exceeds 5, so the point counts as poor; a NaN z or
            // relative error fails both comparisons and is never counted.
            const double relative = y != 0.0 ? std::fabs(miss / y) : std::fabs(miss);
            if (!std::isnan(relative)) q.max_relative_error = std::max(q.max_relative_error, relative);
            if (std::fabs(z) > POOR_FIT_Z && relative > POOR_FIT_RELATIVE) ++q.poor_points;
        }
        // 0 when no point gave a finite z, including when the sample list is empty.
        q.rms_z = n_z > 0 ? std::sqrt(sum_z2 / static_cast<double>(n_z)) : 0.0;
        out.emplace(key, std::move(q));
    }
    return out;
}

std::string poor_fit_message(const std::map<std::string, FitQuality>& quality) {
    std::string parts;
    // Quantities appear in the map's key order, joined by "; "; quantities without poor points are
    // skipped.
    for (const auto& [key, q] : quality) {
        if (q.poor_points == 0) continue;
        if (!parts.empty()) parts += "; ";
        parts += key + " (" + std::to_string(q.poor_points) + " of " + std::to_string(q.points.size()) +
                 " points, max |z| = " + format_fixed(q.max_abs_z, 1) + ", max relative error " +
                 format_fixed(100.0 * q.max_relative_error, 1) + " %)";
    }
    if (parts.empty()) return "";
    return "Fit misses its training points by far more than their Monte Carlo uncertainty: " + parts +
           ". See BuildupFit.fit_quality.";
}

KeptQuantities relative_weights(const KeptQuantities& kept) {
    KeptQuantities out = kept;
    for (auto& [key, samples] : out) {
        double sum = 0.0;
        std::size_t n = 0;
        // Example: y = (1, 4) and s = (0.1, 0.2) give ratios 0.1 and 0.05, a mean of 0.075 and new
        // s = (0.075, 0.3). A quantity with no point that has positive y and a finite ratio keeps
        // its s unchanged.
        for (std::size_t i = 0; i < samples.y.size() && i < samples.s.size(); ++i)
            if (samples.y[i] > 0.0 && std::isfinite(samples.s[i] / samples.y[i])) {
                sum += samples.s[i] / samples.y[i];
                ++n;
            }
        if (n == 0) continue;
        const double mean_relative = sum / static_cast<double>(n);
        for (std::size_t i = 0; i < samples.y.size() && i < samples.s.size(); ++i)
            if (samples.y[i] > 0.0) samples.s[i] = samples.y[i] * mean_relative;
    }
    return out;
}

}  // namespace corvane
