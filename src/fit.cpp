#include "fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <Eigen/LU>

#include "number_format.hpp"
#include "quantity_key.hpp"

namespace corvane {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Nelder-Mead coefficients.
constexpr double REFLECTION = 1.0;
constexpr double EXPANSION = 2.0;
constexpr double CONTRACTION = 0.5;
constexpr double SHRINK = 0.5;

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
constexpr double DEFAULT_RELATIVE_UNCERTAINTY = 0.05;
constexpr double KERNEL_MIN_DISTANCE = 1e-12;
// A pivot below this fraction of the largest matrix entry marks the system as near-singular: its
// solution would be dominated by rounding (two coincident training points, or points that do not
// span every axis).
constexpr double RELATIVE_PIVOT_TOLERANCE = 1e-12;
// Condition number (1-norm, estimated) above which an eliminated solution is not trusted: the
// weights would carry fewer than about six significant digits and the spline cancels them.
constexpr double CONDITION_LIMIT = 1e10;
// Rank cut of the least-squares fallback, relative to the first diagonal entry of the pivoted QR.
constexpr double RANK_TOLERANCE = 1e-12;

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

inline double power_saturation(double b, double p, double c, double x) {
    return b * std::pow(std::max(x, 1e-12), p) * (1.0 - std::exp(-c * x));
}

inline double kernel(double r) { return r >= KERNEL_MIN_DISTANCE ? r * r * std::log(r) : 0.0; }

// Restarts the simplex from every start in order; a start replaces the best only with a finite,
// strictly smaller objective value, so the earlier of two equal starts wins.
template <std::size_t N>
std::array<double, 3> best_of_restarts(const Objective& f, const std::array<std::array<double, 3>, N>& starts,
                                       const std::array<double, 3>& steps) {
    std::array<double, 3> best = starts[0];
    double best_value = INF;
    for (const auto& start : starts) {
        std::vector<double> vertex = nelder_mead(f, start, steps);
        const double value = f(vertex);
        if (std::isfinite(value) && value < best_value) {
            best_value = value;
            std::copy(vertex.begin(), vertex.end(), best.begin());
        }
    }
    return best;
}

bool byte_less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
}

// Householder reflection that maps x[k .. end) onto alpha e_k; v is stored in place of x (v[k] in
// `head`). Returns alpha, or 0 for a zero column (then no reflection is needed).
double make_reflector(double* x, std::size_t k, std::size_t end, double& head, double& vnorm2) {
    double norm = 0.0;
    for (std::size_t i = k; i < end; ++i) norm += x[i] * x[i];
    norm = std::sqrt(norm);
    if (norm == 0.0) {
        vnorm2 = 0.0;
        return 0.0;
    }
    const double alpha = x[k] > 0.0 ? -norm : norm;
    head = x[k] - alpha;
    vnorm2 = head * head;
    for (std::size_t i = k + 1; i < end; ++i) vnorm2 += x[i] * x[i];
    return alpha;
}

// target -= 2 v (v . target) / |v|^2 over [k, end), with v = (head, x[k+1 .. end)).
void apply_reflector(const double* x, double head, double vnorm2, std::size_t k, std::size_t end, double* target) {
    if (vnorm2 == 0.0) return;
    double dot = head * target[k];
    for (std::size_t i = k + 1; i < end; ++i) dot += x[i] * target[i];
    const double factor = 2.0 * dot / vnorm2;
    target[k] -= factor * head;
    for (std::size_t i = k + 1; i < end; ++i) target[i] -= factor * x[i];
}

