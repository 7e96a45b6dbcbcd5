// Weight-window planning: the tally quantity, the deterministic importance estimate, the radial
// grid, the energy bounds and the lower-bound table of a weight-window plan for a spherical shield.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calc_error.hpp"
#include "cancel.hpp"
#include "data.hpp"
#include "layers.hpp"

namespace corvane {

enum class QuantityKind { Flux, Dose, SecondaryPhotonDose };

// The tally quantity that shapes a plan. The geometry is stored as given and only checked when an
// estimate is evaluated (the dose-coefficient lookup ignores letter case).
struct Quantity {
    QuantityKind kind = QuantityKind::Flux;
    std::string geometry;  // empty for flux

    static Quantity flux() { return {QuantityKind::Flux, {}}; }
    static Quantity dose(std::string geometry) { return {QuantityKind::Dose, std::move(geometry)}; }
    static Quantity secondary_photon_dose(std::string geometry) {
        return {QuantityKind::SecondaryPhotonDose, std::move(geometry)};
    }
};

// Where a radius cuts the layer stack: `whole` layers are kept entire, and when `partial` is set
// a copy of layer `whole` with thickness `partial_thickness` follows them. A radius within 1e-12 cm
// of a layer boundary ends the stack exactly at that boundary.
struct StackCut {
    std::size_t whole = 0;
    bool partial = false;
    double partial_thickness = 0.0;
    std::size_t size() const { return whole + (partial ? 1 : 0); }
};
StackCut cut_position(const std::vector<Layer>& layers, double r);
std::vector<Layer> cut_layer_stack(const std::vector<Layer>& layers, double r);

// The quantity surviving from the source to radius r (cm), without build-up, times 4 pi r^2:
// 1 at r <= 0 and for an empty cut stack, exp(-tau) for the flux of a mono-energetic source
// inside the stack. Evaluates the engine on the stack cut at r.
Result<double> importance_at(const std::vector<Layer>& layers, const Source& source, const Quantity& quantity,
                             double r);

// The same estimate for many radii of one (layers, source, quantity): the per-layer cross
// sections and dose coefficients are looked up once and each radius only adds the cut layer's
// term to the sums over the whole layers in front of it; the secondary photon dose reuses the
// engine's per-material work through a SecondaryGammaCache. Every value and every error is bit
// for bit the one importance_at returns. at() updates that cache: one estimate per thread.
class ImportanceEstimate {
public:
    ImportanceEstimate(const std::vector<Layer>& layers, const Source& source, const Quantity& quantity);
    ~ImportanceEstimate();
    ImportanceEstimate(ImportanceEstimate&&) noexcept;
    ImportanceEstimate& operator=(ImportanceEstimate&&) noexcept;

    Result<double> at(double r) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

using ImportanceFunction = std::function<Result<double>(double r)>;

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

// The largest energy of the source: the mono energy, or the largest spectrum energy searched from
// 0.0 with NaN ignored.
double highest_source_energy(const Source& source);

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
                                                                   Particle target_particle,
                                                                   double log_ratio_per_bin,
                                                                   double min_bin_width_cm,
                                                                   const StopToken& stop = StopToken());

}  // namespace corvane
