// The downhill simplex minimiser (Nelder-Mead) of the one-dimensional build-up fits.
#include "support/simplex.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Nelder-Mead coefficients.
constexpr double REFLECTION = 1.0;
constexpr double EXPANSION = 2.0;
constexpr double CONTRACTION = 0.5;
constexpr double SHRINK = 0.5;

}  // namespace

// The starting simplex has k + 1 vertices: vertex 0 is `start` and vertex j moves coordinate j - 1
// by steps[j - 1], so `steps` needs at least k entries. With no coordinates there is one vertex,
// the spread test stops at once and an empty vector is returned.
std::vector<double> nelder_mead(const Objective& f, std::span<const double> start, std::span<const double> steps) {
    const std::size_t k = start.size();
    const std::size_t n_vertices = k + 1;
    std::vector<double> vertices(n_vertices * k);
    std::vector<double> values(n_vertices);
    std::vector<std::size_t> order(n_vertices);
    for (std::size_t j = 0; j < n_vertices; ++j) {
        double* v = &vertices[j * k];
        std::copy(start.begin(), start.end(), v);
        // Example: start (1, 2) and steps (0.1, 0.5) give the vertices (1, 2), (1.1, 2) and (1,
        // 2.5).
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
        // With k == 0 the index k - 1 would wrap around, so the one vertex serves as both.
        const std::size_t second_worst = order[k == 0 ? 0 : k - 1];
        // A relative spread with an absolute floor: best 100 stops below 1.01e-8, best 0 below
        // 1e-10.
        if (std::fabs(values[worst] - values[best]) < NELDER_MEAD_TOLERANCE * (std::fabs(values[best]) + 1.0)) break;

        std::fill(centroid.begin(), centroid.end(), 0.0);
        // The centroid of every vertex but the worst.
        for (std::size_t i = 0; i < k; ++i) {
            const double* v = vertex(order[i]);
            for (std::size_t j = 0; j < k; ++j) centroid[j] += v[j];
        }
        for (double& c : centroid) c /= static_cast<double>(k);

        double* w = vertex(worst);
        // In one coordinate, centroid 1 and worst 3 reflect to -1.
        for (std::size_t j = 0; j < k; ++j) xr[j] = centroid[j] + REFLECTION * (centroid[j] - w[j]);
        const double fr = f(xr);

        // The reflection beat the best, so expansion goes twice as far (-3 in that example), and
        // the better of the two replaces the worst.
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
            // Inside contraction, halfway from the centroid back toward the worst point (2 in that
            // example).
            for (std::size_t j = 0; j < k; ++j) xc[j] = centroid[j] + CONTRACTION * (w[j] - centroid[j]);
            const double fc = f(xc);
            if (fc < values[worst]) {
                std::copy(xc.begin(), xc.end(), w);
                values[worst] = fc;
            } else {
                // No contraction improved on the worst, so every other vertex moves halfway to the
                // best at a cost of k evaluations. The best is order[0] and is never moved, so `b`
                // stays valid.
                const double* b = vertex(best);
                for (std::size_t i = 1; i < n_vertices; ++i) {
                    double* v = vertex(order[i]);
                    for (std::size_t j = 0; j < k; ++j) v[j] = b[j] + SHRINK * (v[j] - b[j]);
                    values[order[i]] = f(std::span<const double>(v, k));
                }
            }
        }
    }

    // When the iteration cap ends the loop, the last replacement is unsorted, so the values are
    // scanned again. The strict < keeps the earlier vertex in `order` on ties.
    std::size_t chosen = order[0];
    for (std::size_t i = 1; i < n_vertices; ++i)
        if (values[order[i]] < values[chosen]) chosen = order[i];
    return std::vector<double>(vertex(chosen), vertex(chosen) + k);
}

}  // namespace corvane
