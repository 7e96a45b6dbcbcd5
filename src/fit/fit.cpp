/*
 * Fits a model to each kept quantity's samples and evaluates the fits. One-dimensional data get
 * either a double-exponential or a power-saturation curve, found by restarting a Nelder-Mead
 * simplex from fixed start tables against a weighted chi-square. Other data get a thin-plate
 * spline of ln y, solved as one dense column-major linear system. fit_quantities checks the shapes
 * and sizes, picks the form per key, gathers the fits and axis ranges into a FitSet, and then adds
 * composites that sum a neutron part and a coupled-photon part. Queries go through
 * QuantityFit::evaluate, or through the values cached at the spline's centers when the query is a
 * training point.
 */
#include "fit/fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <Eigen/Core>

#include "kernel/quantity_key.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

// Used as the starting best objective and as the starting maximum, so that any finite value beats
// it.
constexpr double INF = std::numeric_limits<double>::infinity();
// Returned by the evaluators for a query or spline whose sizes do not match.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Starting (A, a1, a2) rows, tried in this order; because ties keep the earlier row, reordering
// rows can change the result.
constexpr std::array<std::array<double, 3>, 8> SHIN_ISHII_STARTS{{
    {0.5, 0.1, 0.1},
    {0.5, -0.1, 0.1},
    {0.5, -0.3, 0.3},
    {0.7, -0.1, -0.05},
    {0.7, 0.3, 0.5},
    {0.8, -0.2, 0.4},
    {0.5, -0.05, 0.0},
    {0.3, 0.0, 0.2},
}};
// Initial simplex step for A, a1 and a2 around each start.
constexpr std::array<double, 3> SHIN_ISHII_STEPS{0.2, 0.3, 0.3};

// (b factor on b0, p, c).
constexpr std::array<std::array<double, 3>, 6> POWER_SATURATION_STARTS{{
    {1.0, 1.0, 1.0},
    {1.0, 1.5, 0.5},
    {1.0, 0.5, 2.0},
    {2.0, 1.2, 1.0},
    {0.5, 0.8, 3.0},
    {1.0, 2.0, 0.3},
}};

// Thin-plate spline constants.
constexpr double LOG_FLOOR = 1e-30;
// Relative uncertainty used when y is too small to divide by.
constexpr double DEFAULT_RELATIVE_UNCERTAINTY = 0.05;
// Below this distance the kernel is taken as 0, the limit of r^2 ln r at r = 0; evaluating it
// directly would give 0 * log(0) = 0 * -inf = NaN.
constexpr double KERNEL_MIN_DISTANCE = 1e-12;

// Returns `start` when v is empty or all NaN, since no comparison with NaN succeeds.
double max_ignoring_nan(std::span<const double> v, double start) {
    double m = start;
    for (double x : v)
        if (x > m) m = x;  // false for NaN
    return m;
}

// Written as e2 + A (e1 - e2) rather than A e1 + (1 - A) e2: the same curve, but exactly 1 at x = 0
// for every finite A, where the textbook form rounds (for A = -1e20 it would give 0).
inline double double_exponential(double A, double a1, double a2, double x) {
    const double e1 = std::exp(-a1 * x);
    const double e2 = std::exp(-a2 * x);
    return e2 + A * (e1 - e2);
}

// Clamping x keeps pow away from zero and negative bases, where a fractional p would give NaN; at
// x = 0 the factor 1 - exp(0) = 0 still makes the value exactly 0.
inline double power_saturation(double b, double p, double c, double x) {
    return b * std::pow(std::max(x, 1e-12), p) * (1.0 - std::exp(-c * x));
}

inline double kernel(double r) { return r >= KERNEL_MIN_DISTANCE ? r * r * std::log(r) : 0.0; }

