// How the removal-diffusion model's thermal group scatters neutrons on hydrogen.
#pragma once

namespace corvane {

// Bound: by the thermal scattering law S(alpha,beta) of hydrogen bound in a molecule or solid
// (H in CH2 where a material holds at least as many carbon atoms as oxygen atoms, H in H2O
// otherwise; removal_diffusion.hpp, bound_hydrogen_law). Free: as on a free gas of protons at
// 293.6 K, like a Monte Carlo run without thermal scattering data.
enum class HydrogenBinding { Bound, Free };

}  // namespace corvane
