// Layer and source checks shared by every calculation: thickness and spectrum weights.
#include "layers.hpp"

#include <utility>

namespace corvane {

Status validate_thickness(double thickness) {
    // Written as "not > 0" so that a NaN thickness is refused like a non-positive one.
    if (!(thickness > 0.0)) return CalcError::invalid_thickness(thickness);
    return Ok{};
}

Result<double> spectrum_weight_sum(const Spectrum& spectrum) {
    if (spectrum.empty()) return CalcError::invalid_energy(0.0);
    double sum = -0.0;
    for (const auto& [energy, weight] : spectrum) sum += weight;
    if (sum <= 0.0) return CalcError::invalid_energy(0.0);
    return sum;
}

Result<Spectrum> normalise_spectrum(const Spectrum& spectrum) {
    auto weight_sum = spectrum_weight_sum(spectrum);
    if (!weight_sum) return std::move(weight_sum.error());
    const double sum = *weight_sum;
    Spectrum normalised;
    normalised.reserve(spectrum.size());
    for (const auto& [energy, weight] : spectrum) normalised.emplace_back(energy, weight / sum);
    return normalised;
}

}  // namespace corvane
