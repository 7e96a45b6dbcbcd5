// Core timings of the engine, without the Python call.
//
// Build and run from the repository root:
//   cmake -S . -B build/bench -DCORVANE_BUILD_BENCHMARKS=ON && cmake --build build/bench --target bench_engine -j2
//   build/bench/bench_engine
//
// Prints the median over repeated batches of each operation, in microseconds per call of thread
// CPU time (the machine may be shared: CPU time leaves out the time spent descheduled).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "engine.hpp"
#include "materials/composition.hpp"
#include "neutron/secondary_gamma.hpp"

using namespace corvane;

namespace {

volatile double sink = 0.0;

double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// Median CPU time per call in microseconds over `batches` batches of `calls` calls.
double time_us(const std::function<double()>& op, int calls, int batches = 15) {
    std::vector<double> per_call;
    for (int b = 0; b < batches; ++b) {
        const double start = thread_cpu_us();
        double acc = 0.0;
        for (int i = 0; i < calls; ++i) acc += op();
        const double stop = thread_cpu_us();
        sink = sink + acc;
        per_call.push_back((stop - start) / calls);
    }
    std::sort(per_call.begin(), per_call.end());
    return per_call[per_call.size() / 2];
}

const Composition kConcrete = {{"H", 0.010000},  {"C", 0.001000},  {"O", 0.529107}, {"Na", 0.016000}, {"Mg", 0.002000},
                               {"Al", 0.033872}, {"Si", 0.337021}, {"K", 0.013000}, {"Ca", 0.044000}, {"Fe", 0.014000}};

Spectrum ten_lines(double low, double high) {
    Spectrum s;
    for (int k = 0; k < 10; ++k) s.emplace_back(low + (high - low) * k / 9.0, 1.0 + k);
    return s;
}

}  // namespace

int main() {
    const Material water({{"H2O", 1.0}}, "mass", 1.0);
    const Material concrete(kConcrete, "mass", 2.3);
    const Material iron({{"Fe", 1.0}}, "mass", 7.874);
    const Material steel({{"Fe", 0.695}, {"Cr", 0.19}, {"Ni", 0.095}, {"Mn", 0.02}}, "mass", 8.0);

    std::printf("Materials\n");
    for (const auto& [label, composition] : std::vector<std::pair<const char*, Composition>>{
             {"water (H2O)", {{"H2O", 1.0}}}, {"concrete (10 elements)", kConcrete}}) {
        const std::size_t n = nuclide_mass_fractions(composition, "mass")->size();
        const double us = time_us([&] { return nuclide_mass_fractions(composition, "mass")->front().second; }, 2000);
        std::printf("  nuclide_mass_fractions %-24s %8.3f us/call  %6.1f ns per nuclide (%zu nuclides)\n", label, us,
                    us * 1000.0 / static_cast<double>(n), n);
    }

    const std::vector<Layer> photon_shield = {{water, 10.0}, {concrete, 30.0}, {iron, 5.0}};
    const BuildupModel taylor = BuildupModel::taylor(10.0, 0.1, -0.03);
    const EnergySpec mono_photon{1.25e6};
    const EnergySpec spectrum_photon{ten_lines(0.5e6, 2.0e6)};
    const EnergySpec mono_neutron{2e6};
    const EnergySpec spectrum_neutron{ten_lines(1e6, 10e6)};

    std::printf("point_kernel_dose, water 10 cm / concrete 30 cm / iron 5 cm, AP, Taylor build-up\n");
    const struct {
        const char* label;
        const EnergySpec* energy;
        Particle particle;
    } dose_cases[] = {{"photon 1.25 MeV", &mono_photon, Particle::Photon},
                      {"photon 10-line spectrum", &spectrum_photon, Particle::Photon},
                      {"neutron 2 MeV", &mono_neutron, Particle::Neutron},
                      {"neutron 10-line spectrum", &spectrum_neutron, Particle::Neutron}};
    for (const auto& c : dose_cases) {
        const double us = time_us(
            [&] { return *point_kernel_dose(photon_shield, *c.energy, c.particle, "AP", taylor)->dose; }, 20000);
        std::printf("  %-26s %8.3f us/call\n", c.label, us);
    }

    std::printf("secondary_gamma_dose, concrete 50 cm / steel 10 cm / water 20 cm, 2 MeV, AP\n");
    const std::vector<Layer> gamma_shield = {{concrete, 50.0}, {steel, 10.0}, {water, 20.0}};
    const BuildupModel none = BuildupModel::none();
    const double fresh =
        time_us([&] { return secondary_gamma_dose(gamma_shield, 2e6, "AP", none)->secondary_photon_dose; }, 20, 9);
    std::printf("  fresh cache per call       %10.1f us/call\n", fresh);
    SecondaryGammaCache cache;
    double outer = 1.0;
    const double warm = time_us(
        [&] {
            // Cut stacks as the weight-window planner makes them: the last layer's thickness changes.
            outer = outer >= 20.0 ? 1.0 : outer + 0.37;
            std::vector<Layer> stack = {gamma_shield[0], gamma_shield[1], {water, outer}};
            return secondary_gamma_dose(stack, 2e6, "AP", none, cache)->secondary_photon_dose;
        },
        200, 9);
    std::printf("  warm cache, last layer cut %10.1f us/call\n", warm);
    return 0;
}
