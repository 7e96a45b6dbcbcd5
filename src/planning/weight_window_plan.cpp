// Weight-window planning: radial grid, energy bounds, lower-bound table and the plans of every
// importance model.
#include "planning/weight_window_plan.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "planning/adjoint_importance.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

constexpr double IMPORTANCE_FLOOR = 1e-300;  // keeps logarithms and ratios finite
constexpr std::size_t PROFILE_INTERVALS = 1024;
constexpr int BISECTION_STEPS = 64;
constexpr double BISECTION_WIDTH_CM = 1e-12;
constexpr double TARGET_COINCIDENCE = 1e-9;  // an optical-depth target this close to a boundary is the boundary
constexpr double LOWER_BOUND_FLOOR = 1e-6;   // six decades below the largest bound
constexpr double SKIP_GATE_TAU = 3.0;
// The total-dose neutron plan of a neutron source: its importance carries the capture photons,
// which are born all through a hydrogenous shield and cross it far more easily than the neutrons,
// so it changes by only a factor 5 to 10 across 50 to 100 cm of polyethylene. A plan of two bins
// or more is made from a change of e: against OpenMC (2 MeV neutrons, 50 cm of polyethylene) it
// runs nearly as fast as the analog game on the total dose (FOM 0.85 of analog's, 0.74-0.97 over
// three runs) where the neutron dose plan loses a factor 8. The photon windows of the total dose
// keep the secondary-photon gate of e^3: below it their energy groups halved the total dose's FOM
// in the same problem (validation/results/ww_fom_polyethylene_neutrons.md).
constexpr double TOTAL_DOSE_GATE_TAU = 1.0;
constexpr std::size_t MIN_PLAN_EDGES = 4;
constexpr std::size_t MIN_TOTAL_DOSE_PLAN_EDGES = 3;  // two bins

