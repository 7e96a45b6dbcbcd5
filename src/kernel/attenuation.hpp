// Macroscopic cross sections of the layers and narrow-beam transmission through the stack.
#pragma once

#include <vector>

#include "data/data.hpp"
#include "materials/composition.hpp"
#include "materials/layers.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// Sigma of a material at one energy, 1/cm: density x sum over the nuclides, in fraction order, of
// sigma x BARN_CM2 x w x AVOGADRO / A. Photons use the cross section of the nuclide's element.
// Reads the material's resolved nuclides (no name lookups); the value and the first error are
// those of the keyed lookups (cross section before mass, nuclides in order).
Result<double> material_cross_section(const Material& material, double energy_ev, Particle particle);
Result<double> macroscopic_cross_section(const Layer& layer, double energy_ev, Particle particle);  // 1/cm
// The straight path out through the stack: the thickness and Sigma x t summed innermost first;
// the first failing layer's error.
struct StackPath {
    double distance = 0.0;  // cm
    double tau = 0.0;       // optical thickness
};
Result<StackPath> stack_path(const std::vector<Layer>& layers, double energy_ev, Particle particle);
Result<double> layer_stack_transmission(const std::vector<Layer>& layers, double energy_ev, Particle particle);
Result<double> spectrum_transmission(const std::vector<Layer>& layers, const Spectrum& spectrum, Particle particle);
// One source energy or a spectrum: the one of the two above that applies.
Result<double> stack_transmission(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle);

}  // namespace corvane
