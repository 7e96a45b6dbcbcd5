// Names of the tallied quantities by which build-up results, fits and build-up lookups are keyed:
// "flux-{particle}" and "dose-{geometry}-{part}", the part a particle name, "coupled-photon" (the
// capture and inelastic photons of a neutron source) or "total" (neutron + coupled photon).
#pragma once

#include <string>
#include <string_view>

#include "data.hpp"

namespace corvane {

inline constexpr std::string_view COUPLED_PHOTON_PART = "coupled-photon";
inline constexpr std::string_view TOTAL_PART = "total";
inline constexpr std::string_view DOSE_KEY_PREFIX = "dose-";

inline std::string flux_key(Particle particle) { return std::string("flux-") + particle_name(particle); }

inline std::string dose_key(std::string_view geometry, std::string_view part) {
    std::string key(DOSE_KEY_PREFIX);
    key.append(geometry).append("-").append(part);
    return key;
}

inline std::string dose_key(std::string_view geometry, Particle particle) {
    return dose_key(geometry, particle_name(particle));
}

// True when `key` ends in "-{part}".
inline bool has_part(std::string_view key, std::string_view part) {
    return key.size() > part.size() && key.substr(key.size() - part.size()) == part &&
           key[key.size() - part.size() - 1] == '-';
}

// True when `key` is "dose-{geometry}-{part}" (the geometry may be empty); `geometry` is then set.
inline bool split_dose_key(std::string_view key, std::string_view part, std::string_view& geometry) {
    if (key.size() < DOSE_KEY_PREFIX.size() + part.size() + 1) return false;
    if (key.substr(0, DOSE_KEY_PREFIX.size()) != DOSE_KEY_PREFIX || !has_part(key, part)) return false;
    geometry = key.substr(DOSE_KEY_PREFIX.size(), key.size() - DOSE_KEY_PREFIX.size() - part.size() - 1);
    return true;
}

}  // namespace corvane
