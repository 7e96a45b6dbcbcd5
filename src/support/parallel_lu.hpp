// LU factorisation with partial pivoting whose block steps run on several threads, bit for bit
// the factors of Eigen::PartialPivLU.
#pragma once

#include <cstddef>

#include <Eigen/LU>

namespace corvane {

// The threads a factorisation of an m x m matrix uses: one below 256 unknowns, where starting
// threads costs more than it saves; otherwise the hardware's concurrency, at most 4.
unsigned lu_thread_count(std::size_t m);

// Eigen::PartialPivLU of a matrix it takes over, factorised on up to `threads` threads; solve(),
// matrixLU(), permutationP() and the rest are the base class's.
//
// Every entry goes through the same floating-point operations, in the same order, as in
// Eigen::PartialPivLU::compute (the right-looking blocked LU of Eigen 3.4: its block size, the
// recursive panel factorisation, the unit-lower triangular solve of the block row and the product
// update of the trailing matrix, each with Eigen's own kernels), so the factors are the same bit
// for bit whatever `threads`. The threads split each block step's triangular solve and product
// update into slices of whole columns of the trailing matrix, cut at multiples of the product
// kernel's column width so that every column goes through the same kernel path as in one call;
// the next panel is factorised while the other slices are still being updated. A thread that
// cannot be started leaves its slice to the calling thread. With another Eigen version the
// factorisation is Eigen's own, on one thread.
class ParallelPartialPivLU : public Eigen::PartialPivLU<Eigen::MatrixXd> {
public:
    ParallelPartialPivLU(Eigen::MatrixXd&& matrix, unsigned threads);
};

}  // namespace corvane
