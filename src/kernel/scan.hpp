// Dose curves: flux and dose of one shield at many values of one variable (a layer's thickness,
// the distance to the detector, or the source energy) in one call.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/buildup.hpp"
#include "materials/layers.hpp"
#include "support/calc_error.hpp"
#include "support/cancel.hpp"

namespace corvane {

enum class ScanVariable {
    Thickness,  // the thickness (cm) of one layer, its material kept
    Distance,   // the distance (cm) from the source to the detector: a void layer outside the shield
    Energy,     // the energy (eV) of a mono-energetic source of the source's particle
};

// The names of the scan variables, in the order of ScanVariable, as the Python scan takes them.
inline constexpr const char* SCAN_VARIABLE_NAMES[] = {"thickness", "distance", "energy"};
// The variable of a name, exactly; else the message "invalid vary {name}: must be one of [...]".
Result<ScanVariable, std::string> scan_variable_named(std::string_view name);

struct DoseCurve {
    std::vector<double> flux;  // particles/cm^2 per source particle, one per value
    std::vector<double> dose;  // Sv per source particle
    // Values at which at least one source energy's GP build-up path is deeper than the tables
    // (its factor stays at the tables' last depth, stack_buildup).
    std::size_t points_beyond_buildup_range = 0;
};

// The flux and dose that point_kernel_dose(stack_k, energy_k, particle, geometry, model) gives
// for every value k, bit for bit, where stack_k and energy_k are:
// - Thickness: the layers with layers[layer].thickness = values[k], the source's energy;
// - Distance: the layers plus a void layer of values[k] - R, R the sum of the thicknesses
//   (summed innermost first, as the engine does), the source's energy;
// - Energy: the layers and the mono energy values[k] (the source's own energy is not used).
// For the thickness and the distance the cross sections and dose coefficients are looked up once
// for all values, and each value costs the outer layers' sums, one exponential and the build-up
// per source energy. Errors: every value is checked first, in order (Thickness, Distance: the
// added thickness must be > 0, InvalidThickness); then those of point_kernel_dose, at the first
// value that fails. `layer` must index `layers` for Thickness and is ignored otherwise. `stop` is
// polled every few thousand (value, source energy) evaluations: Interrupted.
Result<DoseCurve> scan_dose(const std::vector<Layer>& layers, const Source& source, std::string_view geometry,
                            const BuildupModel& model, ScanVariable vary, std::size_t layer,
                            std::span<const double> values, const StopToken& stop = StopToken());

// The outer radius of the shield, summed as the engine sums it: the distance at which a
// Distance scan starts.
double shield_outer_radius(const std::vector<Layer>& layers);

}  // namespace corvane
