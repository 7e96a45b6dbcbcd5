// LU factorisation with partial pivoting, the block steps split across threads by columns.
#include "support/parallel_lu.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "support/cores.hpp"

namespace corvane {

// The block steps below restate Eigen 3.4's partial_lu_impl::blocked_lu around its own kernels;
// another version may block differently, so it keeps its own factorisation.
#if EIGEN_VERSION_AT_LEAST(3, 4, 0) && !EIGEN_VERSION_AT_LEAST(3, 4, 90)
#define CORVANE_LU_BLOCK_STEPS 1
#else
#define CORVANE_LU_BLOCK_STEPS 0
#endif

namespace {

constexpr unsigned MAX_THREADS = 4;
// Below this many unknowns one thread factorises the whole matrix.
constexpr std::size_t THREADED_SIZE = 256;

}  // namespace

unsigned lu_thread_count(std::size_t m) {
    if (m < THREADED_SIZE || !CORVANE_LU_BLOCK_STEPS) return 1;
    return std::clamp(available_cores(), 1u, MAX_THREADS);
}

#if CORVANE_LU_BLOCK_STEPS

namespace {

using Eigen::Index;
using PanelLu = Eigen::internal::partial_lu_impl<double, Eigen::ColMajor, int>;
// Eigen's blocks of the matrix being factorised (partial_lu_impl::BlockType).
using Block = Eigen::Ref<Eigen::MatrixXd>;

// The product kernel's columns per register block: a column's kernel path (blocks of nr columns,
// then single columns) depends on its place among the columns of one call. Slices that start at a
// multiple of nr from the first trailing column, all but the last a whole number of nr wide, keep
// every column on its path.
constexpr Index KERNEL_COLUMNS = Eigen::internal::gebp_traits<double, double>::nr;
// The narrowest slice (each one packs the step's A21 again); it also keeps every slice far from the
// widths (1 column, or rows + columns + depth < 20) at which Eigen's product leaves its blocked kernel.
constexpr Index MIN_SLICE = 64;
// A step whose trailing matrix has fewer rows stays on one thread (the product then turns to
// Eigen's matrix-vector kernel or its lazy product for a few rows).
constexpr Index MIN_SPLIT_ROWS = 48;

struct Matrix {
    Block lu;
    Index size;
    int* transpositions;
};

// Eigen's block size for the first level of blocking of an n x n matrix.
Index block_size(Index size) {
    Index bs = size / 8;
    bs = (bs / 16) * 16;
    return std::min(std::max(bs, Index(8)), Index(256));
}

// Factorises the panel of columns [k, k + bs) from row k down, as blocked_lu's recursive call;
// its transpositions are made absolute. Returns how many swapped two different rows.
int factorise_panel(Matrix& a, Index k, Index bs) {
    int swaps = 0;
    PanelLu::blocked_lu(a.size - k, bs, &a.lu.coeffRef(k, k), a.lu.outerStride(), a.transpositions + k, swaps, 16);
    for (Index i = k; i < k + bs; ++i) a.transpositions[i] += static_cast<int>(k);
    return swaps;
}

// The step's row interchanges applied to the columns [c0, c1) left of the panel.
void swap_rows(Matrix& a, Index k, Index bs, Index c0, Index c1) {
    Block cols = a.lu.block(0, c0, a.size, c1 - c0);
    for (Index i = k; i < k + bs; ++i) cols.row(i).swap(cols.row(a.transpositions[i]));
}

// The step's update of the trailing columns [c0, c1): row interchanges, A12 = A11^-1 A12, then
// A22 -= A21 A12, the expressions of blocked_lu on a slice of A_2.
void update_columns(Matrix& a, Index k, Index bs, Index c0, Index c1) {
    const Index width = c1 - c0, trows = a.size - k - bs;
    Block a2 = a.lu.block(0, c0, a.size, width);
    for (Index i = k; i < k + bs; ++i) a2.row(i).swap(a2.row(a.transpositions[i]));
    Block a11 = a.lu.block(k, k, bs, bs);
    Block a12 = a.lu.block(k, c0, bs, width);
    Block a21 = a.lu.block(k + bs, k, trows, bs);
    Block a22 = a.lu.block(k + bs, c0, trows, width);
    a11.triangularView<Eigen::UnitLower>().solveInPlace(a12);
    a22.noalias() -= a21 * a12;
}

// Column boundaries of a step's slices: slice t is [bounds[t], bounds[t + 1]). The first one is
// the next panel's `next` columns; the others, cut at multiples of the kernel's column width, shrink
// from a fraction of what is left down to MIN_SLICE, so that the threads, taking them in turn, end
// their step close together even when one of them runs slower (a busy machine).
std::vector<Index> slice_bounds(Index size, Index k, Index bs, Index next, unsigned threads) {
    const Index begin = k + bs, trows = size - k - bs;
    if (threads < 2 || trows < MIN_SPLIT_ROWS || size - begin < next + MIN_SLICE || next % KERNEL_COLUMNS != 0)
        return {begin, size};
    std::vector<Index> bounds{begin, begin + next};
    for (Index left = size - bounds.back(); left > 0; left = size - bounds.back()) {
        Index width = std::max(MIN_SLICE, left / (2 * static_cast<Index>(threads)));
        width = (width + KERNEL_COLUMNS - 1) / KERNEL_COLUMNS * KERNEL_COLUMNS;
        if (left - width < MIN_SLICE) width = left;
        bounds.push_back(bounds.back() + width);
    }
    return bounds;
}

// One block step's work on `threads` threads: the calling thread updates the next panel's columns
// (slice 0), factorises that panel and interchanges the rows of the finished columns left of the
// step's panel; every thread then takes the remaining slices in order, one at a time. A thread
// that cannot be started leaves its share to the others. An exception of a slice (std::bad_alloc
// from Eigen) is passed on once every thread has ended.
int run_step(Matrix& a, Index k, Index bs, Index next, unsigned threads) {
    const std::vector<Index> bounds = slice_bounds(a.size, k, bs, next, threads);
    const std::size_t slices = bounds.size() - 1;
    std::atomic<std::size_t> taken{1};
    auto take_slices = [&] {
        for (std::size_t t = taken++; t < slices; t = taken++) update_columns(a, k, bs, bounds[t], bounds[t + 1]);
    };
    const std::size_t helpers = std::min<std::size_t>(threads, slices) - 1;
    std::vector<std::exception_ptr> errors(helpers + 1);
    std::vector<std::thread> workers;
    for (std::size_t w = 1; w <= helpers; ++w) {
        try {
            workers.emplace_back([&, w] {
                try {
                    take_slices();
                } catch (...) {
                    errors[w] = std::current_exception();
                }
            });
        } catch (...) {
            break;  // the threads already started and this one share the slices
        }
    }
    int swaps = 0;
    try {
        update_columns(a, k, bs, bounds[0], bounds[1]);
        // The next panel's columns are final for this step.
        swaps = factorise_panel(a, k + bs, next);
        swap_rows(a, k, bs, 0, k);
        take_slices();
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return swaps;
}

// blocked_lu's loop over the block steps, split across threads; returns the number of row swaps.
int factorise(Matrix& a, unsigned threads) {
    const Index size = a.size;
    if (threads < 2 || size <= PanelLu::UnBlockedBound) {
        // Eigen's own loop.
        int swaps = 0;
        PanelLu::blocked_lu(size, size, a.lu.data(), a.lu.outerStride(), a.transpositions, swaps);
        return swaps;
    }
    const Index block = block_size(size);
    int swaps = factorise_panel(a, 0, std::min(size, block));
    for (Index k = 0; k < size; k += block) {
        const Index bs = std::min(size - k, block);
        if (k + bs == size) {
            swap_rows(a, k, bs, 0, k);
            break;
        }
        swaps += run_step(a, k, bs, std::min(size - k - bs, block), threads);
    }
    return swaps;
}

}  // namespace

ParallelPartialPivLU::ParallelPartialPivLU(Eigen::MatrixXd&& matrix, unsigned threads) {
    // As PartialPivLU::compute, with the factorisation of blocked_lu.
    m_lu.swap(matrix);
    m_l1_norm = m_lu.cols() > 0 ? m_lu.cwiseAbs().colwise().sum().maxCoeff() : 0.0;
    const Index size = m_lu.rows();
    m_rowsTranspositions.resize(size);
    int swaps = 0;
    if (size > 0) {
        Matrix a{Block(m_lu), size, m_rowsTranspositions.indices().data()};
        swaps = factorise(a, threads);
    }
    m_det_p = (swaps % 2) ? -1 : 1;
    m_p = m_rowsTranspositions;
    m_isInitialized = true;
}

#else

ParallelPartialPivLU::ParallelPartialPivLU(Eigen::MatrixXd&& matrix, unsigned) { compute(matrix); }

#endif

}  // namespace corvane
