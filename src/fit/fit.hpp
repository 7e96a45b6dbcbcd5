// Build-up factor fits over Monte Carlo results: the one-dimensional Shin-Ishii and power-saturation
// forms with their Nelder-Mead restarts, the thin-plate-spline fit of ln B in several dimensions, the fit
// set with its composites, and the pieces of an interpolation query (resolution, extrapolation records).
// The dense solve (fit_linear_algebra.hpp), the simplex (simplex.hpp) and the selection of the
// quantities (fit_selection.hpp) have their own headers, included here.
//
// Fit failures have no CalcError kind: they travel back as plain message strings (FitResult, a
// Result whose error is the message) that the frame raises as ValueError. Nothing here throws,
// prints or logs.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fit/fit_linear_algebra.hpp"
#include "fit/fit_selection.hpp"
#include "support/calc_error.hpp"
#include "support/cancel.hpp"
#include "support/simplex.hpp"

namespace corvane {

// A value or a plain error message.
template <class T>
using FitResult = Result<T, std::string>;

// ---------------------------------------------------------------------------------------------------------
// Fitted models

// A * exp(-a1 x) + (1 - A) * exp(-a2 x): exactly 1 at x = 0 for any finite parameters.
struct ShinIshiiForm {
    double A = 1.0, a1 = 0.0, a2 = 0.0;
};

// b * max(x, 1e-12)^p * (1 - exp(-c x)): exactly 0 at x = 0.
struct PowerSaturationForm {
    double b = 0.0, p = 0.0, c = 0.0;
};

// Thin-plate spline over normalised coordinates: poly[0] + sum_j poly[j+1] q_j + sum_i w_i phi(|q - c_i|)
// with phi(r) = r^2 ln r, exponentiated when log_space.
struct ThinPlateSplineForm {
    std::vector<double> centers;  // n x d, row-major in point order, normalised
    std::vector<double> weights;  // n
    std::vector<double> poly;     // d + 1: constant, then one per axis
    std::vector<double> scales;   // d per-axis divisors
    bool log_space = true;
    // Whether the system was near-singular and solved as a regularised least-squares problem.
    bool least_squares = false;
    // Axes held at one value by every training point, ascending. They carry no information and
    // would make the system singular (their plane term duplicates the constant), so they are left
    // out of the solve: their plane coefficient is 0 and they do not enter the distances, so the
    // fit does not vary along them.
    std::vector<std::size_t> constant_axes;
    // ln of the fit at each center (training point), as thin_plate_spline_value sums it there; kept
    // by the fit when its solution is finite, so that the fit's quality reads it instead of
    // evaluating the kernel n^2 more times. Empty: evaluate.
    std::vector<double> center_values;
};

// The fitted model of one quantity.
struct QuantityFit {
    using ShinIshii = ShinIshiiForm;
    using PowerSaturation = PowerSaturationForm;
    using ThinPlateSpline = ThinPlateSplineForm;

    std::variant<ShinIshii, PowerSaturation, ThinPlateSpline> form;