// Restarts the simplex from every start in order; a start replaces the best only with a finite,
// strictly smaller objective value, so the earlier of two equal starts wins.
template <std::size_t N>
std::array<double, 3> best_of_restarts(const Objective& f, const std::array<std::array<double, 3>, N>& starts,
                                       const std::array<double, 3>& steps) {
    // If no start gives a finite objective, the first start itself is returned unrefined;
    // FIT_FAILURE_VALUE (1e30) is finite, so a rejected region still counts as a candidate.
    std::array<double, 3> best = starts[0];
    double best_value = INF;
    for (const auto& start : starts) {
        std::vector<double> vertex = nelder_mead(f, start, steps);
        // The objective is re-evaluated at the returned vertex, so the comparison uses exactly the
        // value of the parameters kept.
        const double value = f(vertex);
        if (std::isfinite(value) && value < best_value) {
            best_value = value;
            std::copy(vertex.begin(), vertex.end(), best.begin());
        }
    }
    return best;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Fitted models

double shin_ishii_value(const QuantityFit::ShinIshii& f, double x) { return double_exponential(f.A, f.a1, f.a2, x); }

double power_saturation_value(const QuantityFit::PowerSaturation& f, double x) {
    return power_saturation(f.b, f.p, f.c, x);
}

// Coordinates are divided by the same per-axis scales as the centers, so distances are measured in
// normalised units.
double thin_plate_spline_value(const QuantityFit::ThinPlateSpline& f, std::span<const double> query) {
    const std::size_t d = f.scales.size();
    const std::size_t n = f.weights.size();
    // A query with too few coordinates, or a spline whose arrays disagree in size, gives NaN
    // rather than reading out of bounds.
    if (query.size() < d || f.poly.size() != d + 1 || f.centers.size() != n * d) return NaN;

    // Up to 16 axes use a stack buffer; wider queries fall back to a heap vector.
    constexpr std::size_t STACK_DIMS = 16;
    std::array<double, STACK_DIMS> stack_q{};
    std::vector<double> heap_q;
    double* q = stack_q.data();
    if (d > STACK_DIMS) {
        heap_q.resize(d);
        q = heap_q.data();
    }

    // The plane term is summed before constant axes are overwritten; their poly coefficient is 0,
    // so the query's own value on them never matters.
    double v = f.poly[0];
    for (std::size_t j = 0; j < d; ++j) {
        q[j] = query[j] / f.scales[j];
        v += f.poly[j + 1] * q[j];
    }
    // A dropped axis reads as the value every center has on it: it adds exactly 0 to the distances.
    for (const std::size_t j : f.constant_axes) {
        // f.centers[j] is center 0's coordinate on axis j, which every center shares on a constant
        // axis.
        if (j < d && n > 0) q[j] = f.centers[j];
    }
    const double* c = f.centers.data();
    for (std::size_t i = 0; i < n; ++i, c += d) {
        double r2 = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            const double diff = q[j] - c[j];
            r2 += diff * diff;
        }
        v += f.weights[i] * kernel(std::sqrt(r2));
    }
    return f.log_space ? std::exp(v) : v;
}

namespace {

// The fit at training point k, whose coordinates `query` are: the value kept at that center when
// the query is exactly it, else the evaluation (bit for bit the same number either way).
double value_at_training_point(const QuantityFit& fit, std::size_t k, std::span<const double> query) {
    // Anything other than a spline with a cached value for k takes the ordinary evaluation.
    const auto* spline = std::get_if<QuantityFit::ThinPlateSpline>(&fit.form);
    if (spline == nullptr || k >= spline->center_values.size()) return fit.evaluate(query);
    const std::size_t d = spline->scales.size();
    if (query.size() < d || spline->centers.size() < (k + 1) * d) return fit.evaluate(query);
    for (std::size_t j = 0; j < d; ++j) {
        // Repeats evaluate's division, so training coordinates reproduce the stored normalised
        // center exactly; a NaN coordinate fails the negated comparison and falls back.
        if (!(query[j] / spline->scales[j] == spline->centers[k * d + j])) return fit.evaluate(query);
    }
    const double v = spline->center_values[k];
    return spline->log_space ? std::exp(v) : v;
}

}  // namespace

// The spline is tested first because it checks the query length itself; the 1D forms read only
// query[0] and ignore the rest.
double QuantityFit::evaluate(std::span<const double> query) const {
    if (const auto* spline = std::get_if<ThinPlateSpline>(&form)) return thin_plate_spline_value(*spline, query);
    if (query.empty()) return NaN;
    if (const auto* si = std::get_if<ShinIshii>(&form)) return shin_ishii_value(*si, query[0]);
    // The only alternative left after the two checks, so std::get cannot throw here.
    return power_saturation_value(std::get<PowerSaturation>(form), query[0]);
}

// ---------------------------------------------------------------------------------------------------------
// One-dimensional fits

std::vector<double> shin_ishii_penalty_grid(std::span<const double> x) {
    // For example, with 100 points and max(x) = 2 the grid runs from 0 to 6 in steps of 6/99.
    const double xmax = max_ignoring_nan(x, -INF);
    std::vector<double> grid(SHIN_ISHII_PENALTY_POINTS);
    for (int k = 0; k < SHIN_ISHII_PENALTY_POINTS; ++k)
        grid[k] = (k / static_cast<double>(SHIN_ISHII_PENALTY_POINTS - 1)) * 3.0 * xmax;
    return grid;
}

