// The responses beside the ICRP 116 effective-dose geometries (ambient dose equivalent, air
// kerma, exposure), the unit each dose is in, and the dose-rate units people write.
#pragma once

#include <string>
#include <string_view>

#include "data/table_record.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// The unit of a dose per source particle: the response's coefficient (p-unit cm^2) times the
// flux (1/cm^2) times 1e-12.
enum class DoseUnit { Sievert, Gray, Roentgen };

inline const char* dose_unit_symbol(DoseUnit unit) {
    return unit == DoseUnit::Sievert ? "Sv" : unit == DoseUnit::Gray ? "Gy" : "R";
}

struct DoseResponse {
    const char* name;  // as the calculation functions accept it, exactly
    DoseUnit unit;
    bool photon_only;
};

// "H*(10)": ambient dose equivalent, ICRP 74, photons and neutrons (Sv); "air-kerma": photon
// collision air kerma E (mu_en/rho)_air (Gy); "exposure": air kerma / (W/e) (R).
inline constexpr DoseResponse DOSE_RESPONSES[3] = {
    {"H*(10)", DoseUnit::Sievert, false},
    {"air-kerma", DoseUnit::Gray, true},
    {"exposure", DoseUnit::Roentgen, true},
};

// The response of that exact name, else nullptr.
const DoseResponse* find_dose_response(std::string_view name);
// The response whose upper-cased name is `upper` ("AIR-KERMA" -> air-kerma), else nullptr: the
// case-insensitive lookup of dose_coefficient.
const DoseResponse* find_dose_response_upper(std::string_view upper);
// A response's table for the particle; nullptr for a photon-only response and neutrons.
const CrossSectionView* find_response_record(Particle particle, const DoseResponse& response);

// The unit a dose of that geometry or response is in (Sv for the geometries).
DoseUnit dose_unit_of(std::string_view name);

// The air kerma of one roentgen of exposure: W/e x 2.58e-4 C/kg (W/e = 33.97 J/C), Gy.
inline constexpr double GRAY_PER_ROENTGEN = 33.97 * 2.58e-4;

// The factor from a dose rate in `dose_unit` per second to `unit`: "[prefix]base/time" with base
// Sv, rem, Gy, rad or R, prefix p, n, u (or the micro sign, or Greek mu), m or none, time s or h.
// Sv and rem take a Sv dose only; Gy, rad and R take a Gy or R dose (1 R = GRAY_PER_ROENTGEN Gy).
// The error is the message for the caller.
Result<double, std::string> dose_rate_factor(DoseUnit dose_unit, std::string_view unit);

}  // namespace corvane