// ln(reference / value) with both floored, and 0 where that is negative or not a number.
double optical_depth(double reference, double value) {
    const double tau = std::log(std::fmax(reference, IMPORTANCE_FLOOR) / std::fmax(value, IMPORTANCE_FLOOR));
    return (tau >= 0.0) ? tau : 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Radial grid
// ---------------------------------------------------------------------------------------------

namespace {

// The effective optical depth on 1025 equally spaced radii, never decreasing outward.
struct TauProfile {
    std::array<double, PROFILE_INTERVALS + 1> radius{};
    std::array<double, PROFILE_INTERVALS + 1> tau{};

    double operator()(double x) const {
        if (x <= radius.front()) return tau.front();
        if (x >= radius.back()) return tau.back();
        std::size_t lo = 0;
        std::size_t hi = PROFILE_INTERVALS;
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            if (radius[mid] <= x)
                lo = mid;
            else
                hi = mid;
        }
        return tau[lo] + (tau[hi] - tau[lo]) * (x - radius[lo]) / std::fmax(radius[hi] - radius[lo], 1e-30);
    }
};

// The edges inside one layer, [lo, hi]: where the optical depth reaches f + K a, K = 1..steps,
// except a target within TARGET_COINCIDENCE of the boundary's depth h.
struct LayerTargets {
    const TauProfile& profile;
    double lo, hi, f, h, a, steps;

    // The targets of the layer between boundaries i and i + 1; none (steps 0) unless its depth
    // rises by more than a.
    static LayerTargets of(const std::vector<double>& boundaries, std::size_t i, const TauProfile& profile, double a) {
        const double lo = boundaries[i];
        const double hi = boundaries[i + 1];
        const double f = profile(lo);
        const double h = profile(hi);
        return {profile, lo, hi, f, h, a, h - f > a ? std::floor((h - f) / a) : 0.0};
    }
    bool has_targets() const { return h - f > a; }

    double target(double k) const { return f + k * a; }
    bool at_boundary(double k) const { return std::fabs(h - target(k)) < TARGET_COINCIDENCE; }

    // Bisection on the profile. The result never decreases with k: two targets follow the same
    // halvings until the first mid-point whose depth lies between them, and then stay on either
    // side of it.
    double edge(double k) const {
        const double wanted = target(k);
        double low = lo;
        double high = hi;
        for (int n = 0; n < BISECTION_STEPS; ++n) {
            const double mid = (low + high) * 0.5;
            if (profile(mid) < wanted)
                low = mid;
            else
                high = mid;
            if (high - low < BISECTION_WIDTH_CM) break;
        }
        return (low + high) * 0.5;
    }
};

// The smallest k in (fails, passes] for which `pred` holds, given that it fails at `fails`,
// holds at `passes` and changes only once in between.
template <class Pred>
double first_passing(double fails, double passes, const Pred& pred) {
    while (passes - fails > 1.0) {
        const double mid = std::floor(fails + (passes - fails) * 0.5);
        if (!(mid > fails && mid < passes)) break;  // beyond 2^53 steps the integers run out
        if (pred(mid))
            passes = mid;
        else
            fails = mid;
    }
    return passes;
}

// The narrow-bin merge: edges closer than b to the last kept one are dropped; the last edge is
// always kept and replaces the edge before it when the final bin would be narrower than b
// (unless that edge is 0: the grid always keeps one bin from 0 to R).
std::vector<double> merge_narrow_bins(const std::vector<double>& edges, double b) {
    std::vector<double> merged{edges.front()};
    for (std::size_t j = 1; j + 1 < edges.size(); ++j) {
        if (edges[j] - merged.back() >= b) merged.push_back(edges[j]);
    }
    const double last = edges.back();
    if (last - merged.back() >= b || merged.size() == 1) {
        merged.push_back(last);
    } else {
        merged.back() = last;  // the short final bin joins the one before it
    }
    return merged;
}

// Subdivision and merge in one pass, with the result of subdividing first and merging after.
// Since the inner edges of a layer grow with k, an edge that the merge would drop is never
// computed one by one: a bisection over k finds the first one far enough from the last kept edge,
// so the work is bounded by the bins kept, not by (h - f) / a.
std::vector<double> subdivided_and_merged(const std::vector<double>& boundaries, const TauProfile& profile, double a,
                                          double b, const StopToken& stop) {
    std::vector<double> merged{boundaries.front()};
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const LayerTargets layer = LayerTargets::of(boundaries, i, profile, a);
        const double hi = layer.hi;
        if (layer.has_targets()) {
            const auto kept = [&](double k) { return layer.edge(k) - merged.back() >= b; };
            const auto off_boundary = [&](double k) { return !layer.at_boundary(k); };
            double k = 1.0;
            while (k <= layer.steps) {
                if (layer.at_boundary(k)) {
                    // The targets at the boundary's depth are consecutive: go past them.
                    if (layer.at_boundary(layer.steps)) break;
                    k = first_passing(k, layer.steps, off_boundary);
                }
                double edge = layer.edge(k);
                if (!(edge - merged.back() >= b)) {
                    if (!kept(layer.steps)) break;
                    k = first_passing(k, layer.steps, kept);
                    if (layer.at_boundary(k)) continue;
                    edge = layer.edge(k);
                }
                merged.push_back(edge);
                if (merged.size() % 256 == 0 && stop.stop_requested()) return merged;  // the caller sees it
                k += 1.0;
            }
        }
        const bool final_edge = i + 2 == boundaries.size();
        if (hi - merged.back() >= b) {
            merged.push_back(hi);
        } else if (final_edge) {
            if (merged.size() == 1)
                merged.push_back(hi);
            else
                merged.back() = hi;  // the short final bin joins the one before it
        }
    }
    return merged;
}