double shin_ishii_objective(std::span<const double> x, std::span<const double> y, std::span<const double> s,
                            std::span<const double> grid, double A, double a1, double a2) {
    double chi = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double r = (double_exponential(A, a1, a2, x[i]) - y[i]) / s[i];
        chi += r * r;
        // Returns as soon as the sum overflows or turns NaN, for instance when a negative decay
        // rate meets a large x.
        if (!std::isfinite(chi)) return FIT_FAILURE_VALUE;
    }
    // With 0 <= A <= 1 both terms are non-negative, so the curve cannot dip below zero.
    double penalty = 0.0;
    // A NaN A also fails this test, so its grid is checked as well.
    if (!(A >= 0.0 && A <= 1.0)) {
        for (double g : grid) {
            const double b = double_exponential(A, a1, a2, g);
            if (b < 0.0) penalty += b * b;
        }
    }
    const double total = chi + SHIN_ISHII_PENALTY_WEIGHT * penalty;
    return std::isfinite(total) ? total : FIT_FAILURE_VALUE;
}

double power_saturation_objective(std::span<const double> x, std::span<const double> y, std::span<const double> s,
                                  double b, double p, double c) {
    // Infeasible parameters are answered with the failure value, which keeps the simplex inside b
    // > 0, p >= 0, c > 0 without explicit bounds.
    if (!std::isfinite(b) || !std::isfinite(p) || !std::isfinite(c) || b <= 0.0 || p < 0.0 || c <= 0.0)
        return FIT_FAILURE_VALUE;
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double r = (power_saturation(b, p, c, x[i]) - y[i]) / s[i];
        sum += r * r;
        if (!std::isfinite(sum)) return FIT_FAILURE_VALUE;
    }
    return sum;
}

QuantityFit::ShinIshii fit_shin_ishii(std::span<const double> x, std::span<const double> y, std::span<const double> s) {
    // The grid is built once per fit and captured by reference for every objective call.
    const std::vector<double> grid = shin_ishii_penalty_grid(x);
    const Objective f = [&](std::span<const double> v) {
        return shin_ishii_objective(x, y, s, grid, v[0], v[1], v[2]);
    };
    const auto best = best_of_restarts(f, SHIN_ISHII_STARTS, SHIN_ISHII_STEPS);
    return {best[0], best[1], best[2]};
}

QuantityFit::PowerSaturation fit_power_saturation(std::span<const double> x, std::span<const double> y,
                                                  std::span<const double> s) {
    // The 1e-12 floors keep b0 positive and finite when every sample is zero, negative or NaN.
    const double ymax = std::max(max_ignoring_nan(y, -INF), 1e-12);
    const double xmax = std::max(max_ignoring_nan(x, -INF), 1e-12);
    // With p = 1 and a saturated factor, b0 * xmax equals ymax; for example, ymax = 6 and xmax = 3
    // give b0 = 2, and the first start becomes (2, 1, 1).
    const double b0 = ymax / xmax;
    std::array<std::array<double, 3>, POWER_SATURATION_STARTS.size()> starts{};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto& row = POWER_SATURATION_STARTS[i];
        starts[i] = {row[0] * b0, row[1], row[2]};
    }
    const Objective f = [&](std::span<const double> v) {
        return power_saturation_objective(x, y, s, v[0], v[1], v[2]);
    };
    // The step on b scales with b0, so the simplex moves proportionally whatever the size of the
    // data.
    const auto best = best_of_restarts(f, starts, {0.5 * b0, 0.3, 0.5});
    return {best[0], best[1], best[2]};
}

// ---------------------------------------------------------------------------------------------------------
// Thin-plate spline

namespace {

// Thin-plate-spline systems are symmetric, and this many rows and columns at a time are mirrored
// from the lower half to the upper, so that both sides of a tile stay in cache.
constexpr Eigen::Index MIRROR_TILE = 64;

}  // namespace

