// Timing of the build-up fits: a 1D fit set (10 thicknesses, 6 quantities), a 3-axis spline fit set
// (200 points, 6 quantities), one spline evaluation with its extrapolation check, and the
// least-squares path of a near-singular spline system.
//
// Build and run from the repository root:
//   cmake -S . -B build/bench -DCORVANE_BUILD_BENCHMARKS=ON && cmake --build build/bench --target bench_fit -j2
//   build/bench/bench_fit
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fit/fit.hpp"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> QUANTITIES = {
    "dose-AP-coupled-photon", "dose-AP-neutron", "dose-AP-total", "dose-ISO-neutron", "flux-neutron", "flux-photon",
};

// Median wall time of `runs` calls, in seconds.
template <class F>
double median_seconds(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Build-up-like samples: grows with thickness, coupled photons start at 0; 1 % noise and uncertainty.
KeptQuantities samples(const std::vector<double>& coords, std::size_t n_points, std::size_t n_dims, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 0.01);
    KeptQuantities kept;
    for (std::size_t q = 0; q < QUANTITIES.size(); ++q) {
        QuantitySamples s;
        for (std::size_t i = 0; i < n_points; ++i) {
            double thickness = 0.0;
            for (std::size_t j = 0; j < n_dims; ++j) thickness += coords[i * n_dims + j] * (1.0 + 0.3 * j);
            const double b =
                QUANTITIES[q].ends_with("-coupled-photon")
                    ? 0.02 * std::pow(thickness, 1.2) * (1.0 - std::exp(-0.5 * thickness))
                    : (1.5 + 0.2 * q) * std::exp(0.05 * thickness) - (0.5 + 0.2 * q) * std::exp(-0.1 * thickness);
            s.y.push_back(b * (1.0 + noise(rng)));
            s.s.push_back(0.01 * b);
        }
        kept.emplace(QUANTITIES[q], std::move(s));
    }
    return kept;
}

}  // namespace

int main() {
    std::mt19937 rng(12345);

    // 1D: 10 thicknesses from 2 to 20 cm.
    std::vector<double> thicknesses;
    for (int i = 1; i <= 10; ++i) thicknesses.push_back(2.0 * i);
    const KeptQuantities kept_1d = samples(thicknesses, 10, 1, rng);
    const double t_1d = median_seconds(21, [&] {
        auto set = fit_quantities({"t"}, thicknesses, 10, 1, kept_1d, FitModel::Auto);
        if (!set.ok()) std::abort();
    });
    std::printf("1D fit set, 10 points x 6 quantities:               %8.2f ms  (target < 50 ms)\n", t_1d * 1e3);

    // 3 axes: 200 random points in [0, 10]^3 cm.
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    std::vector<double> coords;
    for (int i = 0; i < 200 * 3; ++i) coords.push_back(uniform(rng));
    const KeptQuantities kept_3d = samples(coords, 200, 3, rng);
    FitSet set_3d;
    const double t_3d = median_seconds(11, [&] {
        auto set = fit_quantities({"a", "b", "c"}, coords, 200, 3, kept_3d, FitModel::Auto);
        if (!set.ok()) std::abort();
        set_3d = std::move(*set);
    });
    std::printf("3-axis spline fit set, 200 points x 6 quantities:   %8.2f ms  (target < 100 ms)\n", t_3d * 1e3);

    // One query: extrapolation records plus the spline evaluation (200 centres, 3 axes).
    const std::vector<double> query = {4.2, 6.1, 3.3};
    const std::string key = "dose-AP-neutron";
    constexpr int CALLS = 200000;
    double sink = 0.0;
    const double t_eval = median_seconds(7, [&] {
        for (int i = 0; i < CALLS; ++i) {
            sink += static_cast<double>(extrapolation_records(set_3d, query).size());
            sink += *evaluate_quantity(set_3d, key, query);
        }
    });
    std::printf(
        "one spline query (records + evaluation, n=200, d=3): %8.3f us  (part of the < 5 us interpolate budget)\n",
        t_eval / CALLS * 1e6);

    // Near-singular system: the 200 points with the first one duplicated at tiny variance.
    std::vector<double> dup_coords = coords;
    dup_coords.insert(dup_coords.end(), coords.begin(), coords.begin() + 3);
    QuantitySamples dup = kept_3d.at(key);
    dup.y.push_back(dup.y[0] * 1.05);
    dup.s.push_back(1e-10);
    dup.s[0] = 1e-10;
    bool least_squares = false;
    const double t_dup = median_seconds(5, [&] {
        auto spline = fit_thin_plate_spline(dup_coords, 201, 3, dup.y, dup.s);
        least_squares = spline.least_squares;
    });
    std::printf("near-singular spline, 201 points x 1 quantity:      %8.2f ms  (least-squares path: %s)\n", t_dup * 1e3,
                least_squares ? "yes" : "no");

    return sink == 42.0 ? 1 : 0;
}