// Subdivision without merge: every target makes an edge. The whole list is reserved first, so a
// grid too large to hold fails its one allocation before any bisection runs.
std::vector<double> subdivided(const std::vector<double>& boundaries, const TauProfile& profile, double a,
                               const StopToken& stop) {
    double count = 1.0;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i)
        count += LayerTargets::of(boundaries, i, profile, a).steps + 1.0;
    std::vector<double> edges;
    const double most = static_cast<double>(edges.max_size());
    edges.reserve(count < most ? static_cast<std::size_t>(count) : edges.max_size() + 1);
    edges.push_back(boundaries.front());
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const LayerTargets layer = LayerTargets::of(boundaries, i, profile, a);
        if (layer.has_targets()) {
            for (double k = 1.0; k <= layer.steps; k += 1.0) {
                if (!layer.at_boundary(k)) edges.push_back(layer.edge(k));
                if (edges.size() % 256 == 0 && stop.stop_requested()) return edges;  // the caller sees it
            }
        }
        edges.push_back(layer.hi);
    }
    return edges;
}

// Bins that subdividing could add, at most: per layer the optical-depth targets inside it, and no
// more than one per min_bin_width_cm of its thickness when the merge is on.
double added_bins_bound(const std::vector<double>& boundaries, const TauProfile& profile, double a, double b,
                        bool merge) {
    double count = 0.0;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const double rise = profile(boundaries[i + 1]) - profile(boundaries[i]);
        if (!(rise > a)) continue;
        double targets = std::floor(rise / a);
        if (merge) targets = std::fmin(targets, std::floor((boundaries[i + 1] - boundaries[i]) / b) + 1.0);
        count += targets;
    }
    return count;
}

}  // namespace

Result<std::vector<double>> build_radial_grid(const std::vector<Layer>& layers, const ImportanceFunction& importance,
                                              double log_ratio_per_bin, double min_bin_width_cm,
                                              const StopToken& stop) {
    // The importance of an empty stack is 1 at every radius: no profile to build, one edge.
    if (layers.empty()) return std::vector<double>{0.0};

    std::vector<double> initial{0.0};
    double total = 0.0;
    for (const Layer& layer : layers) {
        total = total + layer.thickness;
        initial.push_back(total);
    }

    const double r_ref = std::fmax(layers.front().thickness, 1e-6) * 0.001 + 1e-6;
    auto reference = importance(r_ref);
    if (!reference) return reference.error();

    TauProfile profile;
    for (std::size_t k = 0; k <= PROFILE_INTERVALS; ++k) {
        if (k % 64 == 0 && stop.stop_requested()) return CalcError::interrupted();
        const double r = static_cast<double>(k) * total / static_cast<double>(PROFILE_INTERVALS);
        auto value = importance(r);
        if (!value) return value.error();
        profile.radius[k] = r;
        profile.tau[k] = optical_depth(*reference, *value);
    }
    for (std::size_t k = 1; k <= PROFILE_INTERVALS; ++k) {
        profile.tau[k] = std::fmax(profile.tau[k - 1], profile.tau[k]);
    }

    const double a = log_ratio_per_bin;
    const double b = min_bin_width_cm;
    const bool subdivide = a > 0.0 && std::isfinite(a);
    const bool merge = b > 0.0;
    if (subdivide) {
        const double bound = added_bins_bound(initial, profile, a, b, merge);
        if (bound > MAX_RADIAL_BINS)
            return CalcError::size_limit("a radial grid with log_ratio_per_bin " + format_list_float(a) +
                                         " and min_bin_width_cm " + format_list_float(b) + " could have " +
                                         format_sci3(bound) + " bins, more than the limit of " +
                                         format_plain(MAX_RADIAL_BINS));
    }
    std::vector<double> edges = !subdivide ? std::move(initial)
                                : merge    ? subdivided_and_merged(initial, profile, a, b, stop)
                                           : subdivided(initial, profile, a, stop);
    if (stop.stop_requested()) return CalcError::interrupted();
    if (subdivide && merge) return edges;
    if (!merge || edges.size() < 2) return edges;
    return merge_narrow_bins(edges, b);
}

