// The generated bound-hydrogen table: the thermal constants of the scattering laws of hydrogen
// bound in water and in polyethylene (data/build_capture_photons.py), and the choice of a law.
#include "neutron/removal_diffusion.hpp"

namespace corvane {

namespace {
#include "generated/bound_hydrogen.inc"
}  // namespace

std::span<const BoundHydrogenLaw> bound_hydrogen_laws() { return kBoundHydrogenLaws; }

const BoundHydrogenLaw* bound_hydrogen_law(HydrogenBinding binding, double carbon_atoms, double oxygen_atoms) {
    if (binding == HydrogenBinding::Free) return nullptr;
    const std::string_view name = carbon_atoms >= oxygen_atoms ? "H in CH2" : "H in H2O";
    for (const BoundHydrogenLaw& law : kBoundHydrogenLaws)
        if (law.name == name) return &law;
    return nullptr;
}

}  // namespace corvane
