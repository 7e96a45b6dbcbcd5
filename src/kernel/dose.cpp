// Uncollided point-kernel flux at the outer surface of the stack, the dose from it, and the dose
// geometry names.
#include "kernel/dose.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "kernel/attenuation.hpp"
#include "kernel/kernel_formulas.hpp"
#include "support/interpolation.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

// dose_coefficient, reading the record directly when the geometry is one of the stored names
// (upper-casing leaves those unchanged, so the record and the value are the keyed lookup's);
// every other spelling and every failure go through the keyed lookup itself.
Result<double> coefficient(double energy_ev, Particle particle, std::string_view geometry) {
    if (is_dose_name(geometry)) {
        if (const CrossSectionView* record = find_dose_record(particle, geometry)) {
            if (auto v = interpolate(record->energy, record->values, energy_ev)) return *v;
        }
    }
    return dose_coefficient(energy_ev, particle, geometry);
}

// Weighted means over a spectrum of the per-energy results; `with_dose` adds the dose.
Result<FluxResult> spectrum_result(const std::vector<Layer>& layers, const Spectrum& spectrum, Particle particle,
                                   const BuildupModel& model, const std::string_view* geometry) {
    auto weights = spectrum_weights(spectrum);
    if (!weights) return std::move(weights.error());
    FluxResult out;
    double dose = 0.0;
    // GP kinds: sums of w x B x (uncollided response) and of w x (uncollided response); every
    // line shares the distance, so the response is the transmission (times the coefficient).
    double weighted_buildup = 0.0, uncollided = 0.0;
    for (const auto& [energy, raw_weight] : spectrum) {
        const double weight = weights->normalised(raw_weight);
        auto one = point_kernel_flux(layers, energy, particle, model);
        if (!one) return std::move(one.error());
        double response = one->transmission_fraction;
        if (geometry != nullptr) {
            auto h = coefficient(energy, particle, *geometry);
            if (!h) return std::move(h.error());
            dose += weight * ((*h * one->flux) * PSV_TO_SV);
            response *= *h;
        }
        weighted_buildup += weight * one->buildup_factor * response;
        uncollided += weight * response;
        out.flux += weight * one->flux;
        out.optical_thickness += weight * one->optical_thickness;
        out.transmission_fraction += weight * one->transmission_fraction;
        out.buildup_factor += weight * one->buildup_factor;
        out.total_distance_cm = one->total_distance_cm;
        out.paths_beyond_buildup_range += one->paths_beyond_buildup_range;
    }
    if (geometry != nullptr) {
        out.dose = dose;
        out.dose_unit = dose_unit_of(*geometry);
    }
    // When nothing is transmitted the plain weighted mean stands.
    if (model.is_gp() && uncollided > 0.0 && std::isfinite(uncollided) && std::isfinite(weighted_buildup)) {
        out.buildup_factor = weighted_buildup / uncollided;
    }
    out.transmission_fraction = std::clamp(out.transmission_fraction, 0.0, 1.0);  // rounding of the weights
    out.source_strength = 1.0;
    return out;
}

}  // namespace

Result<FluxResult> point_kernel_flux(const std::vector<Layer>& layers, double energy_ev, Particle particle,
                                     const BuildupModel& model) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);
    if (auto applies = check_buildup_source(model, energy_ev, particle); !applies) return std::move(applies.error());
    auto path = stack_path(layers, energy_ev, particle);
    if (!path) return std::move(path.error());
    const auto [distance, tau] = *path;
    FluxResult out;
    out.transmission_fraction = std::exp(-tau);
    auto buildup = stack_buildup(model, layers, energy_ev, tau);
    if (!buildup) return std::move(buildup.error());
    out.buildup_factor = buildup->factor;
    out.paths_beyond_buildup_range = buildup->beyond_tables ? 1 : 0;
    // Nothing transmitted is no flux, whatever factor an infinite depth gives.
    out.flux = out.transmission_fraction == 0.0 && !std::isfinite(out.buildup_factor)
                   ? 0.0
                   : point_kernel_value(out.transmission_fraction, distance, out.buildup_factor);
    out.optical_thickness = tau;
    out.total_distance_cm = distance;
    out.source_strength = 1.0;
    return out;
}

Result<FluxResult> spectrum_flux(const std::vector<Layer>& layers, const Spectrum& spectrum, Particle particle,
                                 const BuildupModel& model) {
    return spectrum_result(layers, spectrum, particle, model, nullptr);
}

Result<FluxResult> stack_flux(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle,
                              const BuildupModel& model) {
    return energy.is_mono() ? point_kernel_flux(layers, energy.mono(), particle, model)
                            : spectrum_flux(layers, energy.spectrum(), particle, model);
}

Result<FluxResult> point_kernel_dose(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle,
                                     std::string_view geometry, const BuildupModel& model) {
    if (!energy.is_mono()) return spectrum_result(layers, energy.spectrum(), particle, model, &geometry);
    auto result = point_kernel_flux(layers, energy.mono(), particle, model);
    if (!result) return result;
    auto h = coefficient(energy.mono(), particle, geometry);
    if (!h) return std::move(h.error());
    result->dose = (*h * result->flux) * PSV_TO_SV;
    result->dose_unit = dose_unit_of(geometry);
    return result;
}

bool is_dose_geometry_name(std::string_view name) {
    for (const char* geometry : DOSE_GEOMETRIES) {
        if (name == geometry) return true;
    }
    return false;
}

bool is_dose_name(std::string_view name) { return is_dose_geometry_name(name) || find_dose_response(name) != nullptr; }

Result<Ok, std::string> check_dose_name(std::string_view name) {
    if (is_dose_name(name)) return Ok{};
    const std::vector<std::string> names(std::begin(DOSE_GEOMETRIES), std::end(DOSE_GEOMETRIES));
    return "invalid geometry " + std::string(name) + ": must be one of " + format_string_list(names);
}

}  // namespace corvane
