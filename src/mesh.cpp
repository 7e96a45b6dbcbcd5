// Weight-window planning: importance estimate, radial grid, energy bounds and lower-bound table.
#include "mesh.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "attenuation.hpp"
#include "dose.hpp"
#include "importance_model.hpp"
#include "kernel_formulas.hpp"
#include "number_format.hpp"
#include "secondary_gamma.hpp"

namespace corvane {

namespace {

constexpr double BOUNDARY_SNAP_CM = 1e-12;   // a radius this close to a boundary ends the cut there
constexpr double IMPORTANCE_FLOOR = 1e-300;  // keeps logarithms and ratios finite
constexpr std::size_t PROFILE_INTERVALS = 1024;
constexpr int BISECTION_STEPS = 64;
constexpr double BISECTION_WIDTH_CM = 1e-12;
constexpr double TARGET_COINCIDENCE = 1e-9;  // an optical-depth target this close to a boundary is the boundary
constexpr double LOWER_BOUND_FLOOR = 1e-6;   // six decades below the largest bound
constexpr double SKIP_GATE_TAU = 3.0;
constexpr std::size_t MIN_PLAN_EDGES = 4;

// The importance with the geometric spreading removed: value x 4 pi r^2.
double remove_spreading(double value, double r) { return value * 4.0 * PI * r * r; }

// ln(reference / value) with both floored, and 0 where that is negative or not a number.
double optical_depth(double reference, double value) {
    const double tau = std::log(std::fmax(reference, IMPORTANCE_FLOOR) / std::fmax(value, IMPORTANCE_FLOOR));
    return (tau >= 0.0) ? tau : 0.0;
}

Result<double> quantity_through(const std::vector<Layer>& stack, const Source& source, const Quantity& quantity) {
    const BuildupModel none = BuildupModel::none();
    switch (quantity.kind) {
        case QuantityKind::Flux: {
            auto result = stack_flux(stack, source.energy, source.particle, none);
            if (!result) return result.error();
            return result->flux;
        }
        case QuantityKind::Dose: {
            auto result = point_kernel_dose(stack, source.energy, source.particle, quantity.geometry, none);
            if (!result) return result.error();
            if (!result->dose) return CalcError::internal("dose missing");
            return *result->dose;
        }
        case QuantityKind::SecondaryPhotonDose: {
            // The source particle is not examined: a photon source counts as neutrons of its energy.
            auto result = secondary_gamma_dose(stack, highest_source_energy(source), quantity.geometry, none);
            if (!result) return result.error();
            return result->secondary_photon_dose;
        }
    }
    return CalcError::internal("unknown quantity");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cutting the stack and the straightforward estimate
// ---------------------------------------------------------------------------------------------

StackCut cut_position(const std::vector<Layer>& layers, double r) {
    StackCut cut;
    double inner = 0.0;
    for (const Layer& layer : layers) {
        const double outer = inner + layer.thickness;
        if (outer <= r + BOUNDARY_SNAP_CM) {
            ++cut.whole;
            inner = outer;
            continue;
        }
        if (inner < r - BOUNDARY_SNAP_CM) {
            cut.partial = true;
            cut.partial_thickness = r - inner;
        }
        break;
    }
    return cut;
}

std::vector<Layer> cut_layer_stack(const std::vector<Layer>& layers, double r) {
    const StackCut cut = cut_position(layers, r);
    std::vector<Layer> stack(layers.begin(), layers.begin() + static_cast<std::ptrdiff_t>(cut.whole));
    if (cut.partial) stack.push_back(Layer{layers[cut.whole].material, cut.partial_thickness});
    return stack;
}

Result<double> importance_at(const std::vector<Layer>& layers, const Source& source, const Quantity& quantity,
                             double r) {
    if (r <= 0.0) return 1.0;
    const std::vector<Layer> stack = cut_layer_stack(layers, r);
    if (stack.empty()) return 1.0;
    auto value = quantity_through(stack, source, quantity);
    if (!value) return value.error();
    return remove_spreading(*value, r);
}

double highest_source_energy(const Source& source) {
    if (source.energy.is_mono()) return source.energy.mono();
    double highest = 0.0;
    for (const auto& [energy, weight] : source.energy.spectrum()) {
        if (energy > highest) highest = energy;  // NaN never compares greater
    }
    return highest;
}

// ---------------------------------------------------------------------------------------------
// The estimate for many radii
// ---------------------------------------------------------------------------------------------

namespace {

// Flux or dose of one source energy through every prefix of the stack. The engine sums the
// optical thickness and the distance layer by layer from the source outward, so the sums over the
// whole layers in front of a cut are exactly the prefix sums kept here, and only the cut layer's
// term is added per radius.
struct EnergyChannel {
    double energy = 0.0;
    double weight = 1.0;                       // normalised spectrum weight (unused for a mono source)
    std::optional<CalcError> energy_error;     // energy <= 0, reported before any layer
    std::vector<double> sigma;                 // 1/cm per layer, valid below first_failure
    std::size_t first_failure = 0;             // first layer whose cross section fails (or layer count)
    std::optional<CalcError> layer_error;      // its error
    std::vector<double> tau_prefix;            // optical thickness of the first k whole layers
    std::optional<Result<double>> coefficient; // dose coefficient, for the dose quantity
};

}  // namespace

struct ImportanceEstimate::Impl {
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;

    // Flux and dose.
    std::optional<CalcError> spectrum_error;  // normalisation failure, before anything else
    std::vector<EnergyChannel> channels;
    std::vector<double> distance_prefix;      // total thickness of the first k layers

    // Secondary photon dose: the cut stacks share their materials, the neutron energy and the
    // geometry, so the engine's per-material work (production terms, dose coefficients, photon
    // attenuation at every emitted energy) is done once for all radii.
    double neutron_energy = 0.0;
    mutable SecondaryGammaCache secondary_cache;

    Impl(const std::vector<Layer>& l, const Source& s, const Quantity& q) : layers(l), source(s), quantity(q) {
        distance_prefix.assign(layers.size() + 1, 0.0);
        for (std::size_t k = 0; k < layers.size(); ++k) {
            distance_prefix[k + 1] = distance_prefix[k] + layers[k].thickness;
        }
        if (quantity.kind == QuantityKind::SecondaryPhotonDose) {
            neutron_energy = highest_source_energy(source);
            return;
        }
        if (source.energy.is_mono()) {
            channels.push_back(make_channel(source.energy.mono(), 1.0));
            return;
        }
        auto normalised = normalise_spectrum(source.energy.spectrum());
        if (!normalised) {
            spectrum_error = normalised.error();
            return;
        }
        for (const auto& [energy, weight] : *normalised) channels.push_back(make_channel(energy, weight));
    }

    EnergyChannel make_channel(double energy, double weight) const {
        EnergyChannel c;
        c.energy = energy;
        c.weight = weight;
        if (energy <= 0.0) {
            c.energy_error = CalcError::invalid_energy(energy);
            return c;
        }
        c.first_failure = layers.size();
        c.tau_prefix.push_back(0.0);
        for (std::size_t k = 0; k < layers.size(); ++k) {
            auto sigma = macroscopic_cross_section(layers[k], energy, source.particle);
            if (!sigma) {
                c.first_failure = k;
                c.layer_error = sigma.error();
                break;
            }
            c.sigma.push_back(*sigma);
            c.tau_prefix.push_back(c.tau_prefix.back() + *sigma * layers[k].thickness);
        }
        if (quantity.kind == QuantityKind::Dose) {
            c.coefficient = dose_coefficient(energy, source.particle, quantity.geometry);
        }
        return c;
    }

    // The error the engine reports first for this channel on a stack of `size` layers, if any.
    static const CalcError* channel_error(const EnergyChannel& c, std::size_t size) {
        if (c.energy_error) return &*c.energy_error;
        if (c.first_failure < size) return &*c.layer_error;
        if (c.coefficient && !*c.coefficient) return &c.coefficient->error();
        return nullptr;
    }

    // Uncollided flux of one channel at the outer surface of the cut stack, no build-up.
    double channel_flux(const EnergyChannel& c, const StackCut& cut) const {
        double distance = distance_prefix[cut.whole];
        double tau = c.tau_prefix[cut.whole];
        if (cut.partial) {
            distance = distance + cut.partial_thickness;
            tau = tau + c.sigma[cut.whole] * cut.partial_thickness;
        }
        const double transmission = std::exp(-tau);
        const double geometry = 1.0 / ((FOUR_PI * distance) * distance);
        return transmission * geometry;  // times B = 1
    }

    Result<double> secondary_photon_dose(const StackCut& cut) const {
        std::vector<Layer> stack(layers.begin(), layers.begin() + static_cast<std::ptrdiff_t>(cut.whole));
        if (cut.partial) stack.push_back(Layer{layers[cut.whole].material, cut.partial_thickness});
        auto result = corvane::secondary_gamma_dose(stack, neutron_energy, quantity.geometry, BuildupModel::none(),
                                                    secondary_cache);
        if (!result) return result.error();
        return result->secondary_photon_dose;
    }

    Result<double> value(const StackCut& cut) const {
        if (quantity.kind == QuantityKind::SecondaryPhotonDose) return secondary_photon_dose(cut);
        if (spectrum_error) return *spectrum_error;
        const bool dose = quantity.kind == QuantityKind::Dose;
        if (source.energy.is_mono()) {
            const EnergyChannel& c = channels.front();
            if (const CalcError* e = channel_error(c, cut.size())) return *e;
            const double flux = channel_flux(c, cut);
            if (!dose) return flux;
            return (**c.coefficient * flux) * PSV_TO_SV;
        }
        double flux_sum = 0.0;
        double dose_sum = 0.0;
        for (const EnergyChannel& c : channels) {
            if (const CalcError* e = channel_error(c, cut.size())) return *e;
            const double flux = channel_flux(c, cut);
            flux_sum += c.weight * flux;
            if (dose) dose_sum += c.weight * ((**c.coefficient * flux) * PSV_TO_SV);
        }
        return dose ? dose_sum : flux_sum;
    }

    Result<double> at(double r) const {
        if (r <= 0.0) return 1.0;
        const StackCut cut = cut_position(layers, r);
        if (cut.size() == 0) return 1.0;
        auto v = value(cut);
        if (!v) return v.error();
        return remove_spreading(*v, r);
    }
};

ImportanceEstimate::ImportanceEstimate(const std::vector<Layer>& layers, const Source& source,
                                       const Quantity& quantity)
    : impl_(std::make_unique<Impl>(layers, source, quantity)) {}
ImportanceEstimate::~ImportanceEstimate() = default;
ImportanceEstimate::ImportanceEstimate(ImportanceEstimate&&) noexcept = default;
ImportanceEstimate& ImportanceEstimate::operator=(ImportanceEstimate&&) noexcept = default;

Result<double> ImportanceEstimate::at(double r) const { return impl_->at(r); }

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
            if (radius[mid] <= x) lo = mid;
            else hi = mid;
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
            if (profile(mid) < wanted) low = mid;
            else high = mid;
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
        if (pred(mid)) passes = mid;
        else fails = mid;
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
std::vector<double> subdivided_and_merged(const std::vector<double>& boundaries, const TauProfile& profile,
                                          double a, double b, const StopToken& stop) {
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
            if (merged.size() == 1) merged.push_back(hi);
            else merged.back() = hi;  // the short final bin joins the one before it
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
                                                                   Particle target_particle,
                                                                   double log_ratio_per_bin,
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

}  // namespace corvane
