// Energy-dependent neutron weight windows from the adjoint of the removal-diffusion model
// (removal_diffusion_adjoint): CADIS (J. C. Wagner, A. Haghighat, "Automated variance reduction
// of Monte Carlo shielding calculations using the discrete ordinates adjoint function", Nucl.
// Sci. Eng. 128 (1998) 186) and its forward-weighted form FW-CADIS (J. C. Wagner, D. E. Peplow,
// S. W. Mosher, "FW-CADIS method for global and regional variance reduction of Monte Carlo
// radiation transport calculations", Nucl. Sci. Eng. 176 (2014) 37). A lower bound is inversely
// proportional to the importance, w(r, g) = R / phi+(r, g) (T. E. Booth, "A sample problem for
// variance reduction in MCNP", LA-10363-MS, 1985), R the response per source neutron, so that a
// source neutron of weight 1 starts inside its window.
#pragma once

#include <memory>
#include <vector>

#include "materials/layers.hpp"
#include "neutron/removal_diffusion.hpp"
#include "planning/uncollided_importance.hpp"
#include "support/calc_error.hpp"
#include "support/cancel.hpp"

namespace corvane {

// The importance of a neutron source's neutrons for a plan, on the model's 16 groups.
//   cadis: the adjoint source is the quantity (the flux, or the dose with the group-averaged
//     dose coefficients and the coefficient at each source line) at the outer surface.
//   forward-weighted: the quantity group by group at the outer surface (each group's leaking
//     flux, and the uncollided source lines together, a tally of its own) weighted by the
//     inverse of its forward value, so that every part of the leaking spectrum is sampled with
//     the same relative error; groups the forward model leaves empty at the surface are left out.
//     (For a dose the coefficients cancel: the plan is that of the flux spectrum.)
// phi+(r, g): the importance of a neutron of diffusion group g at r; in the group of a source
// line, that of the uncollided source neutrons at r moving outward (the removal beam), averaged
// over the group's lines by their shares.
class NeutronAdjointImportance {
public:
    // Errors: those of removal_diffusion_adjoint and removal_diffusion_field, UnknownDoseGeometry.
    static Result<NeutronAdjointImportance> make(const std::vector<Layer>& layers, const Source& source,
                                                 const Quantity& quantity, bool forward_weighted,
                                                 const StopToken& stop = StopToken(),
                                                 HydrogenBinding hydrogen = HydrogenBinding::Free);
    // Energy bin edges (eV, ascending): the model's group bounds, the lowest taken down to 1e-5 eV
    // and the highest up to 1.1 times the source's highest energy.
    const std::vector<double>& energy_bounds() const { return bounds_; }
    // phi+ of energy bin b (bins ascending, b = 0 the thermal group) at r.
    double importance(std::size_t bin, double r) const;
    // The importance of a source neutron at r (every line, by share): R at r = 0.
    double source_importance(double r) const;
    // The source particle's weight-like importance for the grid and the gate: R / phi+_source(r),
    // 1 at the source.
    ImportanceFunction source_window() const;
    // The grid's importance: exp(-t(r)), t(r) the largest over the bins that hold neutrons (up to
    // the source's highest) of ln(phi+_b(r) / phi+_b(0)), so that the radial bins follow the
    // group whose importance changes fastest (in thick concrete the thermal group's changes by
    // e^12 where the source neutrons' changes by e^7).
    ImportanceFunction grid_importance() const;
    // Lower bounds, row b for energy bin b, entry k for radial bin k: R / phi+(m_k, b) at the bin
    // mid-radii m_k, within [1e-8, 1e8] (a bin the model gives no importance takes 1e8).
    std::vector<std::vector<double>> lower_bounds(const std::vector<double>& r_grid) const;
    const DiffusionAdjoint& adjoint() const { return *adjoint_; }

private:
    std::shared_ptr<const DiffusionAdjoint> adjoint_;
    std::vector<double> bounds_;
    std::vector<int> line_bin_;  // per source line, its bin
    double at_source_ = 0.0;
};

}  // namespace corvane
