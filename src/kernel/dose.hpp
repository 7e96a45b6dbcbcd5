// Point-kernel flux and dose of mono-energetic and spectral sources, and the dose geometry names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.hpp"
#include "data/dose_response.hpp"
#include "kernel/buildup.hpp"
#include "materials/layers.hpp"
#include "support/calc_error.hpp"

namespace corvane {

struct FluxResult {
    std::optional<double> dose;              // per source particle, in dose_unit
    DoseUnit dose_unit = DoseUnit::Sievert;  // Sv for the geometries and H*(10), Gy, R
    double flux = 0.0;
    double optical_thickness = 0.0;
    double transmission_fraction = 0.0;
    double buildup_factor = 0.0;
    double total_distance_cm = 0.0;
    double source_strength = 1.0;
    // Lines (one for a mono-energetic source) whose GP build-up path is deeper than the tables:
    // their factor stays at the tables' last depth (stack_buildup).
    std::size_t paths_beyond_buildup_range = 0;
};

Result<FluxResult> point_kernel_flux(const std::vector<Layer>& layers, double energy_ev, Particle particle,
                                     const BuildupModel& model);
// Spectra: flux, optical thickness, transmission and dose are weighted means over the lines; so
// is the build-up factor, except for the GP kinds, whose factor is the mean weighted by each
// line's uncollided dose (flux for spectrum_flux), so that the result's flux is its uncollided
// flux times its build-up factor.
Result<FluxResult> spectrum_flux(const std::vector<Layer>& layers, const Spectrum& spectrum, Particle particle,
                                 const BuildupModel& model);
// One source energy or a spectrum: the one of the two above that applies.
Result<FluxResult> stack_flux(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle,
                              const BuildupModel& model);
// Mono energies and spectra; the geometry goes to the coefficient lookup as given.
Result<FluxResult> point_kernel_dose(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle,
                                     std::string_view geometry, const BuildupModel& model);

// The six geometry names, in order, and the exact (case-sensitive) check the Python functions make.
inline constexpr const char* DOSE_GEOMETRIES[6] = {"AP", "PA", "RLAT", "LLAT", "ROT", "ISO"};
bool is_dose_geometry_name(std::string_view name);
// The names the calculation functions accept, exactly: the six geometries and the responses
// (DOSE_RESPONSES). Which particles a response serves is dose_coefficient's to say.
bool is_dose_name(std::string_view name);
// The check the calculation functions make of their geometry argument: a name is_dose_name
// accepts, else the message "invalid geometry {name}: must be one of [...]" (the six geometries).
Result<Ok, std::string> check_dose_name(std::string_view name);

}  // namespace corvane
