// Names of the tallied quantities by which build-up results, fits and build-up lookups are keyed:
// "flux-{particle}" and "dose-{geometry}-{part}", the part a particle name, "coupled-photon" (the
// capture and inelastic photons of a neutron source) or "total" (neutron + coupled photon).
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "data/data.hpp"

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

// The "total" dose of a neutron source from its neutron and coupled-photon parts: the Monte Carlo
// values add, their standard deviations add in quadrature (independent tallies); with the neutron
// point-kernel value pk as the reference of both, B(total) = total / pk and B(photon) = photon / pk.
struct DoseTotal {
    double mc = 0.0;
    double std_dev = 0.0;
    std::optional<double> buildup;         // B(total), when pk > 0
    std::optional<double> photon_buildup;  // B(coupled photon), when pk > 0
};

inline DoseTotal synthesize_dose_total(double mc_neutron, double sd_neutron, double mc_photon, double sd_photon,
                                       std::optional<double> pk_neutron) {
    DoseTotal out;
    out.mc = mc_neutron + mc_photon;
    out.std_dev = std::sqrt(sd_neutron * sd_neutron + sd_photon * sd_photon);
    if (pk_neutron && *pk_neutron > 0.0) {
        out.buildup = out.mc / *pk_neutron;
        out.photon_buildup = mc_photon / *pk_neutron;
    }
    return out;
}

}  // namespace corvane
