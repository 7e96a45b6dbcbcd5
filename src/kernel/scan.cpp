// Dose curves over one layer's thickness, the detector distance or the source energy.
#include "kernel/scan.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/attenuation.hpp"
#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "support/number_format.hpp"

namespace corvane {

Result<ScanVariable, std::string> scan_variable_named(std::string_view name) {
    for (std::size_t k = 0; k < std::size(SCAN_VARIABLE_NAMES); ++k) {
        if (name == SCAN_VARIABLE_NAMES[k]) return static_cast<ScanVariable>(k);
    }
    const std::vector<std::string> names(std::begin(SCAN_VARIABLE_NAMES), std::end(SCAN_VARIABLE_NAMES));
    return "invalid vary " + std::string(name) + ": must be one of " + format_string_list(names);
}

namespace {

// One source energy of a thickness or distance scan: what point_kernel_flux and the dose
// coefficient give for the stack, less the thicknesses.
struct Channel {
    double energy_ev = 0.0;
    double weight = 1.0;        // normalised spectrum weight (1 for a mono-energetic source)
    std::vector<double> sigma;  // 1/cm per layer of the scanned stack (0 for a void)
    double tau_inner = 0.0;     // optical thickness of the layers inside the scanned one
    double coefficient = 0.0;   // pSv cm^2
};

// The cross sections and coefficient of one energy, with point_kernel_dose's errors in its order:
// the energy, the build-up model's source range, the layers innermost first, then the coefficient.
Result<Channel> make_channel(const std::vector<Layer>& stack, std::size_t scanned, double energy, double weight,
                             Particle particle, std::string_view geometry, const BuildupModel& model) {
    if (energy <= 0.0) return CalcError::invalid_energy(energy);
    if (auto applies = check_buildup_source(model, energy, particle); !applies) return std::move(applies.error());
    Channel c;
    c.energy_ev = energy;
    c.weight = weight;
    for (std::size_t k = 0; k < stack.size(); ++k) {
        auto sigma = macroscopic_cross_section(stack[k], energy, particle);
        if (!sigma) return std::move(sigma.error());
        c.sigma.push_back(*sigma);
        if (k < scanned) c.tau_inner = c.tau_inner + *sigma * stack[k].thickness;
    }
    auto h = dose_coefficient(energy, particle, geometry);
    if (!h) return std::move(h.error());
    c.coefficient = *h;
    return c;
}

// Work shared by the values of one scan: the stack with the scanned layer's current thickness
// (the GP build-up reads the layers), how many values went beyond the GP tables, and the stop
// token, polled every kPointsPerPoll channel evaluations.
struct ScanState {
    std::vector<Layer> stack;
    std::size_t scanned = 0;
    std::size_t beyond = 0;
    std::size_t since_poll = 0;
    const StopToken& stop;
};
constexpr std::size_t kPointsPerPoll = 4096;

// The distance and optical thickness of one channel through the stack with the scanned layer
// `t` thick: the sums of point_kernel_flux, continued from the inner layers' partial sums, in the
// same order.
struct PathSums {
    double distance, tau;
};
PathSums path_sums(const Channel& c, const std::vector<Layer>& stack, std::size_t scanned, double inner_distance,
                   double t) {
    double distance = inner_distance + t;
    double tau = c.tau_inner + c.sigma[scanned] * t;
    for (std::size_t k = scanned + 1; k < stack.size(); ++k) {
        distance = distance + stack[k].thickness;
        tau = tau + c.sigma[k] * stack[k].thickness;
    }
    return {distance, tau};
}

// Every model but ans643: B from the optical thickness alone.
double plain_flux(const Channel& c, const ScanState& state, double inner_distance, double t,
                  const BuildupModel& model) {
    const auto [distance, tau] = path_sums(c, state.stack, state.scanned, inner_distance, t);
    return point_kernel_value(std::exp(-tau), distance, evaluate_buildup(model, tau));
}

// The flux of one channel with the scanned layer `t` thick, its build-up factor as stack_buildup
// gives it for that stack (point_kernel_flux's, bit for bit); `beyond` set when the GP path is
// deeper than the tables.
Result<double> channel_flux(const Channel& c, ScanState& state, double inner_distance, double t,
                            const BuildupModel& model, bool& beyond) {
    if (model.kind != BuildupModel::Kind::Ans643) return plain_flux(c, state, inner_distance, t, model);
    const auto [distance, tau] = path_sums(c, state.stack, state.scanned, inner_distance, t);
    const double transmission = std::exp(-tau);
    state.stack[state.scanned].thickness = t;
    auto b = stack_buildup(model, state.stack, c.energy_ev, tau);
    if (!b) return std::move(b.error());
    beyond = beyond || b->beyond_tables;
    if (transmission == 0.0 && !std::isfinite(b->factor)) return 0.0;
    return point_kernel_value(transmission, distance, b->factor);
}

// Whether to stop, asked of the token once every kPointsPerPoll units of work.
inline bool stop_now(ScanState& state, std::size_t work) {
    state.since_poll += work;
    if (state.since_poll < kPointsPerPoll) [[likely]]
        return false;
    state.since_poll = 0;
    return state.stop.stop_requested();
}

Result<DoseCurve> scan_stack(const std::vector<Layer>& stack, std::size_t scanned, const Source& source,
                             std::string_view geometry, const BuildupModel& model, std::span<const double> added,
                             const StopToken& stop) {
    DoseCurve curve;
    if (added.empty()) return curve;

    std::vector<Channel> channels;
    if (source.energy.is_mono()) {
        auto c = make_channel(stack, scanned, source.energy.mono(), 1.0, source.particle, geometry, model);
        if (!c) return std::move(c.error());
        channels.push_back(std::move(*c));
    } else {
        // The weights as spectrum_dose normalises them.
        const Spectrum& spectrum = source.energy.spectrum();
        auto weights = spectrum_weights(spectrum);
        if (!weights) return std::move(weights.error());
        for (const auto& [energy, weight] : spectrum) {
            if (stop.stop_requested()) return CalcError::interrupted();
            auto c =
                make_channel(stack, scanned, energy, weights->normalised(weight), source.particle, geometry, model);
            if (!c) return std::move(c.error());
            channels.push_back(std::move(*c));
        }
    }
    double inner_distance = 0.0;
    for (std::size_t k = 0; k < scanned; ++k) inner_distance = inner_distance + stack[k].thickness;

    ScanState state{model.kind == BuildupModel::Kind::Ans643 ? stack : std::vector<Layer>{}, scanned, 0, 0, stop};
    if (state.stack.empty()) {
        // Only the thicknesses are read: a stack of voids with the same thicknesses.
        state.stack.resize(stack.size());
        for (std::size_t k = 0; k < stack.size(); ++k) state.stack[k].thickness = stack[k].thickness;
    }
    curve.flux.resize(added.size());
    curve.dose.resize(added.size());
    const bool mono = source.energy.is_mono();
    if (model.kind != BuildupModel::Kind::Ans643 && mono) {
        // The common curve, without the GP bookkeeping.
        const Channel& c = channels.front();
        for (std::size_t first = 0; first < added.size(); first += kPointsPerPoll) {
            if (first > 0 && stop.stop_requested()) return CalcError::interrupted();
            const std::size_t end = std::min(added.size(), first + kPointsPerPoll);
            for (std::size_t i = first; i < end; ++i) {
                const double flux = plain_flux(c, state, inner_distance, added[i], model);
                curve.flux[i] = flux;
                curve.dose[i] = (c.coefficient * flux) * PSV_TO_SV;
            }
        }
        return curve;
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (stop_now(state, channels.size())) return CalcError::interrupted();
        bool beyond = false;
        if (mono) {
            const Channel& c = channels.front();
            auto flux = channel_flux(c, state, inner_distance, added[i], model, beyond);
            if (!flux) return std::move(flux.error());
            curve.flux[i] = *flux;
            curve.dose[i] = (c.coefficient * *flux) * PSV_TO_SV;
            state.beyond += beyond ? 1 : 0;
            continue;
        }
        double flux_sum = 0.0, dose_sum = 0.0;
        for (const Channel& c : channels) {
            auto flux = channel_flux(c, state, inner_distance, added[i], model, beyond);
            if (!flux) return std::move(flux.error());
            dose_sum += c.weight * ((c.coefficient * *flux) * PSV_TO_SV);
            flux_sum += c.weight * *flux;
        }
        curve.flux[i] = flux_sum;
        curve.dose[i] = dose_sum;
        state.beyond += beyond ? 1 : 0;
    }
    curve.points_beyond_buildup_range = state.beyond;
    return curve;
}

}  // namespace

double shield_outer_radius(const std::vector<Layer>& layers) {
    double distance = 0.0;
    for (const Layer& layer : layers) distance = distance + layer.thickness;
    return distance;
}

Result<DoseCurve> scan_dose(const std::vector<Layer>& layers, const Source& source, std::string_view geometry,
                            const BuildupModel& model, ScanVariable vary, std::size_t layer,
                            std::span<const double> values, const StopToken& stop) {
    switch (vary) {
        case ScanVariable::Thickness: {
            if (layer >= layers.size()) return CalcError::internal("scanned layer out of range");
            for (const double t : values) {
                if (auto ok = validate_thickness(t); !ok) return std::move(ok.error());
            }
            return scan_stack(layers, layer, source, geometry, model, values, stop);
        }
        case ScanVariable::Distance: {
            const double radius = shield_outer_radius(layers);
            std::vector<double> gaps(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                gaps[i] = values[i] - radius;
                if (auto ok = validate_thickness(gaps[i]); !ok) return std::move(ok.error());
            }
            std::vector<Layer> stack = layers;
            stack.push_back(Layer{std::nullopt, 1.0});
            return scan_stack(stack, layers.size(), source, geometry, model, gaps, stop);
        }
        case ScanVariable::Energy: {
            DoseCurve curve;
            curve.flux.reserve(values.size());
            curve.dose.reserve(values.size());
            std::size_t since_poll = 0;
            for (const double energy : values) {
                if (++since_poll == kPointsPerPoll / 8) {
                    since_poll = 0;
                    if (stop.stop_requested()) return CalcError::interrupted();
                }
                auto r = point_kernel_dose(layers, EnergySpec{energy}, source.particle, geometry, model);
                if (!r) return std::move(r.error());
                curve.flux.push_back(r->flux);
                curve.dose.push_back(*r->dose);
                curve.points_beyond_buildup_range += r->paths_beyond_buildup_range;
            }
            return curve;
        }
    }
    return CalcError::internal("unknown scan variable");
}

}  // namespace corvane
