// The two particles and the keyed row of values on an energy grid that every compiled-in table
// shares: the cross-section and dose tables (data.hpp) and the responses (dose_response.hpp).
#pragma once

#include <span>
#include <string_view>

namespace corvane {

enum class Particle { Neutron, Photon };

inline const char* particle_name(Particle p) { return p == Particle::Neutron ? "neutron" : "photon"; }

// A keyed table row: key, energy grid (eV, non-decreasing) and values on that grid.
struct CrossSectionView {
    std::string_view key;
    std::span<const double> energy;
    std::span<const double> values;
};

}  // namespace corvane
