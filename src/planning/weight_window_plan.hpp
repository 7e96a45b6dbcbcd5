// Weight-window planning for a spherical shield: the radial grid, the energy bounds, the
// lower-bound table and the plan, from the uncollided estimate (uncollided_importance.hpp) or from
// one of the importance models (importance_model.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "data/data.hpp"
#include "materials/layers.hpp"
#include "planning/importance_model.hpp"
#include "planning/uncollided_importance.hpp"
#include "support/calc_error.hpp"
#include "support/cancel.hpp"

namespace corvane {

// The most bins the subdivision may add to the layer boundaries. A grid that could exceed it only
// comes from a mistaken log_ratio_per_bin (one bin per 1e-5 of optical depth, with the merge off or
// narrower than the targets): it is refused with a SizeLimit error before any edge is computed.
inline constexpr double MAX_RADIAL_BINS = 100000;

// Radial bin edges (cm) from 0: every layer boundary, plus edges inside the layers wherever the
// effective optical depth has grown by one more log_ratio_per_bin, then bins narrower than
// min_bin_width_cm merged away. A non-positive or non-finite log_ratio_per_bin disables the
// subdivision; a non-positive or NaN min_bin_width_cm disables the merge. `stop` is polled between
// importance evaluations; when it asks to stop the result is the Interrupted error.
Result<std::vector<double>> build_radial_grid(const std::vector<Layer>& layers, const Source& source,
                                              const Quantity& quantity, double log_ratio_per_bin,
                                              double min_bin_width_cm, const StopToken& stop = StopToken());
// The same grid for any importance function of the radius (the one above uses ImportanceEstimate).
Result<std::vector<double>> build_radial_grid(const std::vector<Layer>& layers, const ImportanceFunction& importance,
                                              double log_ratio_per_bin, double min_bin_width_cm,
                                              const StopToken& stop = StopToken());

struct GridDiagnostics {
    std::size_t n_bins = 0;
    double min_bin_width_cm = 0.0;
    double max_bin_width_cm = 0.0;
    std::size_t bins_in_voids = 0;
    double total_thickness_cm = 0.0;
};
// Accepts edges in any order and of any sign; never fails.
GridDiagnostics grid_diagnostics(const std::vector<double>& r_grid, const std::vector<Layer>& layers);

// One energy bin: [1e-5 eV, max(1.1 E_max, 1e7 eV)] for neutrons; [1000 eV, 1.1 E_max] for photons
// from a photon source and [1000 eV, max(1.1 E_max, 1e7 eV)] for photons from a neutron source.
std::vector<double> auto_energy_bounds(const Source& source, Particle target_particle);

struct WeightWindowPlan {
    std::vector<double> r_grid;                     // cm, nr + 1 edges from 0
    std::vector<double> energy_bounds;              // eV, nE + 1 edges
    std::vector<std::vector<double>> lower_bounds;  // nE rows of nr values, largest exactly 1.0
    double tau_total = 0.0;
};

// Lower weight bounds, row g for energy bin g, entry k for radial bin k: the importance at the
// bin's mid-radius, for the source itself when one of its energies lies in the energy bin and for
// a mono-energetic source at the bin's geometric mean otherwise; failed evaluations count as
// 1e-300; normalised so that the largest is 1.0 and none is below 1e-6.
std::vector<std::vector<double>> lower_bound_table(const std::vector<Layer>& layers, const Source& source,
                                                   const Quantity& quantity, const std::vector<double>& r_grid,
                                                   const std::vector<double>& energy_bounds);

// A complete plan, or nullopt when the shield is too thin for weight windows to pay off
// (tau_total below 3 or fewer than three radial bins). The secondary photon dose is planned with
// the photons' own importance (importance_model.hpp), not with importance_at's forward estimate:
// the photons are born inside the shield, and their windows must fall toward the detector.
// `stop` is polled as in build_radial_grid and every few hundred bins of the lower-bound table.
Result<std::optional<WeightWindowPlan>> build_weight_windows_maybe(const std::vector<Layer>& layers,
                                                                   const Source& source, const Quantity& quantity,
                                                                   Particle target_particle, double log_ratio_per_bin,
                                                                   double min_bin_width_cm,
                                                                   const StopToken& stop = StopToken());

// A plan from any importance model. For the secondary photon dose the plan follows the photons'
// own importance with either model, so a thick shield gets photon windows; the skip-gate then reads
// the photons' optical depth across the shield. The uncollided model for flux and dose is exactly
// build_weight_windows_maybe above. The build-up model gives photon targets (photon sources
// and secondary photons) energy groups from 1 keV (bounds of each group the inverse of its own
// adjoint, the planned spectrum's bound 1 at the source, kept within [1e-6, 1e6]); every other
// plan has the energy bin of auto_energy_bounds with the planned spectrum's importance. The coupled
// model plans a neutron source's dose: neutron windows from coupled_total_dose_importance, made
// from a change of e across the shield (the capture photons flatten the importance: e^2.2 across
// 50 cm of polyethylene), photon windows exactly as the build-up model's secondary photon dose plan
// (its gate of e^3 kept); for any other source or quantity it is the build-up model.
Result<std::optional<WeightWindowPlan>> build_weight_windows_maybe(const std::vector<Layer>& layers,
                                                                   const Source& source, const Quantity& quantity,
                                                                   Particle target_particle, double log_ratio_per_bin,
                                                                   double min_bin_width_cm, ImportanceModel model,
                                                                   const StopToken& stop = StopToken(),
                                                                   HydrogenBinding hydrogen = HydrogenBinding::Free);

}  // namespace corvane