// Minimum-norm least-squares solution by a complete orthogonal decomposition: Householder QR with
// column pivoting, the rank cut where |R_kk| falls below RANK_TOLERANCE |R_00|, then an LQ
// factorisation of the kept rows [R11 R12] for the minimum-norm solution. Directions cut off (two
// coincident points, a constant axis) contribute nothing instead of rounding noise divided by ~0.
// `a` is column-major (column j at a[j * m]).
std::vector<double> minimum_norm_least_squares(const double* a, const std::vector<double>& b, std::size_t m) {
    // Column-major working copy: column j at r[j * m].
    std::vector<double> r(a, a + m * m), rhs = b, heads(m), vnorms(m), norms(m);
    std::vector<std::size_t> perm(m);
    for (std::size_t j = 0; j < m; ++j) perm[j] = j;

    std::size_t rank = 0;
    double first = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        // Pivot on the largest remaining column norm (recomputed, not downdated: exact and cheap here).
        std::size_t pivot = k;
        double pivot_norm = -1.0;
        for (std::size_t j = k; j < m; ++j) {
            double n2 = 0.0;
            for (std::size_t i = k; i < m; ++i) n2 += r[j * m + i] * r[j * m + i];
            if (n2 > pivot_norm) {
                pivot_norm = n2;
                pivot = j;
            }
        }
        if (pivot != k) {
            std::swap_ranges(&r[k * m], &r[k * m] + m, &r[pivot * m]);
            std::swap(perm[k], perm[pivot]);
        }
        double* col = &r[k * m];
        const double alpha = make_reflector(col, k, m, heads[k], vnorms[k]);
        if (k == 0) first = std::fabs(alpha);
        if (std::fabs(alpha) <= RANK_TOLERANCE * first || alpha == 0.0) break;
        for (std::size_t j = k + 1; j < m; ++j) apply_reflector(col, heads[k], vnorms[k], k, m, &r[j * m]);
        apply_reflector(col, heads[k], vnorms[k], k, m, rhs.data());
        col[k] = alpha;
        rank = k + 1;
    }

    // The kept rows [R11 R12] (rank x m, upper trapezoidal) as W = [R11 R12]^T, m x rank column-major,
    // factorised W = Z [T; 0]; then R z = c means T^T (Z^T z)_top = c and (Z^T z)_bottom = 0.
    std::vector<double> w(m * rank, 0.0), zheads(rank), znorms(rank);
    for (std::size_t i = 0; i < rank; ++i)
        for (std::size_t j = i; j < m; ++j) w[i * m + j] = r[j * m + i];
    for (std::size_t k = 0; k < rank; ++k) {
        double* col = &w[k * m];
        const double alpha = make_reflector(col, k, m, zheads[k], znorms[k]);
        for (std::size_t j = k + 1; j < rank; ++j) apply_reflector(col, zheads[k], znorms[k], k, m, &w[j * m]);
        col[k] = alpha;
    }
    // Forward substitution with T^T (lower triangular): T_ik = w[k * m + i] for i <= k.
    std::vector<double> y(m, 0.0);
    for (std::size_t k = 0; k < rank; ++k) {
        double sum = rhs[k];
        for (std::size_t i = 0; i < k; ++i) sum -= w[k * m + i] * y[i];
        const double diag = w[k * m + k];
        y[k] = diag != 0.0 ? sum / diag : 0.0;
    }
    // z = Z y, applying the reflectors in reverse order; the reflector vectors sit below the diagonal.
    for (std::size_t k = rank; k-- > 0;) {
        const double* col = &w[k * m];
        if (znorms[k] == 0.0) continue;
        double dot = zheads[k] * y[k];
        for (std::size_t i = k + 1; i < m; ++i) dot += col[i] * y[i];
        const double factor = 2.0 * dot / znorms[k];
        y[k] -= factor * zheads[k];
        for (std::size_t i = k + 1; i < m; ++i) y[i] -= factor * col[i];
    }
    std::vector<double> x(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) x[perm[j]] = y[j];
    return x;
}

// The factors P A = L U of elimination with partial pivoting, as the condition estimate uses them.
using LuDecomposition = Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>>;  // factorises in place

struct LuFactors {
    const LuDecomposition& lu;

