// The point-kernel engine: layers, sources, transmission, build-up models, flux and dose.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "calc_error.hpp"
#include "composition.hpp"
#include "data.hpp"
#include "nuclide_data.hpp"
#include "photon_buildup.hpp"

namespace corvane {

inline constexpr double BARN_CM2 = 1e-24;
inline constexpr double AVOGADRO = 6.02214076e23;
inline constexpr double FOUR_PI = 12.566370614359172;
inline constexpr double PSV_TO_SV = 1e-12;
inline constexpr double PI = 3.141592653589793;

// One nuclide's term of Sigma / density, cm2/g: sigma (b) x BARN_CM2 x w x AVOGADRO / A.
inline double nuclide_mass_cross_section(double sigma_barn, const EngineNuclide& n) noexcept {
    return sigma_barn * BARN_CM2 * n.mass_fraction * AVOGADRO / n.mass;
}

// A material's macroscopic cross section, 1/cm: its density times the sum over its nuclides of
// their mass cross sections, `sigma_of(nuclide)` (a Result<double>, barns) giving each one's
// microscopic cross section. Errors: the material's own, the first of sigma_of, an unknown mass.
template <class SigmaOf>
Result<double> sum_over_nuclides(const Material& material, SigmaOf&& sigma_of) {
    const std::vector<EngineNuclide>* nuclides = material.engine_nuclides();
    if (nuclides == nullptr) return material.resolved().error();
    double sum = 0.0;
    for (const EngineNuclide& n : *nuclides) {
        Result<double> sigma = sigma_of(n);
        if (!sigma) return sigma;
        if (!n.mass_known) return nuclide_mass(n.name).error();
        sum += nuclide_mass_cross_section(*sigma, n);
    }
    return material.density() * sum;
}

// Point-kernel flux per source particle, 1/cm2, at `distance` cm behind a transmission e^-tau
// with build-up factor B: e^-tau / (4 pi R^2) x B, in this order of rounding.
inline double point_kernel_value(double transmission, double distance, double buildup) noexcept {
    return (transmission * (1.0 / ((FOUR_PI * distance) * distance))) * buildup;
}

// Atoms per barn-cm of one nuclide in a material of `density` g/cm3: density x w x AVOGADRO / A x BARN_CM2.
inline double nuclide_atoms_per_barn_cm(double density, const EngineNuclide& n) noexcept {
    return density * n.mass_fraction * AVOGADRO / n.mass * BARN_CM2;
}

struct Layer {
    std::optional<Material> material;  // absent: void
    double thickness = 0.0;            // cm
};

using Spectrum = std::vector<std::pair<double, double>>;  // (energy eV, weight), as given
struct EnergySpec {
    std::variant<double, Spectrum> value;  // Mono energy or Spectrum
    bool is_mono() const { return value.index() == 0; }
    double mono() const { return std::get<0>(value); }
    const Spectrum& spectrum() const { return std::get<1>(value); }
};

struct Source {
    EnergySpec energy;
    Particle particle = Particle::Neutron;
};

Status validate_thickness(double thickness);  // InvalidThickness unless > 0 (NaN included)
// The sum of the weights, added in order from -0.0; an empty spectrum or a sum <= 0 is
// InvalidEnergy(0). Dividing each weight by it gives the normalised weights without a new list.
Result<double> spectrum_weight_sum(const Spectrum& spectrum);
// (energy, weight / sum) in the same order; an empty spectrum or a weight sum <= 0 is InvalidEnergy(0).
Result<Spectrum> normalise_spectrum(const Spectrum& spectrum);

// Build-up models.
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
    double a = 0.0, alpha1 = 0.0, alpha2 = 0.0;  // linear: a; taylor: A, alpha1, alpha2; constant: a
    std::vector<double> coeffs;                   // polynomial
    GpCoefficients gp;                            // geometric_progression
    std::optional<std::size_t> medium;            // ans643: a medium of the GP table, or
    std::optional<Material> material;             // ans643: a material through its equivalent Z, or neither:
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
// BuildupDepthRange beyond GP_MAX_MFP, and the factor is B_GP(x) x exp(tau - x): the flux's
// uncollided part exp(-tau) counts coherent scattering as removal, the GP factor does not.
// Every other model: evaluate_buildup(model, tau).
Result<double> stack_buildup(const BuildupModel& model, const std::vector<Layer>& layers, double energy_ev,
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

// Attenuation.
// Sigma of a material at one energy, 1/cm: density x sum over the nuclides, in fraction order, of
// sigma x BARN_CM2 x w x AVOGADRO / A. Photons use the cross section of the nuclide's element.
// Reads the material's resolved nuclides (no name lookups); the value and the first error are
// those of the keyed lookups (cross section before mass, nuclides in order).
Result<double> material_cross_section(const Material& material, double energy_ev, Particle particle);
Result<double> macroscopic_cross_section(const Layer& layer, double energy_ev, Particle particle);  // 1/cm
// The straight path out through the stack: the thickness and Sigma x t summed innermost first;
// the first failing layer's error.
struct StackPath {
    double distance = 0.0;  // cm
    double tau = 0.0;       // optical thickness
};
Result<StackPath> stack_path(const std::vector<Layer>& layers, double energy_ev, Particle particle);
Result<double> layer_stack_transmission(const std::vector<Layer>& layers, double energy_ev, Particle particle);
Result<double> spectrum_transmission(const std::vector<Layer>& layers, const Spectrum& spectrum, Particle particle);

// Flux and dose.
struct FluxResult {
    std::optional<double> dose;  // Sv per source particle
    double flux = 0.0;
    double optical_thickness = 0.0;
    double transmission_fraction = 0.0;
    double buildup_factor = 0.0;
    double total_distance_cm = 0.0;
    double source_strength = 1.0;
};

Result<FluxResult> point_kernel_flux(const std::vector<Layer>& layers, double energy_ev, Particle particle,
                                     const BuildupModel& model);
// Spectra: flux, optical thickness, transmission and dose are weighted means over the lines; so
// is the build-up factor, except for the GP kinds, whose factor is the mean weighted by each
// line's uncollided dose (flux for spectrum_flux), so that the result's flux is its uncollided
// flux times its build-up factor.
Result<FluxResult> spectrum_flux(const std::vector<Layer>& layers, const Spectrum& spectrum, Particle particle,
                                 const BuildupModel& model);
// Mono energies and spectra; the geometry goes to the coefficient lookup as given.
Result<FluxResult> point_kernel_dose(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle,
                                     std::string_view geometry, const BuildupModel& model);

// The six geometry names, in order, and the exact (case-sensitive) check the Python functions make.
inline constexpr const char* DOSE_GEOMETRIES[6] = {"AP", "PA", "RLAT", "LLAT", "ROT", "ISO"};
bool is_dose_geometry_name(std::string_view name);

// Coupled neutron + secondary gamma dose of a mono-energetic neutron point source.
struct SecondaryGammaDose {
    double neutron_dose = 0.0;
    double secondary_photon_dose = 0.0;
    double total_dose = 0.0;
    double total_distance_cm = 0.0;
    double source_strength = 1.0;
};
// Runs with a fresh per-call cache. To reuse the per-(material, neutron energy, geometry) work
// across calls on stacks of the same materials (cut stacks of weight-window planning), pass a
// SecondaryGammaCache: see secondary_gamma.hpp. Results are bit for bit the same either way.
Result<SecondaryGammaDose> secondary_gamma_dose(const std::vector<Layer>& layers, double energy_ev,
                                                std::string_view geometry, const BuildupModel& buildup);

}  // namespace corvane
