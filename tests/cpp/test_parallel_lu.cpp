// The threaded LU factorisation against Eigen::PartialPivLU, bit for bit: factors, permutation,
// solutions and the condition estimate, on random, thin-plate-spline, graded, ill-conditioned and
// singular matrices from 10 to 3000 unknowns, on 1 to 4 threads; and the dense solve of a system
// large enough to be read on two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fit/fit_linear_algebra.hpp"
#include "support/parallel_lu.hpp"

namespace corvane {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

enum class Kind { Random, Spline, Graded, Hilbert, Singular };

const char* name(Kind kind) {
    switch (kind) {
        case Kind::Random:
            return "random";
        case Kind::Spline:
            return "spline";
        case Kind::Graded:
            return "graded";
        case Kind::Hilbert:
            return "hilbert";
        case Kind::Singular:
            return "singular";
    }
    return "?";
}

// A thin-plate-spline system as the fits assemble it: kernel r^2 ln r between n = size - 4 points in
// three dimensions (a few of them coincident, whose rows then differ by the smoothing term alone),
// a small smoothing term on the diagonal, the plane terms beside and below, zeros in the corner.
MatrixXd spline_system(Index size, std::mt19937_64& rng) {
    const Index n = size - 4;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> p(static_cast<std::size_t>(3 * n));
    for (double& v : p) v = unit(rng);
    for (Index i = 7; i < n; i += 23)
        for (int j = 0; j < 3; ++j)
            p[static_cast<std::size_t>(3 * i + j)] = p[static_cast<std::size_t>(3 * (i - 7) + j)];
    MatrixXd a = MatrixXd::Zero(size, size);
    for (Index k = 0; k < n; ++k) {
        for (Index i = 0; i < n; ++i) {
            double r2 = 0.0;
            for (int j = 0; j < 3; ++j) {
                const double d = p[static_cast<std::size_t>(3 * i + j)] - p[static_cast<std::size_t>(3 * k + j)];
                r2 += d * d;
            }
            const double r = std::sqrt(r2);
            a(i, k) = r > 0.0 ? r * r * std::log(r) : 0.0;
        }
        a(k, k) += 4e-4;
        a(n, k) = a(k, n) = 1.0;
        for (int j = 0; j < 3; ++j) a(n + 1 + j, k) = a(k, n + 1 + j) = p[static_cast<std::size_t>(3 * k + j)];
    }
    return a;
}

MatrixXd make_matrix(Kind kind, Index size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    MatrixXd a(size, size);
    switch (kind) {
        case Kind::Random:
            for (Index j = 0; j < size; ++j)
                for (Index i = 0; i < size; ++i) a(i, j) = uniform(rng);
            break;
        case Kind::Spline:
            a = spline_system(size, rng);
            break;
        case Kind::Graded:  // rows and columns scaled over 16 decades: pivots far from the diagonal
            for (Index j = 0; j < size; ++j)
                for (Index i = 0; i < size; ++i)
                    a(i, j) = uniform(rng) * std::pow(10.0, 8.0 * uniform(rng)) * std::pow(10.0, -4.0 + 8.0 * j / size);
            break;
        case Kind::Hilbert:  // 1 / (i + j + 1) plus rounding-level noise: condition far beyond 1e16
            for (Index j = 0; j < size; ++j)
                for (Index i = 0; i < size; ++i)
                    a(i, j) = 1.0 / static_cast<double>(i + j + 1) * (1.0 + 1e-15 * uniform(rng));
            break;
        case Kind::Singular:  // rank size/2, exact zero columns after elimination, one zero column
            for (Index j = 0; j < size; ++j)
                for (Index i = 0; i < size; ++i) a(i, j) = uniform(rng);
            for (Index j = 1; j < size; j += 2) a.col(j) = a.col(j - 1) * 2.0;
            a.col(size / 3).setZero();
            break;
    }
    return a;
}

bool same_bits(const double* x, const double* y, Index count) {
    return std::memcmp(x, y, static_cast<std::size_t>(count) * sizeof(double)) == 0;
}

struct Case {
    Kind kind;
    Index size;
    unsigned threads;
};

void expect_same_as_eigen(const Case& c, unsigned seed) {
    const MatrixXd a = make_matrix(c.kind, c.size, seed);
    const std::string label = std::string(name(c.kind)) + " " + std::to_string(c.size) + " on " +
                              std::to_string(c.threads) + " threads, seed " + std::to_string(seed);
    // Eigen's in-place factorisation, as the fits used it before the threaded one.
    MatrixXd eigen_factors = a;
    const Eigen::PartialPivLU<Eigen::Ref<MatrixXd>> reference(eigen_factors);
    const ParallelPartialPivLU threaded(MatrixXd(a), c.threads);

    ASSERT_TRUE(same_bits(reference.matrixLU().data(), threaded.matrixLU().data(), c.size * c.size)) << label;
    ASSERT_EQ(reference.permutationP().indices(), threaded.permutationP().indices()) << label;
    VectorXd b(c.size);
    for (Index i = 0; i < c.size; ++i) b(i) = std::cos(0.7 * static_cast<double>(i));
    const VectorXd x0 = reference.solve(b), x1 = threaded.solve(b);
    EXPECT_TRUE(same_bits(x0.data(), x1.data(), c.size)) << label;
    const VectorXd y0 = reference.transpose().solve(b), y1 = threaded.transpose().solve(b);
    EXPECT_TRUE(same_bits(y0.data(), y1.data(), c.size)) << label;
    const double r0 = reference.rcond(), r1 = threaded.rcond();
    EXPECT_TRUE(same_bits(&r0, &r1, 1)) << label << ": " << r0 << " " << r1;
    const double d0 = reference.determinant(), d1 = threaded.determinant();
    EXPECT_TRUE(same_bits(&d0, &d1, 1) || (std::isnan(d0) && std::isnan(d1))) << label;
}

TEST(ParallelLu, SmallAndMediumSystemsOnEveryThreadCount) {
    // Sizes on both sides of Eigen's unblocked bound (16), of its block sizes' steps (size / 8
    // rounded down to 16: 8 below 256, 32 from 256, 48 from 384) and of the product kernel's
    // column width, which decides where the slices may be cut.
    const Index sizes[] = {10, 16, 17, 33, 64, 97, 100, 129, 200, 255, 256, 257, 301, 383, 384, 389, 514};
    const Kind kinds[] = {Kind::Random, Kind::Spline, Kind::Graded, Kind::Hilbert, Kind::Singular};
    unsigned seed = 1;
    for (const Index size : sizes)
        for (const Kind kind : kinds)
            for (const unsigned threads : {1u, 2u, 3u, 4u}) expect_same_as_eigen({kind, size, threads}, seed++);
}

TEST(ParallelLu, LargeSystems) {
    const Case cases[] = {
        {Kind::Spline, 1004, 2},   {Kind::Random, 1021, 3}, {Kind::Graded, 1283, 4}, {Kind::Hilbert, 1100, 2},
        {Kind::Singular, 1200, 2}, {Kind::Spline, 2004, 2}, {Kind::Spline, 2005, 4}, {Kind::Random, 3000, 2},
    };
    unsigned seed = 1000;
    for (const Case& c : cases) expect_same_as_eigen(c, seed++);
}

TEST(ParallelLu, EmptyAndOneByOne) {
    const ParallelPartialPivLU empty(MatrixXd(0, 0), 2);
    EXPECT_EQ(empty.matrixLU().size(), 0);
    const ParallelPartialPivLU one(MatrixXd::Constant(1, 1, -3.0), 2);
    EXPECT_EQ(one.matrixLU()(0, 0), -3.0);
    EXPECT_EQ(one.solve(VectorXd::Constant(1, 6.0))(0), -2.0);
}

TEST(ParallelLu, LargeDenseSolveReadsEveryColumn) {
    // A 300 x 300 diagonal system, read in column halves on two threads: d_j = 1 + j mod 7, with
    // 1/16 in column 10 and 1000 in column 280. |A|_1 = 1000 and |A^-1|_1 = 16, which Hager's
    // estimate finds exactly on a diagonal matrix (its second step picks e_10): condition 16000.
    // A NaN or an infinity in the second half leaves nothing to solve.
    const std::size_t m = 300;
    std::vector<double> a(m * m, 0.0), b(m);
    for (std::size_t j = 0; j < m; ++j) {
        a[j * m + j] = j == 10 ? 0.0625 : j == 280 ? 1000.0 : 1.0 + static_cast<double>(j % 7);
        b[j] = static_cast<double>(j);
    }
    const DenseSolution regular = solve_column_major_system(a, b, m);
    EXPECT_FALSE(regular.least_squares);
    EXPECT_DOUBLE_EQ(regular.condition, 16000.0);
    for (std::size_t j = 0; j < m; ++j) EXPECT_DOUBLE_EQ(regular.x[j], b[j] / a[j * m + j]) << j;
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        std::vector<double> spoilt = a;
        spoilt[299 * m + 17] = bad;
        for (const double v : solve_column_major_system(spoilt, b, m).x) EXPECT_TRUE(std::isnan(v)) << bad;
    }
}

}  // namespace
}  // namespace corvane
