// Importance models of weight-window planning beside the uncollided estimate of
// uncollided_importance.hpp: the GP build-up for photons and the secondary (capture and prompt)
// photons' own importance. The plans made from them are weight_window_plan.hpp's.
//
// Every model gives the plan's weight-like importance w(r): 1 at the source, falling toward the
// detector as the lower weight bound should (a lower bound is inversely proportional to the
// adjoint importance of a particle at r, the expected contribution it makes to the planned
// response; T. E. Booth, "A sample problem for variance reduction in MCNP", LA-10363-MS, 1985;
// J. C. Wagner, A. Haghighat, Nucl. Sci. Eng. 128 (1998) 186, CADIS).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "materials/layers.hpp"
#include "neutron/hydrogen_binding.hpp"
#include "planning/uncollided_importance.hpp"
#include "support/calc_error.hpp"

namespace corvane {

enum class ImportanceModel {
    Uncollided,       // the uncollided estimate of uncollided_importance.hpp (the default plans)
    Buildup,          // photons: the ANSI/ANS-6.4.3 GP build-up at each photon energy; neutrons: the
                      // removal-diffusion field
    Coupled,          // neutron sources and the dose: the neutrons follow the total (neutron plus capture
                      // photon) dose, coupled_total_dose_importance; the photons their own importance
                      // (secondary_photon_importance); everything else as Buildup
    Adjoint,          // neutron sources, neutron windows of the flux or dose: CADIS from the adjoint
                      // of the removal-diffusion model, one energy bin per group
                      // (adjoint_importance.hpp); everything else as Buildup
    ForwardWeighted,  // as Adjoint with FW-CADIS: every group of the spectrum leaking through the outer
                      // surface sampled alike
};

// "uncollided", "buildup", "coupled", "adjoint" or "fw_cadis"; nullopt for anything else.
std::optional<ImportanceModel> parse_importance_model(std::string_view text);

// One photon energy of a spectrum and its share (weights sum to 1); not the PhotonLine of an
// extended source (photon_line.hpp), which counts photons per source particle.
struct SpectrumLine {
    double energy_ev = 0.0;
    double weight = 0.0;
};

// The birth spectrum of the secondary photons of a shield hit by neutrons of `neutron_energy_ev`:
// the thermal-capture photons of every nuclide (atom density x thermal capture cross section x
// photons per capture, from the evaluated capture spectra) and the prompt discrete photons at the
// source energy (atom density x production cross section), summed over the layers by thickness,
// as if the thermal and the fast flux were equal and flat through the shield. Photons outside the
// GP range [15 keV, 15 MeV] are left out; the rest are gathered into bins 1.25 wide in energy
// (each at its yield-weighted mean energy). Empty when the shield makes no such photons.
Result<std::vector<SpectrumLine>> secondary_photon_birth_spectrum(const std::vector<Layer>& layers,
                                                                  double neutron_energy_ev);

// The photon's own importance: the response at the outer surface R of one photon born at radius
// r with the given birth spectrum, slab-like (no geometric spreading),
//   A(r) = sum_i w_i c(E_i) B(E_i, x_i) exp(-tau_i),  tau_i the optical depth from r to R,
// c the dose coefficient (1 for flux), B = 1 for the uncollided model and, for the build-up model,
// the GP factor of the outermost material at the depth x_i without coherent scattering (capped at
// 40 mfp, the tables' end) times exp(tau_i - x_i). The plan's importance is A(0) / A(r).
// Lines whose lookups fail add nothing.
Result<ImportanceFunction> secondary_photon_importance(const std::vector<Layer>& layers,
                                                       std::vector<SpectrumLine> birth, const Quantity& quantity,
                                                       ImportanceModel model);

// The importance with build-up, 1 at r = 0:
// photons: the photon's own importance as for the secondary photons above, with the source lines
// as the birth spectrum and the GP build-up, A(0) / A(r) (the consistent lower bound is inversely
// proportional to the adjoint; it ends at the same B exp(-x) at R as the forward dose, but falls
// by e^-mu per cm near the source, where the forward dose with build-up falls slower);
// neutrons: the removal-diffusion field of the whole shield (removal_diffusion.hpp: removal leg
// plus 16 diffusion groups, group doses lethargy-averaged), flux or dose x 4 pi r^2 at each cell's
// mid-radius, log-linear in between. A stack without material, or one the removal-diffusion
// model fails on, keeps the uncollided estimate.
// `hydrogen`: the thermal scattering of the shield's hydrogen in the removal-diffusion model.
Result<ImportanceFunction> buildup_importance(const std::vector<Layer>& layers, const Source& source,
                                              const Quantity& quantity,
                                              HydrogenBinding hydrogen = HydrogenBinding::Free);

// Neutron sources: the removal-diffusion field's flux or dose x 4 pi r^2 at each cell's mid-radius
// relative to the source's uncollided value, log-linear in between (buildup_importance below).
Result<ImportanceFunction> removal_diffusion_importance(const std::vector<Layer>& layers, const Source& source,
                                                        const Quantity& quantity,
                                                        HydrogenBinding hydrogen = HydrogenBinding::Free);

// The neutron importance for the total dose at the outer surface of a neutron source (the coupled
// adjoint), as the plan's weight-like importance w(r) = I(0) / I(r), 1 at the source:
//   I(r) = I_n(r) + I_gamma(r),
//   I_n(r) = D_n / w_n(r), D_n the coupled model's neutron dose at R per source neutron and w_n the
//     removal-diffusion flux x 4 pi r^2 relative to the source's: the neutrons crossing the sphere
//     of radius r per source neutron, so I_n is the mean importance of a neutron there (every
//     energy shares one window, so the neutrons are counted, not weighted by their dose);
//   I_gamma(r) = D_gamma Abar(r) / Abar(0), D_gamma the coupled model's photon dose (capture and
//     prompt photons, GP build-up) per source neutron, Abar(r) the photon importance A of
//     secondary_photon_importance (the shield's birth spectrum, GP build-up) averaged over the
//     capture photons of a neutron starting at r. Those are taken as the source neutron's (the
//     removal-diffusion capture-photon emission of every cell, at distance rho from the start)
//     moved to r in an isotropic direction: a photon born at distance rho and direction cosine u
//     from r lies at radius sqrt(r^2 + rho^2 + 2 r rho u); beyond R the neutron has leaked and adds
//     nothing. At r = 0 this is the emission-weighted mean of A, so I_n(0) and I_gamma(0) are the
//     neutron and the photon dose of a source neutron; deeper in, Abar falls with the neutrons'
//     leakage near R.
// In hydrogenous shields, where the capture photons carry the dose, I falls with depth far slower
// than the neutron dose importance; where the neutrons dominate (iron) the two agree.
// Errors: those of removal_diffusion_field, coupled_dose and the photon lookups.
Result<ImportanceFunction> coupled_total_dose_importance(const std::vector<Layer>& layers, const Source& source,
                                                         const std::string& geometry,
                                                         HydrogenBinding hydrogen = HydrogenBinding::Free);

// The importance that secondary photon dose plans follow: the photons' own
// (secondary_photon_importance) with the birth spectrum of neutrons at the source's highest
// energy. build_radial_grid of weight_window_plan.hpp places that quantity's edges by it too (with the
// uncollided model), so that the grid it gives is the default plan's grid. Errors: InvalidEnergy,
// UnknownDoseGeometry, those of the birth spectrum.
Result<ImportanceFunction> secondary_photon_plan_importance(const std::vector<Layer>& layers, const Source& source,
                                                            const Quantity& quantity, ImportanceModel model);

// Energy-dependent lower bounds of a photon plan with the build-up model: w_g(r) = A(0) / A_g(r),
// A the adjoint (dose at R, with GP build-up) of the planned spectrum (the source lines, or the
// secondary photons' birth lines), A_g that of the spectrum's lines inside group g, or of a photon
// at the group's geometric mean energy (at least 15 keV) when none lies there. Scattered photons
// of low energy matter less at the detector and get higher bounds (roulette) instead of being
// split like source photons. The planned spectrum at the source has bound 1 (its birth weight is
// inside its window); bounds above 1 are kept up to 1e6, bounds below 1e-6 are raised to 1e-6.
// The groups run from 1 keV to `top`; row g holds the bounds at the mid-radii of r_grid's bins.
struct PhotonGroupBounds {
    std::vector<double> energy_bounds;
    std::vector<std::vector<double>> lower_bounds;
};
Result<PhotonGroupBounds> photon_group_lower_bounds(const std::vector<Layer>& layers, const Source& source,
                                                    const Quantity& quantity, double top,
                                                    const std::vector<double>& r_grid);

}  // namespace corvane
