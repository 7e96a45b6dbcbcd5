// Cost of one keyed table lookup plus interpolation (neutron removal, photon total, dose),
// and of the discrete-line lookup of the secondary-gamma engine.
//
// Build and run from the repository root:
//   cmake -S . -B build/bench -DCORVANE_BUILD_BENCHMARKS=ON && cmake --build build/bench --target bench_lookup -j2
//   build/bench/bench_lookup
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "data/data.hpp"
#include "support/interpolation.hpp"

using namespace corvane;

namespace {

template <class F>
double nanoseconds_per_call(F&& f, int calls) {
    double sink = 0;
    for (int k = 0; k < calls / 10; ++k) sink += f(k);  // warm up
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k) sink += f(k);
    const auto t1 = std::chrono::steady_clock::now();
    if (sink == -1.0) std::puts("");  // keep the work observable
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
}

}  // namespace

int main() {
    const std::vector<std::string_view> nuclides{"H1", "O16", "Fe56", "Pb208", "U238", "B10", "Zr90", "W184"};
    const std::vector<std::string_view> elements{"H", "O", "Fe", "Pb", "U", "B", "Zr", "W"};
    std::vector<double> energies;
    for (int k = 0; k < 64; ++k) energies.push_back(1e-4 * std::pow(10.0, 11.0 * k / 63.0));
    const int n = 2'000'000;

    auto neutron_one = [&](int k) { return *neutron_cross_section("Fe56", energies[k & 63]); };
    auto neutron = [&](int k) { return *neutron_cross_section(nuclides[k & 7], energies[(k >> 3) & 63]); };
    auto photon = [&](int k) { return *photon_cross_section(elements[k & 7], 10.0 * energies[(k >> 3) & 63] + 1.0); };
    auto dose = [&](int k) { return *dose_coefficient(1e4 + 1e3 * (k & 1023), Particle::Photon, "AP"); };
    std::vector<std::pair<double, double>> lines;
    auto fe_lines = [&](int k) {
        discrete_photon_lines_into("Fe56", 1e6 + 1e5 * (k & 127), lines);
        return static_cast<double>(lines.size());
    };

    const CrossSectionView* fe = find_neutron_record("Fe56");
    auto key_only = [&](int k) { return find_neutron_record(nuclides[k & 7])->energy[0]; };
    auto interp_only = [&](int k) { return *interpolate(fe->energy, fe->values, energies[(k >> 3) & 63]); };
    auto log_only = [&](int k) { return std::log(energies[k & 63] + k); };
    std::printf("keyed record search alone (557 keys):               %.1f ns per search\n",
                nanoseconds_per_call(key_only, n));
    std::printf("interpolate alone (Fe56, 3001 points):              %.1f ns per call\n",
                nanoseconds_per_call(interp_only, n));
    std::printf("one std::log, for scale:                            %.1f ns per call\n",
                nanoseconds_per_call(log_only, n));
    std::printf("neutron_cross_section (Fe56, 64 energies):         %.1f ns per lookup\n",
                nanoseconds_per_call(neutron_one, n));
    std::printf("neutron_cross_section (8 nuclides, 64 energies):   %.1f ns per lookup\n",
                nanoseconds_per_call(neutron, n));
    std::printf("photon_cross_section (8 elements, 64 energies):    %.1f ns per lookup\n",
                nanoseconds_per_call(photon, n));
    std::printf("dose_coefficient (photon, AP):                      %.1f ns per lookup\n",
                nanoseconds_per_call(dose, n));
    std::printf("discrete_photon_lines_into (Fe56, 1-13.8 MeV):      %.1f ns per call\n",
                nanoseconds_per_call(fe_lines, n / 100));
    return 0;
}
