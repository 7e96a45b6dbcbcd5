// Dense linear algebra of the thin-plate-spline fits: one m x m system, solved by elimination
// when it is well conditioned, else as a minimum-norm least-squares problem. Nothing here throws,
// prints or logs.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace corvane {

// Solution of a dense m x m system.
struct DenseSolution {
    std::vector<double> x;
    // True when elimination met a pivot below 1e-12 times the largest entry, gave a non-finite
    // solution, or the estimated condition number exceeded 1e10: the system was then solved as a least-squares problem
    // by a rank-revealing QR (column pivoting, rank cut at 1e-12 of the first diagonal entry), giving the minimum-norm
    // solution of the well-determined part.
    bool least_squares = false;
    // Estimated 1-norm condition number of the matrix (0 when elimination stopped on a tiny pivot).
    double condition = 0.0;
};

// Gaussian elimination with partial pivoting (first largest row on ties), falling back to the
// minimum-norm least-squares solve for a singular or near-singular matrix. `a` is row-major m x m.
// A non-finite entry in `a` or `b` gives an all-NaN solution.
DenseSolution solve_dense_system(std::vector<double> a, std::vector<double> b, std::size_t m);

// The same on a column-major m x m matrix `a` (column j at a[j * m]), which is read and not copied
// for the condition estimate and the least-squares fallback; the elimination works in a copy.
DenseSolution solve_column_major_system(std::span<const double> a, const std::vector<double>& b, std::size_t m);

}  // namespace corvane