Result<std::vector<double>> build_radial_grid(const std::vector<Layer>& layers, const Source& source,
                                              const Quantity& quantity, double log_ratio_per_bin,
                                              double min_bin_width_cm, const StopToken& stop) {
    if (layers.empty()) return std::vector<double>{0.0};
    // Secondary photons: the importance their plan follows (build_weight_windows_maybe), so that
    // this is the plan's grid.
    if (quantity.kind == QuantityKind::SecondaryPhotonDose) {
        auto importance = secondary_photon_plan_importance(layers, source, quantity, ImportanceModel::Uncollided);
        if (!importance) return importance.error();
        return build_radial_grid(layers, *importance, log_ratio_per_bin, min_bin_width_cm, stop);
    }
    const ImportanceEstimate estimate(layers, source, quantity);
    return build_radial_grid(
        layers, [&estimate](double r) { return estimate.at(r); }, log_ratio_per_bin, min_bin_width_cm, stop);
}

GridDiagnostics grid_diagnostics(const std::vector<double>& r_grid, const std::vector<Layer>& layers) {
    GridDiagnostics d;
    for (const Layer& layer : layers) d.total_thickness_cm += layer.thickness;
    if (r_grid.size() < 2) return d;

    d.n_bins = r_grid.size() - 1;
    double smallest = std::nan("");
    for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
        const double width = r_grid[k + 1] - r_grid[k];
        smallest = std::fmin(smallest, width);
        d.max_bin_width_cm = std::fmax(d.max_bin_width_cm, width);

        const double mid = (r_grid[k] + r_grid[k + 1]) * 0.5;
        double inner = 0.0;
        for (const Layer& layer : layers) {
            const double outer = inner + layer.thickness;
            if (inner <= mid && mid < outer) {
                if (!layer.material) ++d.bins_in_voids;
                break;
            }
            inner = outer;
        }
    }
    d.min_bin_width_cm = std::isfinite(smallest) ? smallest : 0.0;
    return d;
}

// ---------------------------------------------------------------------------------------------
// Energy bounds and the plan
// ---------------------------------------------------------------------------------------------

std::vector<double> auto_energy_bounds(const Source& source, Particle target_particle) {
    const double top = 1.1 * highest_source_energy(source);
    const double above_capture_gammas = top > 1e7 ? top : 1e7;
    if (target_particle == Particle::Neutron) return {1e-5, above_capture_gammas};
    // Photons from a neutron source reach the capture-gamma range whatever the neutron energy.
    return {1000.0, source.particle == Particle::Photon ? top : above_capture_gammas};
}

namespace {

std::vector<std::vector<double>> lower_bound_table(const std::vector<Layer>& layers, const Source& source,
                                                   const Quantity& quantity, const std::vector<double>& r_grid,
                                                   const std::vector<double>& energy_bounds,
                                                   const ImportanceEstimate* source_estimate, const StopToken& stop) {
    std::vector<std::vector<double>> table;
    if (r_grid.size() < 2 || energy_bounds.size() < 2) return table;

    std::vector<double> source_energies;
    if (source.energy.is_mono()) {
        source_energies.push_back(source.energy.mono());
    } else {
        for (const auto& [energy, weight] : source.energy.spectrum()) source_energies.push_back(energy);
    }

    std::optional<ImportanceEstimate> own_source_estimate;
    double largest = IMPORTANCE_FLOOR;
    for (std::size_t g = 0; g + 1 < energy_bounds.size(); ++g) {
        const double lo = energy_bounds[g];
        const double hi = energy_bounds[g + 1];
        bool source_in_bin = false;
        for (double e : source_energies) source_in_bin = source_in_bin || (lo <= e && e <= hi);

        std::optional<ImportanceEstimate> bin_estimate;
        const ImportanceEstimate* estimate = nullptr;
        if (source_in_bin) {
            if (!source_estimate) {
                if (!own_source_estimate) own_source_estimate.emplace(layers, source, quantity);
                source_estimate = &*own_source_estimate;
            }
            estimate = source_estimate;
        } else {
            // No source energy in the bin: the bin is represented by its geometric mean.
            const Source mean{EnergySpec{std::sqrt(lo * hi)}, source.particle};
            bin_estimate.emplace(layers, mean, quantity);
            estimate = &*bin_estimate;
        }

        std::vector<double> row;
        row.reserve(r_grid.size() - 1);
        for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
            if (k % 256 == 0 && stop.stop_requested()) return {};  // the caller sees the token
            auto v = estimate->at((r_grid[k] + r_grid[k + 1]) * 0.5);
            const double value = v ? std::fmax(*v, IMPORTANCE_FLOOR) : IMPORTANCE_FLOOR;
            largest = std::fmax(largest, value);
            row.push_back(value);
        }
        table.push_back(std::move(row));
    }