    // x <- A^-1 x
    void solve(std::vector<double>& x) const {
        Eigen::Map<Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(x.size()));
        v = lu.solve(v).eval();
    }
    // x <- A^-T x
    void solve_transposed(std::vector<double>& x) const {
        Eigen::Map<Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(x.size()));
        v = lu.transpose().solve(v).eval();
    }
};

// Largest column sum of |a|, `a` column-major; each column summed from its first row down.
double one_norm(const double* a, std::size_t m) {
    double norm = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double* column = a + j * m;
        double sum = 0.0;
        for (std::size_t i = 0; i < m; ++i) sum += std::fabs(column[i]);
        norm = std::max(norm, sum);
    }
    return norm;
}

// Hager's estimate of |A^-1|_1 with Higham's alternating test vector: a handful of O(m^2) solves
// with the existing factors instead of an O(m^3) inverse.
double inverse_one_norm_estimate(const LuFactors& f) {
    const auto m = static_cast<std::size_t>(f.lu.rows());
    auto abs_sum = [](const std::vector<double>& v) {
        double sum = 0.0;
        for (double x : v) sum += std::fabs(x);
        return sum;
    };
    std::vector<double> x(m, 1.0 / static_cast<double>(m)), y, z(m);
    double estimate = 0.0;
    for (int iteration = 0; iteration < 5; ++iteration) {
        y = x;
        f.solve(y);
        const double current = abs_sum(y);
        if (iteration > 0 && current <= estimate) break;
        estimate = current;
        for (std::size_t i = 0; i < m; ++i) z[i] = y[i] < 0.0 ? -1.0 : 1.0;
        f.solve_transposed(z);
        std::size_t j = 0;
        double zx = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            zx += z[i] * x[i];
            if (std::fabs(z[i]) > std::fabs(z[j])) j = i;
        }
        if (iteration > 0 && std::fabs(z[j]) <= zx) break;
        std::fill(x.begin(), x.end(), 0.0);
        x[j] = 1.0;
    }
    for (std::size_t i = 0; i < m; ++i)
        x[i] = (i % 2 == 0 ? 1.0 : -1.0) * (1.0 + (m > 1 ? static_cast<double>(i) / static_cast<double>(m - 1) : 0.0));
    f.solve(x);
    return std::max(estimate, 2.0 * abs_sum(x) / (3.0 * static_cast<double>(m)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Fitted models

double shin_ishii_value(const QuantityFit::ShinIshii& f, double x) { return double_exponential(f.A, f.a1, f.a2, x); }

double power_saturation_value(const QuantityFit::PowerSaturation& f, double x) {
    return power_saturation(f.b, f.p, f.c, x);
}

double thin_plate_spline_value(const QuantityFit::ThinPlateSpline& f, std::span<const double> query) {
    const std::size_t d = f.scales.size();
    const std::size_t n = f.weights.size();
    if (query.size() < d || f.poly.size() != d + 1 || f.centers.size() != n * d) return NaN;

    constexpr std::size_t STACK_DIMS = 16;
    std::array<double, STACK_DIMS> stack_q{};
    std::vector<double> heap_q;
    double* q = stack_q.data();
    if (d > STACK_DIMS) {
        heap_q.resize(d);
        q = heap_q.data();
    }

    double v = f.poly[0];
    for (std::size_t j = 0; j < d; ++j) {
        q[j] = query[j] / f.scales[j];
        v += f.poly[j + 1] * q[j];
    }
    // A dropped axis reads as the value every center has on it: it adds exactly 0 to the distances.
    for (const std::size_t j : f.constant_axes) {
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
    const auto* spline = std::get_if<QuantityFit::ThinPlateSpline>(&fit.form);
    if (spline == nullptr || k >= spline->center_values.size()) return fit.evaluate(query);
    const std::size_t d = spline->scales.size();
    if (query.size() < d || spline->centers.size() < (k + 1) * d) return fit.evaluate(query);
    for (std::size_t j = 0; j < d; ++j) {
        if (!(query[j] / spline->scales[j] == spline->centers[k * d + j])) return fit.evaluate(query);
    }
    const double v = spline->center_values[k];
    return spline->log_space ? std::exp(v) : v;
}

}  // namespace

double QuantityFit::evaluate(std::span<const double> query) const {
    if (const auto* spline = std::get_if<ThinPlateSpline>(&form)) return thin_plate_spline_value(*spline, query);
    if (query.empty()) return NaN;
    if (const auto* si = std::get_if<ShinIshii>(&form)) return shin_ishii_value(*si, query[0]);
    return power_saturation_value(std::get<PowerSaturation>(form), query[0]);
}

// ---------------------------------------------------------------------------------------------------------
// One-dimensional fits

std::vector<double> shin_ishii_penalty_grid(std::span<const double> x) {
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
        if (!std::isfinite(chi)) return FIT_FAILURE_VALUE;
    }
    // With 0 <= A <= 1 both terms are non-negative, so the curve cannot dip below zero.
    double penalty = 0.0;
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

std::vector<double> nelder_mead(const Objective& f, std::span<const double> start, std::span<const double> steps) {
    const std::size_t k = start.size();
    const std::size_t n_vertices = k + 1;
    std::vector<double> vertices(n_vertices * k);
    std::vector<double> values(n_vertices);
    std::vector<std::size_t> order(n_vertices);
    for (std::size_t j = 0; j < n_vertices; ++j) {
        double* v = &vertices[j * k];
        std::copy(start.begin(), start.end(), v);
        if (j > 0) v[j - 1] += steps[j - 1];
        values[j] = f(std::span<const double>(v, k));
        order[j] = j;
    }
    auto vertex = [&](std::size_t j) { return &vertices[j * k]; };

    std::vector<double> centroid(k), xr(k), xe(k), xc(k);
    for (int iteration = 0; iteration < NELDER_MEAD_MAX_ITERATIONS; ++iteration) {
        // Stable insertion sort of the vertex order by value; `order` persists, so equal values keep
        // the order they had after the previous step.
        for (std::size_t i = 1; i < n_vertices; ++i) {
            const std::size_t current = order[i];
            std::size_t j = i;
            while (j > 0 && values[current] < values[order[j - 1]]) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = current;
        }
        const std::size_t best = order[0];
        const std::size_t worst = order[k];
        const std::size_t second_worst = order[k == 0 ? 0 : k - 1];
        if (std::fabs(values[worst] - values[best]) < NELDER_MEAD_TOLERANCE * (std::fabs(values[best]) + 1.0))
            break;

        std::fill(centroid.begin(), centroid.end(), 0.0);
        for (std::size_t i = 0; i < k; ++i) {
            const double* v = vertex(order[i]);
            for (std::size_t j = 0; j < k; ++j) centroid[j] += v[j];
        }
        for (double& c : centroid) c /= static_cast<double>(k);

        double* w = vertex(worst);
        for (std::size_t j = 0; j < k; ++j) xr[j] = centroid[j] + REFLECTION * (centroid[j] - w[j]);
        const double fr = f(xr);

        if (fr < values[best]) {
            for (std::size_t j = 0; j < k; ++j) xe[j] = centroid[j] + EXPANSION * (xr[j] - centroid[j]);
            const double fe = f(xe);
            if (fe < fr) {
                std::copy(xe.begin(), xe.end(), w);
                values[worst] = fe;
            } else {
                std::copy(xr.begin(), xr.end(), w);
                values[worst] = fr;
            }
        } else if (fr < values[second_worst]) {
            std::copy(xr.begin(), xr.end(), w);
            values[worst] = fr;
        } else {
            for (std::size_t j = 0; j < k; ++j) xc[j] = centroid[j] + CONTRACTION * (w[j] - centroid[j]);
            const double fc = f(xc);
            if (fc < values[worst]) {
                std::copy(xc.begin(), xc.end(), w);
                values[worst] = fc;
            } else {
                const double* b = vertex(best);
                for (std::size_t i = 1; i < n_vertices; ++i) {
                    double* v = vertex(order[i]);
                    for (std::size_t j = 0; j < k; ++j) v[j] = b[j] + SHRINK * (v[j] - b[j]);
                    values[order[i]] = f(std::span<const double>(v, k));
                }
            }
        }
    }

    std::size_t chosen = order[0];
    for (std::size_t i = 1; i < n_vertices; ++i)
        if (values[order[i]] < values[chosen]) chosen = order[i];
    return std::vector<double>(vertex(chosen), vertex(chosen) + k);
}

QuantityFit::ShinIshii fit_shin_ishii(std::span<const double> x, std::span<const double> y,
                                      std::span<const double> s) {
    const std::vector<double> grid = shin_ishii_penalty_grid(x);
    const Objective f = [&](std::span<const double> v) { return shin_ishii_objective(x, y, s, grid, v[0], v[1], v[2]); };
    const auto best = best_of_restarts(f, SHIN_ISHII_STARTS, SHIN_ISHII_STEPS);
    return {best[0], best[1], best[2]};
}

QuantityFit::PowerSaturation fit_power_saturation(std::span<const double> x, std::span<const double> y,
                                                  std::span<const double> s) {
    const double ymax = std::max(max_ignoring_nan(y, -INF), 1e-12);
    const double xmax = std::max(max_ignoring_nan(x, -INF), 1e-12);
    const double b0 = ymax / xmax;
    std::array<std::array<double, 3>, POWER_SATURATION_STARTS.size()> starts{};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto& row = POWER_SATURATION_STARTS[i];
        starts[i] = {row[0] * b0, row[1], row[2]};
    }
    const Objective f = [&](std::span<const double> v) { return power_saturation_objective(x, y, s, v[0], v[1], v[2]); };
    const auto best = best_of_restarts(f, starts, {0.5 * b0, 0.3, 0.5});
    return {best[0], best[1], best[2]};
}

// ---------------------------------------------------------------------------------------------------------
// Thin-plate spline

namespace {

// solve_dense_system on a column-major matrix, which is left as it is: the factors are formed in a
// copy, and the original serves the condition estimate and the least-squares fallback.
DenseSolution solve_column_major(const Eigen::MatrixXd& a, const std::vector<double>& b) {
    const auto m = static_cast<std::size_t>(a.rows());
    DenseSolution out;
    bool finite_input = true;
    double largest = 0.0;
    for (const double* v = a.data(); v != a.data() + m * m; ++v) {
        finite_input = finite_input && std::isfinite(*v);
        largest = std::max(largest, std::fabs(*v));
    }
    for (double v : b) finite_input = finite_input && std::isfinite(v);
    // A NaN or infinite training value leaves nothing to solve; the spline evaluates to NaN.
    if (!finite_input) {
        out.x.assign(m, NaN);
        return out;
    }
    const double tolerance = RELATIVE_PIVOT_TOLERANCE * largest;

    // Gaussian elimination with partial pivoting, blocked so that most of the work runs as
    // cache-friendly matrix products (Eigen's PartialPivLU, right-looking blocked LU as in LAPACK's
    // dgetrf). It always runs to the end; a pivot at or below the tolerance, where the unblocked
    // elimination would have stopped, shows as a small diagonal entry of U.
    bool singular = largest == 0.0;
    if (!singular) {
        const auto size = static_cast<Eigen::Index>(m);
        Eigen::MatrixXd matrix = a;
        const LuDecomposition lu(matrix);
        const Eigen::MatrixXd& factors = lu.matrixLU();
        for (Eigen::Index k = 0; k < size && !singular; ++k) singular = !(std::fabs(factors(k, k)) > tolerance);
        if (!singular) {
            const Eigen::VectorXd x = lu.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), size));
            out.x.assign(x.data(), x.data() + size);
            const bool finite = x.allFinite();
            out.condition = one_norm(a.data(), m) * inverse_one_norm_estimate(LuFactors{lu});
            if (finite && out.condition <= CONDITION_LIMIT) return out;
        }
    }
    out.x = minimum_norm_least_squares(a.data(), b, m);
    out.least_squares = true;
    return out;
}