QuantityFit::ThinPlateSpline fit_thin_plate_spline(std::span<const double> values, std::size_t n_points,
                                                   std::size_t n_dims, std::span<const double> y,
                                                   std::span<const double> s) {
    const std::size_t n = n_points, d = n_dims;
    QuantityFit::ThinPlateSpline spline;

    // Each axis is divided by its largest absolute value, but never by less than 1; for example,
    // values from -40 to 25 give scale 40 and normalised values from -1 to 0.625.
    spline.scales.assign(d, 0.0);
    for (std::size_t j = 0; j < d; ++j) {
        double largest = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = std::fabs(values[i * d + j]);
            if (v > largest) largest = v;  // false for NaN
        }
        spline.scales[j] = largest < 1.0 ? 1.0 : largest;
    }
    spline.centers.resize(n * d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) spline.centers[i * d + j] = values[i * d + j] / spline.scales[j];

    // Only the axes that vary enter the system; a constant one adds 0 to every distance.
    spline.constant_axes = constant_axes(values, n, d);
    std::vector<std::size_t> kept;
    for (std::size_t j = 0; j < d; ++j) {
        if (!std::binary_search(spline.constant_axes.begin(), spline.constant_axes.end(), j)) kept.push_back(j);
    }
    // Unknowns are the n kernel weights, one plane coefficient per varying axis, and the constant;
    // for example, 10 points on 3 axes with one constant axis give m = 13.
    const std::size_t m = n + kept.size() + 1;

    // The system, column-major: the kernel block, the plane terms beside and below it, zeros in
    // the corner. The distance from i to k squares the same differences, negated, as from k to i,
    // so the kernel block is symmetric bit for bit: each column's part from the diagonal down is
    // evaluated (one pass down contiguous memory) and the upper half is mirrored from it.
    const auto size = static_cast<Eigen::Index>(m);
    const auto points = static_cast<Eigen::Index>(n);
    Eigen::MatrixXd a(size, size);
    std::vector<double> rhs(m, 0.0);
    const double* c = spline.centers.data();
    for (std::size_t k = 0; k < n; ++k) {
        // In column-major storage, column k of the m x m matrix starts at offset k * m.
        double* column = a.data() + k * m;
        const double* ck = c + k * d;
        for (std::size_t i = k; i < n; ++i) {
            const double* ci = c + i * d;
            double r2 = 0.0;
            for (const std::size_t j : kept) {
                const double diff = ci[j] - ck[j];
                r2 += diff * diff;
            }
            column[i] = kernel(std::sqrt(r2));
        }
        // The variance of ln y on the diagonal: the spline smooths rather than interpolates.
        const double relative = y[k] > LOG_FLOOR ? s[k] / y[k] : DEFAULT_RELATIVE_UNCERTAINTY;
        column[k] += relative * relative;
        // Rows n to m - 1 of column k hold the plane terms of point k: a 1, then its coordinates
        // on the varying axes.
        column[n] = 1.0;
        for (std::size_t p = 0; p < kept.size(); ++p) column[n + 1 + p] = ck[kept[p]];
        // A y at or below the floor becomes ln 1e-30, so zero or negative samples still give
        // finite right-hand sides.
        rhs[k] = std::log(std::max(y[k], LOG_FLOOR));
    }
    // Only the kernel block's upper half is copied, from a(i, k) with k < i; tiles start at the
    // diagonal tile, so no entry is copied twice.
    for (Eigen::Index k0 = 0; k0 < points; k0 += MIRROR_TILE) {
        const Eigen::Index k1 = std::min(k0 + MIRROR_TILE, points);
        for (Eigen::Index i0 = k0; i0 < points; i0 += MIRROR_TILE) {
            const Eigen::Index i1 = std::min(i0 + MIRROR_TILE, points);
            for (Eigen::Index i = i0; i < i1; ++i)
                for (Eigen::Index k = k0; k < std::min(k1, i); ++k) a(k, i) = a(i, k);
        }
    }
    // Columns n to m - 1 are the transpose of the plane rows (p = 0 is the column of ones), with
    // the bottom-right corner zeroed.
    for (std::size_t p = 0; p <= kept.size(); ++p) {
        double* column = a.data() + (n + p) * m;
        for (std::size_t i = 0; i < n; ++i) column[i] = p == 0 ? 1.0 : c[i * d + kept[p - 1]];
        std::fill(column + n, column + m, 0.0);
    }

    // The solution's least_squares flag is passed on unchanged.
    DenseSolution solution = solve_column_major_system(std::span<const double>(a.data(), m * m), rhs, m);
    spline.weights.assign(solution.x.begin(), solution.x.begin() + n);
    spline.poly.assign(d + 1, 0.0);
    spline.poly[0] = solution.x[n];
    // Coefficients of constant axes stay 0 from the assign above.
    for (std::size_t p = 0; p < kept.size(); ++p) spline.poly[kept[p] + 1] = solution.x[n + 1 + p];
    spline.log_space = true;
    spline.least_squares = solution.least_squares;

    // ln of the fit at every training point, for the fit's quality: the sums thin_plate_spline_value
    // forms there, in its order, with the kernel values already in the system (its diagonal holds
    // the variances on top of the kernel's 0, so 0 is used there).
    bool finite = true;
    // center_values stay empty unless every unknown is finite, so value_at_training_point then
    // evaluates instead.
    for (const double x : solution.x) finite = finite && std::isfinite(x);
    if (finite) {
        spline.center_values.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double* q = c + k * d;
            double v = spline.poly[0];
            // Sums over all d axes as thin_plate_spline_value does; constant axes add poly 0 times
            // their coordinate, so the result is unchanged.
            for (std::size_t j = 0; j < d; ++j) v += spline.poly[j + 1] * q[j];
            const double* column = a.data() + k * m;
            // For i < k, column[i] is the mirrored upper entry, equal bit for bit to the lower
            // one.
            for (std::size_t i = 0; i < n; ++i) v += spline.weights[i] * (i == k ? 0.0 : column[i]);
            spline.center_values[k] = v;
        }
    }
    return spline;
}