    for (auto& row : table) {
        for (double& v : row) v = std::fmax(v, LOWER_BOUND_FLOOR * largest) / largest;
    }
    return table;
}

}  // namespace

std::vector<std::vector<double>> lower_bound_table(const std::vector<Layer>& layers, const Source& source,
                                                   const Quantity& quantity, const std::vector<double>& r_grid,
                                                   const std::vector<double>& energy_bounds) {
    return lower_bound_table(layers, source, quantity, r_grid, energy_bounds, nullptr, StopToken());
}

Result<std::optional<WeightWindowPlan>> build_weight_windows_maybe(const std::vector<Layer>& layers,
                                                                   const Source& source, const Quantity& quantity,
                                                                   Particle target_particle, double log_ratio_per_bin,
                                                                   double min_bin_width_cm, const StopToken& stop) {
    // Secondary photons are born inside the shield: their plan follows their own importance.
    if (quantity.kind == QuantityKind::SecondaryPhotonDose) {
        return build_weight_windows_maybe(layers, source, quantity, target_particle, log_ratio_per_bin,
                                          min_bin_width_cm, ImportanceModel::Uncollided, stop);
    }
    double total = 0.0;
    for (const Layer& layer : layers) total = total + layer.thickness;
    if (total <= 0.0) return std::optional<WeightWindowPlan>{};

    const ImportanceEstimate estimate(layers, source, quantity);
    auto inner = estimate.at(1e-6 * total);
    if (!inner) return inner.error();
    auto outer = estimate.at(total);
    if (!outer) return outer.error();
    const double tau_total = optical_depth(*inner, *outer);

    auto edges = build_radial_grid(
        layers, [&estimate](double r) { return estimate.at(r); }, log_ratio_per_bin, min_bin_width_cm, stop);
    if (!edges) return edges.error();

    if (tau_total < SKIP_GATE_TAU || edges->size() < MIN_PLAN_EDGES) return std::optional<WeightWindowPlan>{};

    WeightWindowPlan plan;
    plan.energy_bounds = auto_energy_bounds(source, target_particle);
    plan.lower_bounds = lower_bound_table(layers, source, quantity, *edges, plan.energy_bounds, &estimate, stop);
    if (stop.stop_requested()) return CalcError::interrupted();
    plan.r_grid = std::move(*edges);
    plan.tau_total = tau_total;
    return std::optional<WeightWindowPlan>{std::move(plan)};
}

// ---------------------------------------------------------------------------------------------
// The plans of the importance models
// ---------------------------------------------------------------------------------------------