// Thin-plate-spline systems are symmetric, and this many rows and columns at a time are mirrored
// from the lower half to the upper, so that both sides of a tile stay in cache.
constexpr Eigen::Index MIRROR_TILE = 64;

}  // namespace

DenseSolution solve_dense_system(std::vector<double> a, std::vector<double> b, std::size_t m) {
    const auto size = static_cast<Eigen::Index>(m);
    const Eigen::MatrixXd matrix =
        Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(a.data(), size, size);
    a.clear();
    a.shrink_to_fit();
    return solve_column_major(matrix, b);
}

QuantityFit::ThinPlateSpline fit_thin_plate_spline(std::span<const double> values, std::size_t n_points,
                                                   std::size_t n_dims, std::span<const double> y,
                                                   std::span<const double> s) {
    const std::size_t n = n_points, d = n_dims;
    QuantityFit::ThinPlateSpline spline;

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
        column[n] = 1.0;
        for (std::size_t p = 0; p < kept.size(); ++p) column[n + 1 + p] = ck[kept[p]];
        rhs[k] = std::log(std::max(y[k], LOG_FLOOR));
    }
    for (Eigen::Index k0 = 0; k0 < points; k0 += MIRROR_TILE) {
        const Eigen::Index k1 = std::min(k0 + MIRROR_TILE, points);
        for (Eigen::Index i0 = k0; i0 < points; i0 += MIRROR_TILE) {
            const Eigen::Index i1 = std::min(i0 + MIRROR_TILE, points);
            for (Eigen::Index i = i0; i < i1; ++i)
                for (Eigen::Index k = k0; k < std::min(k1, i); ++k) a(k, i) = a(i, k);
        }
    }
    for (std::size_t p = 0; p <= kept.size(); ++p) {
        double* column = a.data() + (n + p) * m;
        for (std::size_t i = 0; i < n; ++i) column[i] = p == 0 ? 1.0 : c[i * d + kept[p - 1]];
        std::fill(column + n, column + m, 0.0);
    }

    DenseSolution solution = solve_column_major(a, rhs);
    spline.weights.assign(solution.x.begin(), solution.x.begin() + n);
    spline.poly.assign(d + 1, 0.0);
    spline.poly[0] = solution.x[n];
    for (std::size_t p = 0; p < kept.size(); ++p) spline.poly[kept[p] + 1] = solution.x[n + 1 + p];
    spline.log_space = true;
    spline.least_squares = solution.least_squares;

    // ln of the fit at every training point, for the fit's quality: the sums thin_plate_spline_value
    // forms there, in its order, with the kernel values already in the system (its diagonal holds
    // the variances on top of the kernel's 0, so 0 is used there).
    bool finite = true;
    for (const double x : solution.x) finite = finite && std::isfinite(x);
    if (finite) {
        spline.center_values.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double* q = c + k * d;
            double v = spline.poly[0];
            for (std::size_t j = 0; j < d; ++j) v += spline.poly[j + 1] * q[j];
            const double* column = a.data() + k * m;
            for (std::size_t i = 0; i < n; ++i) v += spline.weights[i] * (i == k ? 0.0 : column[i]);
            spline.center_values[k] = v;
        }
    }
    return spline;
}

