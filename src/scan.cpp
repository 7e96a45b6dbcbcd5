// Dose curves over one layer's thickness, the detector distance or the source energy.
#include "scan.hpp"

#include <cmath>
#include <utility>

#include "attenuation.hpp"
#include "dose.hpp"
#include "kernel_formulas.hpp"

namespace corvane {

namespace {

// One source energy of a thickness or distance scan: what point_kernel_flux and the dose
// coefficient give for the stack, less the thicknesses.
struct Channel {
    double weight = 1.0;        // normalised spectrum weight (1 for a mono-energetic source)
    std::vector<double> sigma;  // 1/cm per layer of the scanned stack (0 for a void)
    double tau_inner = 0.0;     // optical thickness of the layers inside the scanned one
    double coefficient = 0.0;   // pSv cm^2
};

// The cross sections and coefficient of one energy, with point_kernel_dose's errors in its order:
// the energy, the layers innermost first, then the coefficient.
Result<Channel> make_channel(const std::vector<Layer>& stack, std::size_t scanned, double energy, double weight,
                             Particle particle, std::string_view geometry) {
    if (energy <= 0.0) return CalcError::invalid_energy(energy);
    Channel c;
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

// The flux of one channel through the stack with the scanned layer `t` thick: the sums of
// point_kernel_flux, continued from the inner layers' partial sums, in the same order.
double channel_flux(const Channel& c, const std::vector<Layer>& stack, std::size_t scanned, double inner_distance,
                    double t, const BuildupModel& model) {
    double distance = inner_distance + t;
    double tau = c.tau_inner + c.sigma[scanned] * t;
    for (std::size_t k = scanned + 1; k < stack.size(); ++k) {
        distance = distance + stack[k].thickness;
        tau = tau + c.sigma[k] * stack[k].thickness;
    }
    return point_kernel_value(std::exp(-tau), distance, evaluate_buildup(model, tau));
}

Result<DoseCurve> scan_stack(const std::vector<Layer>& stack, std::size_t scanned, const Source& source,
                             std::string_view geometry, const BuildupModel& model, std::span<const double> added) {
    DoseCurve curve;
    if (added.empty()) return curve;

    std::vector<Channel> channels;
    if (source.energy.is_mono()) {
        auto c = make_channel(stack, scanned, source.energy.mono(), 1.0, source.particle, geometry);
        if (!c) return std::move(c.error());
        channels.push_back(std::move(*c));
    } else {
        // The weights as spectrum_dose divides them: by the sum, computed from -0.0 like there.
        const Spectrum& spectrum = source.energy.spectrum();
        double sum = -0.0;
        for (const auto& [energy, weight] : spectrum) sum += weight;
        if (spectrum.empty() || sum <= 0.0) return CalcError::invalid_energy(0.0);
        for (const auto& [energy, weight] : spectrum) {
            auto c = make_channel(stack, scanned, energy, weight / sum, source.particle, geometry);
            if (!c) return std::move(c.error());
            channels.push_back(std::move(*c));
        }
    }
    double inner_distance = 0.0;
    for (std::size_t k = 0; k < scanned; ++k) inner_distance = inner_distance + stack[k].thickness;

    curve.flux.resize(added.size());
    curve.dose.resize(added.size());
    const bool mono = source.energy.is_mono();
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (mono) {
            const Channel& c = channels.front();
            const double flux = channel_flux(c, stack, scanned, inner_distance, added[i], model);
            curve.flux[i] = flux;
            curve.dose[i] = (c.coefficient * flux) * PSV_TO_SV;
            continue;
        }
        double flux_sum = 0.0, dose_sum = 0.0;
        for (const Channel& c : channels) {
            const double flux = channel_flux(c, stack, scanned, inner_distance, added[i], model);
            dose_sum += c.weight * ((c.coefficient * flux) * PSV_TO_SV);
            flux_sum += c.weight * flux;
        }
        curve.flux[i] = flux_sum;
        curve.dose[i] = dose_sum;
    }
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
                            std::span<const double> values) {
    switch (vary) {
        case ScanVariable::Thickness: {
            if (layer >= layers.size()) return CalcError::internal("scanned layer out of range");
            for (const double t : values) {
                if (auto ok = validate_thickness(t); !ok) return std::move(ok.error());
            }
            return scan_stack(layers, layer, source, geometry, model, values);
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
            return scan_stack(stack, layers.size(), source, geometry, model, gaps);
        }
        case ScanVariable::Energy: {
            DoseCurve curve;
            curve.flux.reserve(values.size());
            curve.dose.reserve(values.size());
            for (const double energy : values) {
                auto r = point_kernel_dose(layers, EnergySpec{energy}, source.particle, geometry, model);
                if (!r) return std::move(r.error());
                curve.flux.push_back(r->flux);
                curve.dose.push_back(*r->dose);
            }
            return curve;
        }
    }
    return CalcError::internal("unknown scan variable");
}

}  // namespace corvane