namespace {

// What a model's plan follows: the model (the coupled model plans with the build-up model's
// importance), the quantity (the photons of a neutron source's dose are its secondary photons),
// and whether it is the neutron plan of a neutron source's total dose.
struct ModelPlanning {
    ImportanceModel model;
    Quantity quantity;
    bool total_dose = false;
};

ModelPlanning model_planning(ImportanceModel model, const Source& source, const Quantity& requested,
                             Particle target_particle) {
    ModelPlanning planning{model, requested, false};
    if (model == ImportanceModel::Adjoint || model == ImportanceModel::ForwardWeighted) {
        planning.model = ImportanceModel::Buildup;  // what the adjoint plans do not cover
        return planning;
    }
    if (model != ImportanceModel::Coupled) return planning;
    planning.model = ImportanceModel::Buildup;
    if (source.particle == Particle::Neutron && requested.kind == QuantityKind::Dose) {
        if (target_particle == Particle::Photon) {
            planning.quantity = Quantity::secondary_photon_dose(requested.geometry);
        } else {
            planning.total_dose = true;
        }
    }
    return planning;
}

// The importance a model's plan follows.
Result<ImportanceFunction> model_importance(const std::vector<Layer>& layers, const Source& source,
                                            const ModelPlanning& planning, HydrogenBinding hydrogen) {
    if (planning.quantity.kind == QuantityKind::SecondaryPhotonDose) {
        return secondary_photon_plan_importance(layers, source, planning.quantity, planning.model);
    }
    if (planning.total_dose) {  // the neutrons
        bool has_material = false;
        for (const Layer& layer : layers) has_material = has_material || layer.material.has_value();
        if (has_material) {
            auto importance = coupled_total_dose_importance(layers, source, planning.quantity.geometry, hydrogen);
            if (importance) return importance;
        }
        // Where the removal-diffusion model cannot serve, the build-up model's fall-backs do.
    }
    return buildup_importance(layers, source, planning.quantity, hydrogen);
}

// The lower bounds of one energy bin: the importance at each radial bin's mid-radius (failed
// evaluations count as 1e-300), normalised so that the largest is 1.0 and none is below 1e-6.
std::vector<double> lower_bound_row(const ImportanceFunction& f, const std::vector<double>& edges) {
    std::vector<double> row;
    double largest = IMPORTANCE_FLOOR;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        auto v = f((edges[k] + edges[k + 1]) * 0.5);
        const double value = v ? std::fmax(*v, IMPORTANCE_FLOOR) : IMPORTANCE_FLOOR;
        largest = std::fmax(largest, value);
        row.push_back(value);
    }
    for (double& v : row) v = std::fmax(v, LOWER_BOUND_FLOOR * largest) / largest;
    return row;
}

// The CADIS or FW-CADIS neutron plan of a neutron source (adjoint_importance.hpp): the gate
// follows the source neutrons' importance, the grid the fastest-changing group's, the bounds
// R / phi+(r, g) every group's.
Result<std::optional<WeightWindowPlan>> adjoint_neutron_plan(const std::vector<Layer>& layers, const Source& source,
                                                             const Quantity& quantity, double log_ratio_per_bin,
                                                             double min_bin_width_cm, bool forward_weighted,
                                                             const StopToken& stop, HydrogenBinding hydrogen) {
    double total = 0.0;
    for (const Layer& layer : layers) total = total + layer.thickness;
    if (total <= 0.0) return std::optional<WeightWindowPlan>{};
    auto importance = NeutronAdjointImportance::make(layers, source, quantity, forward_weighted, stop, hydrogen);
    if (!importance) return importance.error();
    const ImportanceFunction f = importance->source_window();
    auto inner = f(1e-6 * total);
    if (!inner) return inner.error();
    auto outer = f(total);
    if (!outer) return outer.error();
    const double tau_total = optical_depth(*inner, *outer);
    auto edges = build_radial_grid(layers, importance->grid_importance(), log_ratio_per_bin, min_bin_width_cm, stop);
    if (!edges) return edges.error();
    if (tau_total < SKIP_GATE_TAU || edges->size() < MIN_PLAN_EDGES) return std::optional<WeightWindowPlan>{};
    WeightWindowPlan plan;
    plan.energy_bounds = importance->energy_bounds();
    plan.lower_bounds = importance->lower_bounds(*edges);
    plan.r_grid = std::move(*edges);
    plan.tau_total = tau_total;
    return std::optional<WeightWindowPlan>{std::move(plan)};
}

}  // namespace

