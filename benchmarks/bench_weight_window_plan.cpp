// Weight-window plan timing on a four-layer shield (water 20 cm, ordinary concrete 60 cm,
// stainless steel 10 cm, lead 5 cm; 2 MeV neutrons) for the flux, the AP dose and the AP secondary
// photon dose, and a check that every plan equals the one built from straightforward importance
// evaluations (a fresh engine calculation on each cut stack). The secondary-photon importance grows
// outward from the source, so that plan is skipped on this shield after its full grid construction;
// a water 1 cm / lead 100 cm shield adds a secondary-photon plan that passes the gate.
//
// Build and run from the repository root:
//   cmake -S . -B build/bench -DCORVANE_BUILD_BENCHMARKS=ON && cmake --build build/bench --target bench_mesh -j2
//   build/bench/bench_mesh            # add --no-reference to skip the (slow) straightforward plans
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine.hpp"
#include "materials/composition.hpp"
#include "planning/weight_window_plan.hpp"

using namespace corvane;

namespace {

std::vector<Layer> shield() {
    Material water(Composition{{"H2O", 1.0}}, "mass", 1.0);
    // Ordinary concrete, NIST composition (mass fractions), 2.3 g/cm^3.
    Material concrete(Composition{{"H", 0.01},
                                  {"C", 0.001},
                                  {"O", 0.529107},
                                  {"Na", 0.016},
                                  {"Mg", 0.002},
                                  {"Al", 0.033872},
                                  {"Si", 0.337021},
                                  {"K", 0.013},
                                  {"Ca", 0.044},
                                  {"Fe", 0.014}},
                      "mass", 2.3);
    Material steel(Composition{{"Fe", 0.695}, {"Cr", 0.19}, {"Ni", 0.095}, {"Mn", 0.02}}, "mass", 8.0);
    Material lead(Composition{{"Pb", 1.0}}, "mass", 11.35);
    return {Layer{water, 20.0}, Layer{concrete, 60.0}, Layer{steel, 10.0}, Layer{lead, 5.0}};
}

std::vector<Layer> water_and_thick_lead() {
    return {Layer{Material(Composition{{"H2O", 1.0}}, "mass", 1.0), 1.0},
            Layer{Material(Composition{{"Pb", 1.0}}, "mass", 11.35), 100.0}};
}

// The plan built step by step from importance_at alone, nothing reused between radii.
Result<std::optional<WeightWindowPlan>> straightforward_plan(const std::vector<Layer>& layers, const Source& source,
                                                             const Quantity& quantity, Particle target) {
    auto importance = [&](double r) { return importance_at(layers, source, quantity, r); };
    double total = 0.0;
    for (const Layer& l : layers) total = total + l.thickness;
    auto inner = importance(1e-6 * total);
    if (!inner) return inner.error();
    auto outer = importance(total);
    if (!outer) return outer.error();
    double tau_total = std::log(std::fmax(*inner, 1e-300) / std::fmax(*outer, 1e-300));
    if (!(tau_total >= 0.0)) tau_total = 0.0;
    auto edges = build_radial_grid(layers, importance, 1.0, 0.5);
    if (!edges) return edges.error();
    if (tau_total < 3.0 || edges->size() < 4) return std::optional<WeightWindowPlan>{};
    WeightWindowPlan plan;
    plan.energy_bounds = auto_energy_bounds(source, target);
    // One energy bin holding the source energy: the source itself at every mid-radius.
    std::vector<double> row;
    double largest = 1e-300;
    for (std::size_t k = 0; k + 1 < edges->size(); ++k) {
        auto v = importance(((*edges)[k] + (*edges)[k + 1]) * 0.5);
        row.push_back(v ? std::fmax(*v, 1e-300) : 1e-300);
        largest = std::fmax(largest, row.back());
    }
    for (double& v : row) v = std::fmax(v, 1e-6 * largest) / largest;
    plan.lower_bounds.push_back(row);
    plan.r_grid = *edges;
    plan.tau_total = tau_total;
    return std::optional<WeightWindowPlan>{plan};
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_plan(const Result<std::optional<WeightWindowPlan>>& a, const Result<std::optional<WeightWindowPlan>>& b) {
    if (a.ok() != b.ok()) return false;
    if (!a.ok()) return a.error().text() == b.error().text();
    if (a->has_value() != b->has_value()) return false;
    if (!a->has_value()) return true;
    const WeightWindowPlan& p = **a;
    const WeightWindowPlan& q = **b;
    if (!same_bits(p.r_grid, q.r_grid) || !same_bits(p.energy_bounds, q.energy_bounds)) return false;
    if (std::memcmp(&p.tau_total, &q.tau_total, sizeof(double)) != 0) return false;
    if (p.lower_bounds.size() != q.lower_bounds.size()) return false;
    for (std::size_t g = 0; g < p.lower_bounds.size(); ++g) {
        if (!same_bits(p.lower_bounds[g], q.lower_bounds[g])) return false;
    }
    return true;
}

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool reference = !(argc > 1 && std::string(argv[1]) == "--no-reference");
    const std::vector<Layer> four_layers = shield();
    const std::vector<Layer> thick_lead = water_and_thick_lead();
    const Source source{EnergySpec{2e6}, Particle::Neutron};
    struct Case {
        const char* label;
        const std::vector<Layer>& layers;
        Quantity quantity;
        Particle target;
        int runs;
        double target_ms;
    };
    const Case cases[] = {
        {"Quantity.flux()", four_layers, Quantity::flux(), Particle::Neutron, 21, 20.0},
        {"Quantity.dose(\"AP\")", four_layers, Quantity::dose("AP"), Particle::Neutron, 21, 20.0},
        {"Quantity.secondary_photon_dose(\"AP\")", four_layers, Quantity::secondary_photon_dose("AP"), Particle::Photon,
         5, 1000.0},
        {"  same, water 1 / lead 100 cm", thick_lead, Quantity::secondary_photon_dose("AP"), Particle::Photon, 5,
         1000.0},
    };
    std::printf("build_weight_windows_maybe, water 20 / concrete 60 / steel 10 / lead 5 cm, 2 MeV neutrons\n");
    int failures = 0;
    for (const Case& c : cases) {
        Result<std::optional<WeightWindowPlan>> plan = std::optional<WeightWindowPlan>{};
        const double ms = median_ms(
            c.runs, [&] { plan = build_weight_windows_maybe(c.layers, source, c.quantity, c.target, 1.0, 0.5); });
        std::printf("  %-40s %9.2f ms (median of %d, target < %.0f ms)", c.label, ms, c.runs, c.target_ms);
        if (plan.ok() && plan->has_value()) {
            std::printf("  n_r_bins=%zu tau_total=%.3f", (*plan)->r_grid.size() - 1, (*plan)->tau_total);
        } else {
            std::printf("  %s", plan.ok() ? "no plan (skip-gate)" : plan.error().text().c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
        if (reference) {
            Result<std::optional<WeightWindowPlan>> plain = std::optional<WeightWindowPlan>{};
            const double plain_ms =
                median_ms(1, [&] { plain = straightforward_plan(c.layers, source, c.quantity, c.target); });
            const bool same = same_plan(plan, plain);
            failures += same ? 0 : 1;
            std::printf("  %-40s %9.2f ms (straightforward, once): %s\n", "", plain_ms,
                        same ? "identical plan" : "PLANS DIFFER");
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
