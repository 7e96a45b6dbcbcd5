// The uncollided importance estimate of weight-window planning: the stack cut at a radius and the
// engine's flux or dose through it, for one radius (importance_at) or many (ImportanceEstimate).
#include "planning/uncollided_importance.hpp"

#include <cmath>
#include <utility>

#include "kernel/attenuation.hpp"
#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "neutron/secondary_gamma.hpp"

namespace corvane {

namespace {

constexpr double BOUNDARY_SNAP_CM = 1e-12;  // a radius this close to a boundary ends the cut there

// The importance with the geometric spreading removed: value x 4 pi r^2.
double remove_spreading(double value, double r) { return value * 4.0 * PI * r * r; }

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
    double weight = 1.0;                        // normalised spectrum weight (unused for a mono source)
    std::optional<CalcError> energy_error;      // energy <= 0, reported before any layer
    std::vector<double> sigma;                  // 1/cm per layer, valid below first_failure
    std::size_t first_failure = 0;              // first layer whose cross section fails (or layer count)
    std::optional<CalcError> layer_error;       // its error
    std::vector<double> tau_prefix;             // optical thickness of the first k whole layers
    std::optional<Result<double>> coefficient;  // dose coefficient, for the dose quantity
};

}  // namespace

struct ImportanceEstimate::Impl {
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;

    // Flux and dose.
    std::optional<CalcError> spectrum_error;  // normalisation failure, before anything else
    std::vector<EnergyChannel> channels;
    std::vector<double> distance_prefix;  // total thickness of the first k layers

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

ImportanceEstimate::ImportanceEstimate(const std::vector<Layer>& layers, const Source& source, const Quantity& quantity)
    : impl_(std::make_unique<Impl>(layers, source, quantity)) {}
ImportanceEstimate::~ImportanceEstimate() = default;
ImportanceEstimate::ImportanceEstimate(ImportanceEstimate&&) noexcept = default;
ImportanceEstimate& ImportanceEstimate::operator=(ImportanceEstimate&&) noexcept = default;

Result<double> ImportanceEstimate::at(double r) const { return impl_->at(r); }

}  // namespace corvane