Result<std::optional<WeightWindowPlan>> build_weight_windows_maybe(const std::vector<Layer>& layers,
                                                                   const Source& source, const Quantity& requested,
                                                                   Particle target_particle, double log_ratio_per_bin,
                                                                   double min_bin_width_cm, ImportanceModel model,
                                                                   const StopToken& stop, HydrogenBinding hydrogen) {
    if ((model == ImportanceModel::Adjoint || model == ImportanceModel::ForwardWeighted) &&
        source.particle == Particle::Neutron && target_particle == Particle::Neutron &&
        requested.kind != QuantityKind::SecondaryPhotonDose) {
        bool has_material = false;
        for (const Layer& layer : layers) has_material = has_material || layer.material.has_value();
        if (has_material) {
            auto plan = adjoint_neutron_plan(layers, source, requested, log_ratio_per_bin, min_bin_width_cm,
                                             model == ImportanceModel::ForwardWeighted, stop, hydrogen);
            if (plan || plan.error().kind == CalcError::Kind::Interrupted ||
                plan.error().kind == CalcError::Kind::UnknownDoseGeometry ||
                plan.error().kind == CalcError::Kind::SizeLimit)
                return plan;
            // Where the removal-diffusion model cannot serve, the build-up model's plan does.
        }
    }
    const ModelPlanning planning = model_planning(model, source, requested, target_particle);
    const Quantity& quantity = planning.quantity;
    const bool secondary = quantity.kind == QuantityKind::SecondaryPhotonDose;
    if (planning.model == ImportanceModel::Uncollided && !secondary) {
        return build_weight_windows_maybe(layers, source, quantity, target_particle, log_ratio_per_bin,
                                          min_bin_width_cm, stop);
    }
    double total = 0.0;
    for (const Layer& layer : layers) total = total + layer.thickness;
    if (total <= 0.0) return std::optional<WeightWindowPlan>{};

    auto importance = model_importance(layers, source, planning, hydrogen);
    if (!importance) return importance.error();
    const ImportanceFunction& f = *importance;

    auto inner = f(1e-6 * total);
    if (!inner) return inner.error();
    auto outer = f(total);
    if (!outer) return outer.error();
    const double tau_total = optical_depth(*inner, *outer);

    auto edges = build_radial_grid(layers, f, log_ratio_per_bin, min_bin_width_cm, stop);
    if (!edges) return edges.error();
    const double gate = planning.total_dose ? TOTAL_DOSE_GATE_TAU : SKIP_GATE_TAU;
    const std::size_t min_edges = planning.total_dose ? MIN_TOTAL_DOSE_PLAN_EDGES : MIN_PLAN_EDGES;
    if (tau_total < gate || edges->size() < min_edges) return std::optional<WeightWindowPlan>{};

    WeightWindowPlan plan;
    plan.energy_bounds = auto_energy_bounds(source, target_particle);
    if (planning.model == ImportanceModel::Buildup && target_particle == Particle::Photon &&
        (secondary || source.particle == Particle::Photon)) {
        auto groups = photon_group_lower_bounds(layers, source, quantity, plan.energy_bounds.back(), *edges);
        if (!groups) return groups.error();
        plan.energy_bounds = std::move(groups->energy_bounds);
        plan.lower_bounds = std::move(groups->lower_bounds);
    } else {
        plan.lower_bounds.assign(plan.energy_bounds.size() - 1, lower_bound_row(f, *edges));
    }
    plan.r_grid = std::move(*edges);
    plan.tau_total = tau_total;
    return std::optional<WeightWindowPlan>{std::move(plan)};
}

}  // namespace corvane
