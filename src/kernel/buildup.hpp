// Build-up models: the closed forms of the optical thickness, the geometric-progression factors of
// a stack by the multilayer rules, the factor at a depth.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "kernel/photon_buildup.hpp"
#include "materials/composition.hpp"
#include "materials/layers.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// How an ans643 model without a medium takes its factor from a stack of several materials
// (Harima 1993, section on multilayer shields; J.K. Shultis, R.E. Faw, "Radiation Shielding",
// ANS 2000, section 8.2):
//   Outermost: the factor of the last (outermost) material layer at the whole stack's depth, the
//              usual default; good when that layer is a few mean free paths or more.
//   Largest:   the largest of the layers' factors at the whole stack's depth (a bound on the
//              safe side when no layer dominates).
//   Broder:    B = B_1(X_1) + sum over n >= 2 of [B_n(X_n) - B_n(X_(n-1))], X_n the depth up to
//              the outer surface of material layer n (D.L. Broder et al., 1962).
enum class MultilayerRule { Outermost, Largest, Broder };

struct BuildupModel {
    enum class Kind { None, Linear, Polynomial, Taylor, Constant, GeometricProgression, Ans643 };
    Kind kind = Kind::None;
    double a = 0.0, alpha1 = 0.0, alpha2 = 0.0;       // linear: a; taylor: A, alpha1, alpha2; constant: a
    std::vector<double> coeffs;                       // polynomial
    GpCoefficients gp;                                // geometric_progression
    std::optional<std::size_t> medium;                // ans643: a medium of the GP table, or
    std::optional<Material> material;                 // ans643: a material through its equivalent Z, or neither:
    MultilayerRule rule = MultilayerRule::Outermost;  // ans643: the stack's materials by this rule
    std::shared_ptr<GpMemo> memo;                     // ans643: shared by the model's copies

    static BuildupModel none() { return {}; }
    static BuildupModel linear(double a) { return {Kind::Linear, a}; }
    static BuildupModel polynomial(std::vector<double> c) { return {Kind::Polynomial, 0, 0, 0, std::move(c)}; }
    static BuildupModel taylor(double A, double a1, double a2) { return {Kind::Taylor, A, a1, a2}; }
    static BuildupModel constant(double v) { return {Kind::Constant, v}; }
    static BuildupModel geometric_progression(GpCoefficients g) {
        BuildupModel m;
        m.kind = Kind::GeometricProgression;
        m.gp = g;
        return m;
    }
    static BuildupModel ans643(std::optional<std::size_t> medium, std::optional<Material> material,
                               MultilayerRule rule) {
        BuildupModel m;
        m.kind = Kind::Ans643;
        m.medium = medium;
        m.material = std::move(material);
        m.rule = rule;
        m.memo = std::make_shared<GpMemo>();
        return m;
    }
    // The GP kinds report the dose-weighted mean factor of a spectrum (see spectrum_flux).
    bool is_gp() const { return kind == Kind::GeometricProgression || kind == Kind::Ans643; }
};
// B of the models that depend on the optical thickness alone (geometric_progression at
// x = tau as given). An ans643 model needs the stack and the energy: see stack_buildup; here
// it gives NaN.
double evaluate_buildup(const BuildupModel& model, double tau);
// Whether a model can serve a source: ans643 takes photons from GP_LOW_EV to GP_HIGH_EV only
// (BuildupParticle, BuildupEnergyRange); every other model takes any source.
Status check_buildup_source(const BuildupModel& model, double energy_ev, Particle particle);
// B at the outer surface of a stack whose optical thickness at the energy is tau. For ans643,
// x = the stack's depth in mean free paths without coherent scattering (the GP tables' count),
// and the factor is B_GP(min(x, GP_MAX_MFP)) x exp(tau - x): the flux's uncollided part exp(-tau)
// counts coherent scattering as removal, the GP factor does not. Beyond GP_MAX_MFP the factor
// stays at the tables' last depth, as on every photon path of the engine (PhotonPathBuildup in
// removal_diffusion.hpp says why), and `beyond_tables` says so: the dose of such a path is a
// lower bound of the GP one, below exp(-40) of the source's share. An infinite tau counts as
// beyond. Every other model: evaluate_buildup(model, tau), never beyond.
struct StackBuildup {
    double factor = 1.0;
    bool beyond_tables = false;
};
Result<StackBuildup> stack_buildup(const BuildupModel& model, const std::vector<Layer>& layers, double energy_ev,
                                   double tau);
// One material layer on a photon's path to the detector, for the GP multilayer rules: its GP
// coefficients at the photon energy and the depth in mean free paths (without coherent
// scattering) the path crosses in it.
struct GpPathLayer {
    GpCoefficients gp;
    double mfp = 0.0;
};
// B_GP after the material layers of a path (in the photon's direction, the last one at the
// detector) by a multilayer rule, at a total depth x (the sum of the layers' depths): Outermost
// and Largest read the coefficients only, Broder the depths too. An empty path gives 1. The
// rules of stack_buildup for a model without a medium; no range checks.
double gp_path_factor(MultilayerRule rule, std::span<const GpPathLayer> path, double x) noexcept;
// The factor at a depth of `mfp` mean free paths: evaluate_buildup for every model but ans643;
// for ans643 with a medium or a material (not for one without: the frame asks for one), the
// GP factor at that depth and energy, with its source and depth checks.
Result<double> buildup_at_depth(const BuildupModel& model, double mfp, double energy_ev);

}  // namespace corvane
