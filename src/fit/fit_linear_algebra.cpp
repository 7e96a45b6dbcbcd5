// Dense linear algebra of the thin-plate-spline fits: blocked LU with a condition estimate, and the
// minimum-norm least-squares fallback for singular or ill-conditioned systems.
#include "fit/fit_linear_algebra.hpp"
#include "support/parallel_lu.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <Eigen/LU>

namespace corvane {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A pivot below this fraction of the largest matrix entry marks the system as near-singular: its
// solution would be dominated by rounding (two coincident training points, or points that do not
// span every axis).
constexpr double RELATIVE_PIVOT_TOLERANCE = 1e-12;
// Condition number (1-norm, estimated) above which an eliminated solution is not trusted: the
// weights would carry fewer than about six significant digits and the spline cancels them.
constexpr double CONDITION_LIMIT = 1e10;
// Rank cut of the least-squares fallback, relative to the first diagonal entry of the pivoted QR.
constexpr double RANK_TOLERANCE = 1e-12;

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
using LuDecomposition = Eigen::PartialPivLU<Eigen::MatrixXd>;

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

// The copy of the column-major m x m `a` that the factorisation works on, and what the solver needs
// to know of `a`: whether every entry is finite, the largest |entry| and the 1-norm (the largest
// column sum of |a|, each column summed from its first row down). One pass over `a`, its columns
// split between two threads for a system the LU factorises on several.
struct Survey {
    Eigen::MatrixXd copy;
    bool finite = true;
    double largest = 0.0;
    double one_norm = 0.0;
};

Survey survey(const double* a, std::size_t m) {
    Survey whole;
    whole.copy.resize(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
    auto columns = [&](std::size_t j0, std::size_t j1, Survey& part) {
        for (std::size_t j = j0; j < j1; ++j) {
            const double* column = a + j * m;
            double* copy = whole.copy.data() + j * m;
            double sum = 0.0;
            for (std::size_t i = 0; i < m; ++i) {
                const double v = column[i];
                copy[i] = v;
                part.finite = part.finite && std::isfinite(v);
                part.largest = std::max(part.largest, std::fabs(v));
                sum += std::fabs(v);
            }
            part.one_norm = std::max(part.one_norm, sum);
        }
    };
    const std::size_t half = lu_thread_count(m) > 1 ? m / 2 : m;
    Survey second;
    std::thread helper;
    try {
        if (half < m) helper = std::thread(columns, half, m, std::ref(second));
    } catch (...) {
    }
    columns(0, helper.joinable() ? half : m, whole);
    if (helper.joinable()) {
        helper.join();
        // Maxima of finite numbers, the same whichever half they come from; with a NaN or an
        // infinity the system is not solved.
        whole.finite = whole.finite && second.finite;
        whole.largest = std::max(whole.largest, second.largest);
        whole.one_norm = std::max(whole.one_norm, second.one_norm);
    }
    return whole;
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

DenseSolution solve_column_major_system(std::span<const double> a, const std::vector<double>& b, std::size_t m) {
    DenseSolution out;
    Survey matrix = survey(a.data(), m);
    bool finite_input = matrix.finite;
    const double largest = matrix.largest;
    for (double v : b) finite_input = finite_input && std::isfinite(v);
    // A NaN or infinite training value leaves nothing to solve; the spline evaluates to NaN.
    if (!finite_input) {
        out.x.assign(m, NaN);
        return out;
    }
    const double tolerance = RELATIVE_PIVOT_TOLERANCE * largest;

    // Gaussian elimination with partial pivoting, blocked so that most of the work runs as
    // cache-friendly matrix products (Eigen's PartialPivLU, right-looking blocked LU as in LAPACK's
    // dgetrf; a large system's block steps split across threads, the same factors bit for bit).
    // It always runs to the end; a pivot at or below the tolerance, where the unblocked
    // elimination would have stopped, shows as a small diagonal entry of U.
    bool singular = largest == 0.0;
    if (!singular) {
        const auto size = static_cast<Eigen::Index>(m);
        const ParallelPartialPivLU lu(std::move(matrix.copy), lu_thread_count(m));
        const Eigen::MatrixXd& factors = lu.matrixLU();
        for (Eigen::Index k = 0; k < size && !singular; ++k) singular = !(std::fabs(factors(k, k)) > tolerance);
        if (!singular) {
            const Eigen::VectorXd x = lu.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), size));
            out.x.assign(x.data(), x.data() + size);
            const bool finite = x.allFinite();
            out.condition = matrix.one_norm * inverse_one_norm_estimate(LuFactors{lu});
            if (finite && out.condition <= CONDITION_LIMIT) return out;
        }
    }
    out.x = minimum_norm_least_squares(a.data(), b, m);
    out.least_squares = true;
    return out;
}

DenseSolution solve_dense_system(std::vector<double> a, std::vector<double> b, std::size_t m) {
    const auto size = static_cast<Eigen::Index>(m);
    const Eigen::MatrixXd matrix =
        Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(a.data(), size, size);
    a.clear();
    a.shrink_to_fit();
    return solve_column_major_system(std::span<const double>(matrix.data(), m * m), b, m);
}

}  // namespace corvane