// ---------------------------------------------------------------------------------------------------------
// The fit set

std::vector<std::size_t> constant_axes(std::span<const double> values, std::size_t n_points, std::size_t n_dims) {
    // Every axis is compared against point 0, so with a single point each axis that is not NaN
    // counts as constant.
    std::vector<std::size_t> axes;
    if (n_points == 0) return axes;
    for (std::size_t j = 0; j < n_dims; ++j) {
        bool constant = true;
        for (std::size_t i = 1; i < n_points && constant; ++i) constant = values[i * n_dims + j] == values[j];
        if (constant && values[j] == values[j]) axes.push_back(j);  // NaN equals nothing
    }
    return axes;
}

// Comparisons with NaN fail, so NaN coordinates never widen a range.
std::vector<AxisRange> axis_ranges(std::span<const double> values, std::size_t n_points, std::size_t n_dims) {
    std::vector<AxisRange> ranges(n_dims, AxisRange{INF, -INF});
    for (std::size_t i = 0; i < n_points; ++i) {
        for (std::size_t j = 0; j < n_dims; ++j) {
            const double v = values[i * n_dims + j];
            if (v < ranges[j].lo) ranges[j].lo = v;
            if (v > ranges[j].hi) ranges[j].hi = v;
        }
    }
    return ranges;
}

FitResult<FitSet> fit_quantities(std::vector<std::string> axes, std::span<const double> values, std::size_t n_points,
                                 std::size_t n_dims, const KeptQuantities& kept, FitModel model,
                                 const StopToken& stop) {
    // Checked before the shapes, so this message takes precedence over a shape mismatch.
    if (n_dims != 1 && model == FitModel::ShinIshii)
        return FitResult<FitSet>::failure("model='shin_ishii' is only valid for 1D fits; got n_dims=" +
                                          std::to_string(n_dims));
    // Shapes are the caller's to get right; a mismatch is refused rather than read out of bounds.
    if (values.size() != n_points * n_dims || axes.size() != n_dims)
        return FitResult<FitSet>::failure("training coordinates do not match " + std::to_string(n_points) +
                                          " points on " + std::to_string(n_dims) + " axes");
    for (const auto& [key, samples] : kept)
        if (samples.y.size() != n_points || samples.s.size() != n_points)
            return FitResult<FitSet>::failure("quantity '" + key + "' does not have one value per point");
    // Size limits are checked only after shapes are known to be consistent.
    if (auto too_large = check_fit_size(n_points, n_dims, model)) return FitResult<FitSet>::failure(*too_large);

    FitSet set;
    set.axes = std::move(axes);
    set.n_dims = n_dims;
    set.model = model;
    set.ranges = axis_ranges(values, n_points, n_dims);

    std::size_t done = 0;
    for (const auto& [key, samples] : kept) {
        // Progress is reported before the stop check, so an interrupted run has already announced
        // the quantity it skipped.
        stop.progress(done++, kept.size());
        if (stop.stop_requested()) return FitResult<FitSet>::failure(std::string(FIT_INTERRUPTED_MESSAGE));
        QuantityFit fit;
        // In 1D a coupled-photon key always gets a power-saturation fit, whatever the model,
        // because this branch is tried first.
        if (n_dims == 1 && has_part(key, COUPLED_PHOTON_PART))
            fit.form = fit_power_saturation(values, samples.y, samples.s);
        else if ((n_dims == 1 && model == FitModel::Auto) || model == FitModel::ShinIshii)
            fit.form = fit_shin_ishii(values, samples.y, samples.s);
        else
            fit.form = fit_thin_plate_spline(values, n_points, n_dims, samples.y, samples.s);
        // Every spline sees the same coordinates and so drops the same axes; the names are taken
        // from the first spline.
        if (const auto* spline = std::get_if<QuantityFit::ThinPlateSpline>(&fit.form);
            spline != nullptr && set.constant_axes.empty()) {
            for (const std::size_t j : spline->constant_axes) set.constant_axes.push_back(set.axes[j]);
        }
        set.fits.emplace(key, std::move(fit));
    }
    stop.progress(kept.size(), kept.size());

    // A total key keeps its own fit in `fits`, but evaluation looks up composites first, so the
    // sum of parts wins.
    for (const auto& [key, samples] : kept) {
        std::string_view geo;
        if (!split_dose_key(key, TOTAL_PART, geo)) continue;
        std::string neutron = dose_key(geo, Particle::Neutron);
        std::string coupled = dose_key(geo, COUPLED_PHOTON_PART);
        if (set.fits.count(neutron) && set.fits.count(coupled))
            set.composites[key] = {std::move(neutron), std::move(coupled)};
    }
    return set;
}