    // The value at a query in axis order; the 1D forms read query[0] (an empty query gives NaN).
    double evaluate(std::span<const double> query) const;
};

double shin_ishii_value(const QuantityFit::ShinIshii& f, double x);
double power_saturation_value(const QuantityFit::PowerSaturation& f, double x);
double thin_plate_spline_value(const QuantityFit::ThinPlateSpline& f, std::span<const double> query);

// ---------------------------------------------------------------------------------------------------------
// One-dimensional fits

inline constexpr double FIT_FAILURE_VALUE = 1e30;
inline constexpr double SHIN_ISHII_PENALTY_WEIGHT = 1000.0;
inline constexpr int SHIN_ISHII_PENALTY_POINTS = 100;

// 100 points from 0 to 3 * max(x) (NaN ignored), both ends included.
std::vector<double> shin_ishii_penalty_grid(std::span<const double> x);

// Weighted chi-square plus 1000 * the squared negative values of the curve on the grid; 1e30 when not finite.
double shin_ishii_objective(std::span<const double> x, std::span<const double> y, std::span<const double> s,
                            std::span<const double> grid, double A, double a1, double a2);

// Weighted chi-square; 1e30 for b <= 0, p < 0, c <= 0, a non-finite parameter or a non-finite sum.
double power_saturation_objective(std::span<const double> x, std::span<const double> y, std::span<const double> s,
                                  double b, double p, double c);

// Weighted least-squares fits restarted from fixed starting tables; they always return parameters.
QuantityFit::ShinIshii fit_shin_ishii(std::span<const double> x, std::span<const double> y, std::span<const double> s);
QuantityFit::PowerSaturation fit_power_saturation(std::span<const double> x, std::span<const double> y,
                                                  std::span<const double> s);

// ---------------------------------------------------------------------------------------------------------
// Thin-plate spline

// The axes on which every one of n_points (at least one) has the same value (NaN is never the same).
std::vector<std::size_t> constant_axes(std::span<const double> values, std::size_t n_points, std::size_t n_dims);

// Fit of ln(max(y, 1e-30)) over n_points x n_dims coordinates (row-major), with the squared relative
// uncertainty s/y (0.05 when y <= 1e-30) added to the kernel diagonal. Constant axes are dropped
// before the solve (see ThinPlateSplineForm::constant_axes).
QuantityFit::ThinPlateSpline fit_thin_plate_spline(std::span<const double> values, std::size_t n_points,
                                                   std::size_t n_dims, std::span<const double> y,
                                                   std::span<const double> s);

// ---------------------------------------------------------------------------------------------------------
// The fit set

enum class FitModel { Auto, ShinIshii, Rbf };

struct AxisRange {
    double lo = 0.0, hi = 0.0;
};

struct FitSet {
    std::vector<std::string> axes;  // sorted byte-wise
    std::vector<AxisRange> ranges;  // per axis, in axis order
    std::map<std::string, QuantityFit> fits;
    std::map<std::string, std::vector<std::string>> composites;  // key -> component keys, summed
    std::vector<std::string> constant_axes;                      // axes the thin-plate splines dropped, in axis order
    std::size_t n_dims = 0;
    FitModel model = FitModel::Auto;
};

// Per-axis (min, max) over the training coordinates, NaN ignored (+inf, -inf for an axis without values).
std::vector<AxisRange> axis_ranges(std::span<const double> values, std::size_t n_points, std::size_t n_dims);

// Sizes that only a mistaken argument can produce, refused before anything is allocated: the dense
// system of a thin-plate-spline fit (points + axes + 1 unknowns; the solve holds about three m x m
// matrices of doubles, 400 MB at the limit), and the training coordinates (points x axes values;
// every Nelder-Mead step of a one-dimensional fit walks all points, about 1.5 s at the limit).
inline constexpr std::size_t MAX_FIT_VALUES = 20000;
inline constexpr std::size_t MAX_SPLINE_UNKNOWNS = 4096;

// nullopt when a fit over n_points x n_dims coordinates stays within both limits, else the message
// naming the size and the limit.
std::optional<std::string> check_fit_size(std::size_t n_points, std::size_t n_dims, FitModel model);

// The failure message of a fit stopped through its StopToken.
inline constexpr std::string_view FIT_INTERRUPTED_MESSAGE = "interrupted";

// Fits every kept quantity: power saturation for "-coupled-photon" keys in 1D, Shin-Ishii for the other
// 1D keys (or for every key with model ShinIshii), a thin-plate spline otherwise; then the composites
// "dose-{geo}-total" = "dose-{geo}-neutron" + "dose-{geo}-coupled-photon" where both parts were fitted.
// Shapes beyond check_fit_size fail with its message; `stop` is polled before each quantity and
// takes the progress in quantities fitted: (i, total) before quantity i, (total, total) at the end.
FitResult<FitSet> fit_quantities(std::vector<std::string> axes, std::span<const double> values, std::size_t n_points,
                                 std::size_t n_dims, const KeptQuantities& kept, FitModel model,
                                 const StopToken& stop = StopToken());

// A composite's sum of parts, else the key's own fit; nullopt when the key (or a part) has no fit.
std::optional<double> evaluate_quantity(const FitSet& set, const std::string& key, std::span<const double> query);
// The same at training point k, `query` being its coordinates: a spline whose kept value at that
// center stands for exactly this query gives it without evaluating (bit for bit the same number).
std::optional<double> evaluate_quantity_at_point(const FitSet& set, const std::string& key, std::size_t k,
                                                 std::span<const double> query);

// ---------------------------------------------------------------------------------------------------------
// Interpolation queries

// The requested quantity, or the only kept one when none is requested; otherwise the "multiple
// quantities" or "not available" message. `quantities` are the kept keys in sorted order.
FitResult<std::string> resolve_quantity(const std::vector<std::string>& quantities,
                                        const std::optional<std::string>& requested);

// nullopt when the keyword names, sorted byte-wise, equal the axes; otherwise the "Expected axes" message.
std::optional<std::string> check_query_axes(const std::vector<std::string>& axes, std::vector<std::string> names);

struct ExtrapolationRecord {
    std::string axis;
    double value = 0.0, lo = 0.0, hi = 0.0;
};

// The axes whose query value lies outside [lo, hi] (bounds inclusive, NaN inside), in axis order.
std::vector<ExtrapolationRecord> extrapolation_records(const FitSet& set, std::span<const double> query);

// "Extrapolating: a=5 is outside simulated range [1, 3]; ... . Build-up factor may be inaccurate."
std::string extrapolation_message(const std::vector<ExtrapolationRecord>& records);

// "BuildupFit(axes=[...], n_points=N, quantities=[...])", with ", constant_axes=[...]" before the
// closing parenthesis when a thin-plate spline dropped constant axes.
std::string buildup_fit_repr(const std::vector<std::string>& axes, std::size_t n_points,
                             const std::vector<std::string>& quantities,
                             const std::vector<std::string>& constant_axes = {});

}  // namespace corvane
