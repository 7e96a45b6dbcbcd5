// Materials and reference computations shared by the engine, secondary-gamma, composition and
// planning tests.
#pragma once

#include <string>

#include "data/data.hpp"
#include "data/nuclide_data.hpp"
#include "engine.hpp"
#include "materials/composition.hpp"

namespace corvane::fixtures {

// 4 pi written out as the shell volume of the secondary-gamma algorithm uses it.
inline constexpr double kFourPi = 4.0 * 3.141592653589793;

// The display text of a failed result, or "(no error)", so a mismatch shows both sides.
template <class T>
std::string error_text(const Result<T>& r) {
    return r.ok() ? "(no error)" : r.error().text();
}

// Ordinary concrete, NIST (ICRU) composition by mass; 2.3 g/cm^3.
inline const Composition& ordinary_concrete_composition() {
    static const Composition composition = {{"H", 0.010000},  {"C", 0.001000},  {"O", 0.529107},  {"Na", 0.016000},
                                            {"Mg", 0.002000}, {"Al", 0.033872}, {"Si", 0.337021}, {"K", 0.013000},
                                            {"Ca", 0.044000}, {"Fe", 0.014000}};
    return composition;
}

inline Material ordinary_concrete() { return Material(ordinary_concrete_composition(), "mass", 2.3); }

// Stainless steel 304 by mass: Fe 0.695, Cr 0.19, Ni 0.095, Mn 0.02; 8.0 g/cm^3.
inline Material stainless_steel_304() {
    return Material(Composition{{"Fe", 0.695}, {"Cr", 0.19}, {"Ni", 0.095}, {"Mn", 0.02}}, "mass", 8.0);
}

// Sigma of a material the long way: the keyed lookups over freshly recomputed fractions, in the
// order the calculation walks them (cross section before mass).
inline Result<double> reference_cross_section(const Material& m, double energy, Particle particle) {
    auto fractions = nuclide_mass_fractions(m.composition(), m.fraction());
    if (!fractions) return fractions.error();
    double sum = 0.0;
    for (const auto& [name, w] : *fractions) {
        auto sigma = particle == Particle::Neutron ? neutron_cross_section(name, energy)
                                                   : photon_cross_section(element_of_nuclide(name), energy);
        if (!sigma) return sigma.error();
        auto mass = nuclide_mass(name);
        if (!mass) return mass.error();
        sum += *sigma * BARN_CM2 * w * AVOGADRO / *mass;
    }
    return m.density() * sum;
}

}  // namespace corvane::fixtures