// ---------------------------------------------------------------------------------------------------------
// The fit set

std::vector<std::size_t> constant_axes(std::span<const double> values, std::size_t n_points, std::size_t n_dims) {
    std::vector<std::size_t> axes;
    if (n_points == 0) return axes;
    for (std::size_t j = 0; j < n_dims; ++j) {
        bool constant = true;
        for (std::size_t i = 1; i < n_points && constant; ++i) constant = values[i * n_dims + j] == values[j];
        if (constant && values[j] == values[j]) axes.push_back(j);  // NaN equals nothing
    }
    return axes;
}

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

FitResult<FitSet> fit_quantities(std::vector<std::string> axes, std::span<const double> values,
                                 std::size_t n_points, std::size_t n_dims, const KeptQuantities& kept,
                                 FitModel model, const StopToken& stop) {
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
    if (auto too_large = check_fit_size(n_points, n_dims, model)) return FitResult<FitSet>::failure(*too_large);

    FitSet set;
    set.axes = std::move(axes);
    set.n_dims = n_dims;
    set.model = model;
    set.ranges = axis_ranges(values, n_points, n_dims);

    for (const auto& [key, samples] : kept) {
        if (stop.stop_requested()) return FitResult<FitSet>::failure(std::string(FIT_INTERRUPTED_MESSAGE));
        QuantityFit fit;
        if (n_dims == 1 && has_part(key, COUPLED_PHOTON_PART))
            fit.form = fit_power_saturation(values, samples.y, samples.s);
        else if ((n_dims == 1 && model == FitModel::Auto) || model == FitModel::ShinIshii)
            fit.form = fit_shin_ishii(values, samples.y, samples.s);
        else
            fit.form = fit_thin_plate_spline(values, n_points, n_dims, samples.y, samples.s);
        if (const auto* spline = std::get_if<QuantityFit::ThinPlateSpline>(&fit.form);
            spline != nullptr && set.constant_axes.empty()) {
            for (const std::size_t j : spline->constant_axes) set.constant_axes.push_back(set.axes[j]);
        }
        set.fits.emplace(key, std::move(fit));
    }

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
    const bool spline = model == FitModel::Rbf || (model == FitModel::Auto && n_dims != 1);
    const double unknowns = static_cast<double>(n_points) + static_cast<double>(n_dims) + 1.0;
    if (spline && unknowns > static_cast<double>(MAX_SPLINE_UNKNOWNS))
        return "BuildupFit: a thin-plate-spline fit over " + std::to_string(n_points) + " points on " +
               std::to_string(n_dims) + " axes needs a dense system of " + format_plain(unknowns) +
               " unknowns, more than the limit of " + std::to_string(MAX_SPLINE_UNKNOWNS);
    const double values = static_cast<double>(n_points) * static_cast<double>(n_dims);
    if (values > static_cast<double>(MAX_FIT_VALUES))
        return "BuildupFit: " + std::to_string(n_points) + " points on " + std::to_string(n_dims) + " axes are " +
               format_plain(values) + " coordinates, more than the limit of " + std::to_string(MAX_FIT_VALUES);
    return std::nullopt;
}

