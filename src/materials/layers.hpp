// Layers, energies and sources, and the checks shared by every calculation: thickness and spectrum weights.
#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "data/data.hpp"
#include "materials/composition.hpp"
#include "support/calc_error.hpp"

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
// How a spectrum's weights are normalised: weight / sum, the sum added in order from -0.0. When
// that sum overflows (weights near the largest double) every weight is first scaled by 2^-64,
// exactly, so huge weights normalise like any others; otherwise the scale is 1 and the quotient
// is weight / sum itself.
struct SpectrumWeights {
    double scale = 1.0;
    double sum = 1.0;  // of the scaled weights
    double normalised(double weight) const noexcept { return (weight * scale) / sum; }
};
// An empty spectrum or a sum <= 0 is InvalidEnergy(0); then a weight that is negative or not
// finite, the first in list order, is InvalidSpectrumWeight (a negative weight would give a
// negative dose).
Result<SpectrumWeights> spectrum_weights(const Spectrum& spectrum);
// (energy, normalised weight) in the same order, with the errors of spectrum_weights.
Result<Spectrum> normalise_spectrum(const Spectrum& spectrum);

}  // namespace corvane
