// Layers, energies and sources, and the checks shared by every calculation: thickness and spectrum weights.
#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "calc_error.hpp"
#include "composition.hpp"
#include "data.hpp"

namespace corvane {

struct Layer {
    std::optional<Material> material;  // absent: void
    double thickness = 0.0;            // cm
};

using Spectrum = std::vector<std::pair<double, double>>;  // (energy eV, weight), as given
struct EnergySpec {
    std::variant<double, Spectrum> value;  // Mono energy or Spectrum
    bool is_mono() const { return value.index() == 0; }
    double mono() const { return std::get<0>(value); }
    const Spectrum& spectrum() const { return std::get<1>(value); }
};

struct Source {
    EnergySpec energy;
    Particle particle = Particle::Neutron;
};

Status validate_thickness(double thickness);  // InvalidThickness unless > 0 (NaN included)
// The sum of the weights, added in order from -0.0; an empty spectrum or a sum <= 0 is
// InvalidEnergy(0). Dividing each weight by it gives the normalised weights without a new list.
Result<double> spectrum_weight_sum(const Spectrum& spectrum);
// (energy, weight / sum) in the same order; an empty spectrum or a weight sum <= 0 is InvalidEnergy(0).
Result<Spectrum> normalise_spectrum(const Spectrum& spectrum);

}  // namespace corvane