std::optional<double> evaluate_quantity_at_point(const FitSet& set, const std::string& key, std::size_t k,
                                                std::span<const double> query) {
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

// ---------------------------------------------------------------------------------------------------------
// Quantity selection

void sort_names(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), byte_less); }

std::vector<std::string> candidate_quantities(const std::vector<std::vector<std::string>>& keys_per_result) {
    if (keys_per_result.empty()) return {};
    std::vector<std::string> candidates = keys_per_result[0];
    sort_names(candidates);
    for (std::size_t r = 1; r < keys_per_result.size(); ++r) {
        std::vector<std::string> present = keys_per_result[r];
        sort_names(present);
        std::erase_if(candidates, [&](const std::string& key) {
            return !std::binary_search(present.begin(), present.end(), key, byte_less);
        });
    }
    return candidates;
}

double relative_uncertainty(std::optional<double> pk, std::optional<double> sd) {
    const double point_kernel = pk.value_or(0.0);
    const double std_dev = sd.value_or(0.01);
    if (!(point_kernel > 0.0)) return 0.01;
    const double ratio = std_dev / point_kernel;
    return std::isnan(ratio) ? 1e-10 : std::max(ratio, 1e-10);
}

std::optional<KeptQuantities> select_quantities(const std::vector<std::string>& candidates, std::size_t n_points,
                                                const SampleLookup& lookup) {
    KeptQuantities kept;
    for (const std::string& key : candidates) {
        QuantitySamples samples;
        samples.y.reserve(n_points);
        samples.s.reserve(n_points);
        bool keep = true;
        for (std::size_t k = 0; k < n_points && keep; ++k) {
            double buildup = 0.0;
            const LookupStatus status = lookup(k, key, SampleField::Buildup, buildup);
            if (status == LookupStatus::Failed) return std::nullopt;
            if (status == LookupStatus::Absent || buildup == 0.0) {
                keep = false;
                break;
            }
            std::optional<double> fields[2];
            const SampleField which[2] = {SampleField::PointKernel, SampleField::StdDev};
            for (int f = 0; f < 2; ++f) {
                double value = 0.0;
                const LookupStatus field_status = lookup(k, key, which[f], value);
                if (field_status == LookupStatus::Failed) return std::nullopt;
                if (field_status == LookupStatus::Found) fields[f] = value;
            }
            samples.y.push_back(buildup);
            samples.s.push_back(relative_uncertainty(fields[0], fields[1]));
        }
        if (keep) kept.emplace(key, std::move(samples));
    }
    return kept;
}

