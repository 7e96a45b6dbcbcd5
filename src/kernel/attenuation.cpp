// Macroscopic cross sections of the layers and narrow-beam transmission through the stack.
#include "kernel/attenuation.hpp"

#include <algorithm>
#include <cmath>

#include "data/nuclide_data.hpp"
#include "kernel/kernel_formulas.hpp"
#include "support/interpolation.hpp"

namespace corvane {

namespace {

Result<double> compute_material_cross_section(const Material& material, double energy_ev, Particle particle) {
    // Nuclides of one element sit next to each other in the byte-sorted list and share the
    // element's photon cross section, so it is interpolated once per element.
    const CrossSectionView* previous_photon = nullptr;
    double previous_sigma = 0.0;
    return sum_over_nuclides(material, [&](const EngineNuclide& n) -> Result<double> {
        std::optional<double> v;
        if (particle == Particle::Neutron) {
            if (n.neutron != nullptr) v = interpolate(n.neutron->energy, n.neutron->values, energy_ev);
            if (v) return *v;
            return neutron_cross_section(n.name, energy_ev);  // the keyed lookup reports its own error
        }
        if (n.photon != nullptr && n.photon == previous_photon) return previous_sigma;
        if (n.photon != nullptr) v = interpolate(n.photon->energy, n.photon->values, energy_ev);
        Result<double> sigma = v ? Result<double>(*v) : photon_cross_section(element_of_nuclide(n.name), energy_ev);
        if (!sigma) return sigma;
        previous_photon = n.photon;
        previous_sigma = *sigma;
        return sigma;
    });
}

}  // namespace

Result<double> material_cross_section(const Material& material, double energy_ev, Particle particle) {
    if (auto sigma = material.remembered_cross_section(particle, energy_ev)) return *sigma;
    auto sigma = compute_material_cross_section(material, energy_ev, particle);
    if (sigma) material.remember_cross_section(particle, energy_ev, *sigma);
    return sigma;
}

Result<double> macroscopic_cross_section(const Layer& layer, double energy_ev, Particle particle) {
    if (!layer.material) return 0.0;
    return material_cross_section(*layer.material, energy_ev, particle);
}

Result<StackPath> stack_path(const std::vector<Layer>& layers, double energy_ev, Particle particle) {
    StackPath path;
    for (const Layer& layer : layers) {
        auto sigma = macroscopic_cross_section(layer, energy_ev, particle);
        if (!sigma) return std::move(sigma.error());
        path.distance = path.distance + layer.thickness;
        path.tau = path.tau + *sigma * layer.thickness;
    }
    return path;
}

namespace {

// Optical thickness of the whole stack, innermost layer first.
Result<double> optical_thickness(const std::vector<Layer>& layers, double energy_ev, Particle particle) {
    auto path = stack_path(layers, energy_ev, particle);
    if (!path) return std::move(path.error());
    return path->tau;
}

}  // namespace

Result<double> layer_stack_transmission(const std::vector<Layer>& layers, double energy_ev, Particle particle) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);
    auto tau = optical_thickness(layers, energy_ev, particle);
    if (!tau) return std::move(tau.error());
    return std::exp(-*tau);
}

Result<double> spectrum_transmission(const std::vector<Layer>& layers, const Spectrum& spectrum, Particle particle) {
    auto normalised = normalise_spectrum(spectrum);
    if (!normalised) return std::move(normalised.error());
    double sum = 0.0;
    for (const auto& [energy, weight] : *normalised) {
        if (energy <= 0.0) return CalcError::invalid_energy(energy);
        auto tau = optical_thickness(layers, energy, particle);
        if (!tau) return std::move(tau.error());
        sum += std::exp(-*tau) * weight;
    }
    return std::clamp(sum, 0.0, 1.0);  // the normalised weights may sum one rounding step above 1
}

Result<double> stack_transmission(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle) {
    return energy.is_mono() ? layer_stack_transmission(layers, energy.mono(), particle)
                            : spectrum_transmission(layers, energy.spectrum(), particle);
}

}  // namespace corvane
