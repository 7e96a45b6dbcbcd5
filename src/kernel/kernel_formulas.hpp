// Constants and the small inline formulas every part of the engine shares: nuclide cross sections
// per gram and atom densities, the macroscopic sum over a material's nuclides, the point kernel.
#pragma once

#include <vector>

#include "data/nuclide_data.hpp"
#include "materials/composition.hpp"
#include "support/calc_error.hpp"

namespace corvane {

inline constexpr double BARN_CM2 = 1e-24;
inline constexpr double AVOGADRO = 6.02214076e23;
inline constexpr double FOUR_PI = 12.566370614359172;
inline constexpr double PSV_TO_SV = 1e-12;
inline constexpr double PI = 3.141592653589793;

// One nuclide's term of Sigma / density, cm2/g: sigma (b) x BARN_CM2 x w x AVOGADRO / A.
inline double nuclide_mass_cross_section(double sigma_barn, const EngineNuclide& n) noexcept {
    return sigma_barn * BARN_CM2 * n.mass_fraction * AVOGADRO / n.mass;
}

// A material's macroscopic cross section, 1/cm: its density times the sum over its nuclides of
// their mass cross sections, `sigma_of(nuclide)` (a Result<double>, barns) giving each one's
// microscopic cross section. Errors: the material's own, the first of sigma_of, an unknown mass.
template <class SigmaOf>
Result<double> sum_over_nuclides(const Material& material, SigmaOf&& sigma_of) {
    const std::vector<EngineNuclide>* nuclides = material.engine_nuclides();
    if (nuclides == nullptr) return material.resolved().error();
    double sum = 0.0;
    for (const EngineNuclide& n : *nuclides) {
        Result<double> sigma = sigma_of(n);
        if (!sigma) return sigma;
        if (!n.mass_known) return nuclide_mass(n.name).error();
        sum += nuclide_mass_cross_section(*sigma, n);
    }
    return material.density() * sum;
}

// Point-kernel flux per source particle, 1/cm2, at `distance` cm behind a transmission e^-tau
// with build-up factor B: e^-tau / (4 pi R^2) x B, in this order of rounding.
inline double point_kernel_value(double transmission, double distance, double buildup) noexcept {
    return (transmission * (1.0 / ((FOUR_PI * distance) * distance))) * buildup;
}

// Atoms per barn-cm of one nuclide in a material of `density` g/cm3: density x w x AVOGADRO / A x BARN_CM2.
inline double nuclide_atoms_per_barn_cm(double density, const EngineNuclide& n) noexcept {
    return density * n.mass_fraction * AVOGADRO / n.mass * BARN_CM2;
}

}  // namespace corvane
