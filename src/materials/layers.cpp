// Layer and source checks shared by every calculation: thickness and spectrum weights.
#include "materials/layers.hpp"

#include <cmath>
#include <utility>

namespace corvane {

Status validate_thickness(double thickness) {
    // Written as "not > 0" so that a NaN thickness is refused like a non-positive one.
    if (!(thickness > 0.0)) return CalcError::invalid_thickness(thickness);
    return Ok{};
}

Result<SpectrumWeights> spectrum_weights(const Spectrum& spectrum) {
    if (spectrum.empty()) return CalcError::invalid_energy(0.0);
    double sum = -0.0;
    for (const auto& [energy, weight] : spectrum) sum += weight;
    if (sum <= 0.0) return CalcError::invalid_energy(0.0);
    for (const auto& [energy, weight] : spectrum) {
        if (!(weight >= 0.0 && std::isfinite(weight))) return CalcError::invalid_spectrum_weight(weight, energy);
    }
    SpectrumWeights out;
    out.sum = sum;
    if (!std::isfinite(sum)) {
        // Finite weights whose sum overflows: 2^-64 keeps every weight exact and the sum finite
        // for any list shorter than 2^60 entries.
        out.scale = 0x1p-64;
        out.sum = -0.0;
        for (const auto& [energy, weight] : spectrum) out.sum += weight * out.scale;
    }
    return out;
}

Result<Spectrum> normalise_spectrum(const Spectrum& spectrum) {
    auto weights = spectrum_weights(spectrum);
    if (!weights) return std::move(weights.error());
    Spectrum normalised;
    normalised.reserve(spectrum.size());
    for (const auto& [energy, weight] : spectrum) normalised.emplace_back(energy, weights->normalised(weight));
    return normalised;
}

}  // namespace corvane