// ---------------------------------------------------------------------------------------------------------
// Interpolation queries

FitResult<std::string> resolve_quantity(const std::vector<std::string>& quantities,
                                        const std::optional<std::string>& requested) {
    if (!requested) {
        if (quantities.size() == 1) return quantities[0];
        return FitResult<std::string>::failure("Fit has multiple quantities " + format_string_list(quantities) +
                                               "; pass quantity= to disambiguate.");
    }
    if (std::find(quantities.begin(), quantities.end(), *requested) == quantities.end())
        return FitResult<std::string>::failure("Quantity '" + *requested + "' not available. Available: " +
                                               format_string_list(quantities));
    return *requested;
}

std::optional<std::string> check_query_axes(const std::vector<std::string>& axes, std::vector<std::string> names) {
    if (names.empty()) return "Expected axes " + format_string_list(axes) + ", got none";
    sort_names(names);
    if (names != axes) return "Expected axes " + format_string_list(axes) + ", got " + format_string_list(names);
    return std::nullopt;
}

std::vector<ExtrapolationRecord> extrapolation_records(const FitSet& set, std::span<const double> query) {
    std::vector<ExtrapolationRecord> records;
    const std::size_t d = std::min({set.axes.size(), set.ranges.size(), query.size()});
    for (std::size_t j = 0; j < d; ++j) {
        const AxisRange& range = set.ranges[j];
        if (query[j] < range.lo || query[j] > range.hi)  // NaN compares false both ways: inside
            records.push_back({set.axes[j], query[j], range.lo, range.hi});
    }
    return records;
}

std::string extrapolation_message(const std::vector<ExtrapolationRecord>& records) {
    std::string message = "Extrapolating: ";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ExtrapolationRecord& r = records[i];
        if (i > 0) message += "; ";
        message += r.axis + "=" + format_plain(r.value) + " is outside simulated range [" + format_plain(r.lo) + ", " +
                   format_plain(r.hi) + "]";
    }
    message += ". Build-up factor may be inaccurate.";
    return message;
}

std::string buildup_fit_repr(const std::vector<std::string>& axes, std::size_t n_points,
                             const std::vector<std::string>& quantities,
                             const std::vector<std::string>& constant_axes) {
    std::string text = "BuildupFit(axes=" + format_string_list(axes) + ", n_points=" + std::to_string(n_points) +
                       ", quantities=" + format_string_list(quantities);
    if (!constant_axes.empty()) text += ", constant_axes=" + format_string_list(constant_axes);
    return text + ")";
}

}  // namespace corvane
