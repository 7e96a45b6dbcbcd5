// LU factorisation with partial pivoting, the block steps split across threads by columns.
#include "parallel_lu.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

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
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 1u, MAX_THREADS);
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
// A slice narrower than this is not worth a thread; it also keeps every slice far from the widths
// (1 column, or rows + columns + depth < 20) at which Eigen's product leaves its blocked kernel.
constexpr Index MIN_SLICE = 32;
// A step whose trailing matrix has fewer rows stays on one thread (the product then turns to
// Eigen's matrix-vector kernel or its lazy product for a few rows).
constexpr Index MIN_SPLIT_ROWS = 48;
// Cost of a panel's flop against a flop of the trailing update (the panel runs narrow products
// and row-by-row elimination), for balancing the slices.
constexpr double PANEL_FLOP_WEIGHT = 2.0;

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

// Column boundaries of a step's slices: slice t is [bounds[t], bounds[t + 1]). The first one, for
// the calling thread, holds at least the next panel's columns (`next` of them) and the panel's
// factorisation besides; the others share the rest evenly.
std::vector<Index> slice_bounds(Index size, Index k, Index bs, Index next, unsigned threads) {
    const Index begin = k + bs, columns = size - begin, trows = size - k - bs;
    if (threads < 2 || trows < MIN_SPLIT_ROWS || columns < next + MIN_SLICE) return {begin, size};
    const double column_cost = 2.0 * static_cast<double>(trows) * static_cast<double>(bs) +
                               static_cast<double>(bs) * static_cast<double>(bs);
    const double panel_cost = PANEL_FLOP_WEIGHT * static_cast<double>(trows) * static_cast<double>(next) *
                              static_cast<double>(next);
    const double share = (static_cast<double>(columns) * column_cost + panel_cost) / threads;
    Index first = static_cast<Index>((share - panel_cost) / column_cost);
    first = std::max(first, next);
    first = (first + KERNEL_COLUMNS - 1) / KERNEL_COLUMNS * KERNEL_COLUMNS;
    const Index rest = columns - first;
    if (rest < MIN_SLICE) return {begin, size};
    const Index others = std::min<Index>(threads - 1, rest / MIN_SLICE);
    std::vector<Index> bounds{begin, begin + first};
    Index width = (rest / others) / KERNEL_COLUMNS * KERNEL_COLUMNS;
    for (Index t = 1; t < others; ++t) bounds.push_back(bounds.back() + width);
    bounds.push_back(size);
    return bounds;
}

// Runs task(t) for t = 0 .. n-1: 0 on the calling thread, the others on threads of their own, or
// on the calling thread after its own when a thread cannot be started. An exception of a task
// (std::bad_alloc from Eigen) is passed on once every task has ended.
template <class Task>
void run_tasks(std::size_t n, const Task& task) {
    std::vector<std::exception_ptr> errors(n);
    auto guarded = [&](std::size_t t) {
        try {
            task(t);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    std::vector<std::size_t> left;
    for (std::size_t t = 1; t < n; ++t) {
        try {
            workers.emplace_back(guarded, t);
        } catch (...) {
            left.push_back(t);
        }
    }
    guarded(0);
    for (const std::size_t t : left) guarded(t);
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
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
        const Index next = std::min(size - k - bs, block);
        const std::vector<Index> bounds = slice_bounds(size, k, bs, next, threads);
        int next_swaps = 0;
        run_tasks(bounds.size() - 1, [&](std::size_t t) {
            update_columns(a, k, bs, bounds[t], bounds[t + 1]);
            if (t == 0) {
                // The next panel's columns are final for this step: factorise it while the other
                // slices are updated, and meanwhile interchange the rows of the finished columns.
                next_swaps = factorise_panel(a, k + bs, next);
                swap_rows(a, k, bs, 0, k);
            }
        });
        swaps += next_swaps;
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