std::optional<std::string> check_fit_size(std::size_t n_points, std::size_t n_dims, FitModel model) {
    // Only Rbf, or Auto outside 1D, builds splines; ShinIshii never does.
    const bool spline = model == FitModel::Rbf || (model == FitModel::Auto && n_dims != 1);
    // Computed in double so that huge sizes cannot wrap around; constant axes are counted too, so
    // this is an upper bound. For example, 4000 points on 96 axes give 4097 unknowns and are
    // refused.
    const double unknowns = static_cast<double>(n_points) + static_cast<double>(n_dims) + 1.0;
    if (spline && unknowns > static_cast<double>(MAX_SPLINE_UNKNOWNS))
        return "BuildupFit: a thin-plate-spline fit over " + std::to_string(n_points) + " points on " +
               std::to_string(n_dims) + " axes needs a dense system of " + format_plain(unknowns) +
               " unknowns, more than the limit of " + std::to_string(MAX_SPLINE_UNKNOWNS);
    // For example, 10000 points on 3 axes are 30000 coordinates, over the 20000 limit.
    const double values = static_cast<double>(n_points) * static_cast<double>(n_dims);
    if (values > static_cast<double>(MAX_FIT_VALUES))
        return "BuildupFit: " + std::to_string(n_points) + " points on " + std::to_string(n_dims) + " axes are " +
               format_plain(values) + " coordinates, more than the limit of " + std::to_string(MAX_FIT_VALUES);
    return std::nullopt;
}

std::optional<double> evaluate_quantity_at_point(const FitSet& set, const std::string& key, std::size_t k,
                                                 std::span<const double> query) {
    // Parts are summed in their stored order, neutron then coupled photon; a part without a fit
    // makes the whole result nullopt.
    if (auto composite = set.composites.find(key); composite != set.composites.end()) {
        double sum = 0.0;
        for (const std::string& part : composite->second) {
            auto fit = set.fits.find(part);
            if (fit == set.fits.end()) return std::nullopt;
            sum += value_at_training_point(fit->second, k, query);
        }
        return sum;
    }
    auto fit = set.fits.find(key);
    if (fit == set.fits.end()) return std::nullopt;
    return value_at_training_point(fit->second, k, query);
}

// Same lookup as evaluate_quantity_at_point, but without the cached center values.
std::optional<double> evaluate_quantity(const FitSet& set, const std::string& key, std::span<const double> query) {
    if (auto composite = set.composites.find(key); composite != set.composites.end()) {
        double sum = 0.0;
        for (const std::string& part : composite->second) {
            auto fit = set.fits.find(part);
            if (fit == set.fits.end()) return std::nullopt;
            sum += fit->second.evaluate(query);
        }
        return sum;
    }
    auto fit = set.fits.find(key);
    if (fit == set.fits.end()) return std::nullopt;
    return fit->second.evaluate(query);
}

}  // namespace corvane
