// Capture photons of the removal-diffusion field and the coupled dose (see removal_diffusion.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kernel/attenuation.hpp"
#include "kernel/kernel_formulas.hpp"
#include "neutron/removal_diffusion.hpp"
#include "neutron/secondary_gamma.hpp"
#include "support/interpolation.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

constexpr std::size_t G = kDiffusionGroups;
constexpr double kMaxwellFactor = 0.886226925452758;  // sqrt(pi) / 2: Maxwellian average of 1/v at 0.0253 eV

// Photon energy bins of the capture spectra, eV: 48 log-spaced bins from 10 keV (the lower end
// of the photon dose coefficients) to 12 MeV (above every capture line). Each bin is carried at
// the mean energy of the photons put into it.
constexpr std::size_t kPhotonBins = 48;
constexpr double kOpaque = 60.0;  // photons behind more mean free paths than this add nothing (e^-60)
constexpr double kPhotonLowEv = 1.0e4;
constexpr double kPhotonHighEv = 1.2e7;

std::size_t photon_bin(double energy_ev) {
    if (energy_ev <= kPhotonLowEv) return 0;
    const double x = std::log(energy_ev / kPhotonLowEv) / std::log(kPhotonHighEv / kPhotonLowEv);
    return std::min(kPhotonBins - 1, static_cast<std::size_t>(x * kPhotonBins));
}

// E1(x) for x > 0 by the rational approximations of Abramowitz & Stegun, "Handbook of
// Mathematical Functions" (1964), 5.1.53 (x <= 1, absolute error < 2e-7) and 5.1.56 (x > 1,
// relative error < 5e-5): well inside the accuracy of the model, and cheap enough for every
// cell and photon bin of a call.
double exponential_integral_e1(double x) {
    if (x <= 0.0) return std::numeric_limits<double>::infinity();
    if (x <= 1.0) {
        return -std::log(x) - 0.57721566 +
               x * (0.99999193 + x * (-0.24991055 + x * (0.05519968 + x * (-0.00976004 + x * 0.00107857))));
    }
    if (x > 700.0) return 0.0;
    const double num = x * (x + 2.334733) + 0.250621;
    const double den = x * (x + 3.330657) + 1.681534;
    return num / den * std::exp(-x) / x;
}

// Photon counts and energies of one source of photons, by bin, with the bins in use listed
// (finish() after the last add) so that depositing them costs only those.
struct BinnedPhotons {
    double photons[kPhotonBins] = {};
    double energy[kPhotonBins] = {};  // photons x energy, eV
    std::vector<std::uint8_t> used;
    void add(double energy_ev, double count) {
        const std::size_t b = photon_bin(energy_ev);
        photons[b] += count;
        energy[b] += count * energy_ev;
    }
    void finish() {
        used.clear();
        for (std::size_t k = 0; k < kPhotonBins; ++k)
            if (photons[k] > 0.0) used.push_back(static_cast<std::uint8_t>(k));
    }
};

// Upper edges of the photon bins, eV.
const std::array<double, kPhotonBins>& photon_bin_upper_edges() {
    static const std::array<double, kPhotonBins> edges = [] {
        std::array<double, kPhotonBins> e{};
        for (std::size_t k = 0; k < kPhotonBins; ++k)
            e[k] = kPhotonLowEv * std::pow(kPhotonHighEv / kPhotonLowEv, static_cast<double>(k + 1) / kPhotonBins);
        return e;
    }();
    return edges;
}

constexpr double kPromptThresholdEv = 1.0e5;  // prompt photons from the groups above this energy

// One outgoing photon spectrum on the photon bins, normalised to one photon over its own grid
// (the trapezoidal integral; a few stored spectra are not normalised): photons and photons x
// energy per bin, bins [0, end) in use (end 0: the spectrum holds nothing).
struct BinnedSpectrum {
    std::array<double, kPhotonBins> photons{}, energy{};
    std::size_t end = 0;
};

BinnedSpectrum bin_spectrum(const OutgoingDistributionView& d) {
    const std::span<const double> x = d.energies, f = d.values;
    const std::array<double, kPhotonBins>& upper = photon_bin_upper_edges();
    BinnedSpectrum out;
    double integral = 0.0;
    std::size_t bin = 0;
    for (std::size_t j = 1; j < x.size(); ++j) {
        const double width = x[j] - x[j - 1], mid = 0.5 * (x[j] + x[j - 1]);
        if (width <= 0.0 || mid <= 0.0) continue;
        while (mid >= upper[bin] && bin + 1 < kPhotonBins) ++bin;
        const double count = width * (f[j - 1] + f[j]) * 0.5;
        integral += count;
        out.photons[bin] += count;
        out.energy[bin] += count * mid;
    }
    if (!(integral > 0.0)) return BinnedSpectrum{};
    for (std::size_t k = 0; k <= bin; ++k) {
        out.photons[k] /= integral;
        out.energy[k] /= integral;
    }
    out.end = bin + 1;
    return out;
}

// The binned form of a stored spectrum, made at its first use and kept: the spectra are constant
// tables, so the memo holds at most one entry per stored spectrum (the prompt photons of a call
// read each spectrum for every fast group; binning it each time was a sixth of a call in iron).
const BinnedSpectrum& binned_spectrum(const OutgoingDistributionView& d) {
    static std::mutex mutex;
    static std::map<std::pair<const double*, const double*>, std::unique_ptr<BinnedSpectrum>> memo;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<BinnedSpectrum>& slot = memo[{d.energies.data(), d.values.data()}];
    if (!slot) slot = std::make_unique<BinnedSpectrum>(bin_spectrum(d));
    return *slot;
}

// Adds `scale` times one outgoing photon spectrum (normalised to one photon) to `out`.
void add_spectrum(const OutgoingDistributionView& d, double scale, BinnedPhotons& out) {
    const BinnedSpectrum& b = binned_spectrum(d);
    for (std::size_t k = 0; k < b.end; ++k) {
        out.photons[k] += scale * b.photons[k];
        out.energy[k] += scale * b.energy[k];
    }
}

// Prompt photons per unit flux (1/cm) of a material at one neutron energy, `scale` times: the
// discrete lines and the continua of the photon-production table, read in place. Between two
// tabulated incident energies a continuum mixes the binned spectra of both linearly.
void add_prompt_photons(const Material& material, double neutron_ev, double scale, BinnedPhotons& out,
                        std::vector<std::pair<double, double>>& lines) {
    for (const EngineNuclide& n : *material.engine_nuclides()) {
        const PhotonProductionView* record = find_photon_production_record(n.name);
        if (record == nullptr) continue;
        const double density = nuclide_atoms_per_barn_cm(material.density(), n) * scale;
        discrete_photon_lines_of(record, neutron_ev, lines);
        for (const auto& [e, sigma] : lines) out.add(e, density * sigma);
        for (const ContinuumReactionView& reaction : record->reactions) {
            const auto& dists = reaction.distributions;
            if (dists.empty()) continue;
            const std::optional<double> xs = interpolate(reaction.energy, reaction.cross_section, neutron_ev);
            if (!xs || !(*xs > 0.0)) continue;
            const double amount = density * *xs;
            if (dists.size() == 1 || neutron_ev <= dists.front().incident_energy) {
                add_spectrum(dists.front(), amount, out);
            } else if (neutron_ev >= dists.back().incident_energy) {
                add_spectrum(dists.back(), amount, out);
            } else {
                std::size_t i = 0;
                while (dists[i + 1].incident_energy <= neutron_ev) ++i;
                const double t =
                    (neutron_ev - dists[i].incident_energy) / (dists[i + 1].incident_energy - dists[i].incident_energy);
                add_spectrum(dists[i], amount * (1.0 - t), out);
                add_spectrum(dists[i + 1], amount * t, out);
            }
        }
    }
}

}  // namespace

// Uncollided flux at radius R of a spherical shell source of radius r emitting one photon,
// for an attenuation mu along the chords: (E1(mu (R - r)) - E1(mu (R + r))) / (8 pi r R)
// (Chilton, Shultis & Faw 1984, ch. 6); without attenuation ln((R + r) / (R - r)) / (8 pi r R).
double shell_source_flux(double r, double radius, double tau) {
    const double near = radius - r, far = radius + r;
    const double scale = 1.0 / (2.0 * FOUR_PI * r * radius);
    if (tau <= 0.0) return std::log(far / near) * scale;
    const double mu = tau / near;
    return (exponential_integral_e1(tau) - exponential_integral_e1(mu * far)) * scale;
}

Result<PhotonPathBuildup> PhotonPathBuildup::prepare(const BuildupModel& model, const std::vector<Layer>& layers,
                                                     double energy_ev) {
    PhotonPathBuildup out;
    out.model_ = &model;
    out.layers_ = &layers;
    if (model.kind != BuildupModel::Kind::Ans643) return out;
    const double e = std::clamp(energy_ev, GP_LOW_EV, GP_HIGH_EV);  // the coefficients' energy
    out.coherent_.assign(layers.size(), 0.0);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        if (!layers[l].material) continue;
        auto mu = corvane::coherent_attenuation(*layers[l].material, energy_ev);
        if (!mu) return std::move(mu.error());
        out.coherent_[l] = *mu;
    }
    if (model.medium) {
        auto g = gp_coefficients(*model.medium, e);
        if (!g) return std::move(g.error());
        out.fixed_ = *g;
    } else if (model.material) {
        auto g = gp_material_coefficients(*model.material, e);
        if (!g) return std::move(g.error());
        out.fixed_ = *g;
    } else {
        // The outermost rule takes the outermost material layer, which every path crosses, at
        // the whole depth (gp_path_factor); the other rules the layers of each path.
        out.gp_.resize(layers.size());
        for (std::size_t l = layers.size(); l-- > 0;) {
            if (!layers[l].material) continue;
            auto g = gp_material_coefficients(*layers[l].material, e);
            if (!g) return std::move(g.error());
            out.gp_[l] = *g;
            if (model.rule == MultilayerRule::Outermost) {
                out.fixed_ = *g;
                break;
            }
        }
        out.path_.reserve(layers.size());
    }
    return out;
}

double PhotonPathBuildup::factor(double tau, std::size_t birth, std::span<const double> depth) const {
    if (model_->kind != BuildupModel::Kind::Ans643) return evaluate_buildup(*model_, tau);
    double x = 0.0;
    for (std::size_t l = birth; l < depth.size(); ++l) x += depth[l];
    const double x_gp = std::min(x, GP_MAX_MFP);
    if (x > GP_MAX_MFP) ++beyond_;
    double b = 1.0;
    if (fixed_) {
        b = gp_buildup(*fixed_, x_gp);
    } else {
        // The material layers from the birth point out, their depths counted up to GP_MAX_MFP.
        path_.clear();
        double left = GP_MAX_MFP;
        for (std::size_t l = birth; l < depth.size(); ++l) {
            if (!(*layers_)[l].material) continue;
            const double dx = std::min(depth[l], left);
            path_.push_back({gp_[l], dx});
            left -= dx;
        }
        b = gp_path_factor(model_->rule, path_, x_gp);
    }
    return b * std::exp(tau - x);
}

namespace {

// The photons each layer makes per unit track length (1/cm) of the neutrons: capture photons of
// each diffusion group, prompt photons of each source line (the removal leg) and of each group
// above kPromptThresholdEv. Empty for a void.
struct PhotonYields {
    std::size_t prompt_groups = 0;  // the groups above kPromptThresholdEv, fastest first
    std::vector<std::vector<BinnedPhotons>> capture, prompt_lines, prompt_groups_of;
};

// A layer's capture photons by group, and the nuclides that absorb neutrons without capture
// photon data added to `without_photons`. Above kPromptThresholdEv the photon-production table
// holds the capture photons at their own energies (counted with the prompt photons); below, the
// thermal spectra.
void add_capture_yields(const Material& material, std::size_t prompt_groups, std::vector<BinnedPhotons>& capture,
                        std::vector<std::string>& without_photons) {
    capture.resize(G);
    for (const EngineNuclide& n : *material.engine_nuclides()) {
        const double density = nuclide_atoms_per_barn_cm(material.density(), n);
        const NuclideThermalRecord* record = find_thermal_record(n.name);
        if (record == nullptr || !record->has_photons) {
            if (record == nullptr || record->capture_b > 0.0) without_photons.emplace_back(n.name);
            continue;
        }
        for (const CapturePhoton& p : capture_photons(*record)) {
            for (std::size_t g = prompt_groups; g < G; ++g) {
                // Photons per (n,alpha) (B10's 0.4776 MeV line) come from the (n,alpha) reactions of
                // every group below kPromptThresholdEv, not only the thermal group's: in borated
                // media most of boron's absorption is epithermal (B10 absorbs 328 b averaged over
                // 0.4-100 eV, 24 b over 0.1-10 keV). There the group's absorption less its capture
                // is (n,alpha): B10's (n,p) and (n,t) are below 1e-4 of it, and the share of the
                // alpha branch to Li7's 0.4776 MeV level stays at its thermal 0.937 within 1 % up
                // to 100 keV (ENDF/B-VIII.0 MT801 / MT107).
                const DiffusionGroupConstants& c = record->groups[g];
                const double alpha =
                    g + 1 == G ? record->alpha_b * kMaxwellFactor : std::max(c.absorption - c.capture, 0.0);
                const double rate = p.per_alpha ? alpha : record->groups[g].capture;
                if (rate > 0.0) capture[g].add(p.energy_ev, density * rate * p.per_reaction);
            }
        }
    }
    for (BinnedPhotons& c : capture) c.finish();
}

// A layer's prompt photons of each source line and of each group above kPromptThresholdEv, with
// the level-scheme photons of the nuclides whose evaluations keep no photons for their level
// excitations (the group averages; for a source line those of its group).
Status add_prompt_yields(const Material& material, const DiffusionField& field, std::size_t l, PhotonYields& yields,
                         const StopToken& stop) {
    const std::span<const double> bounds = diffusion_group_bounds();
    const std::size_t source_lines = field.source_lines.size();
    std::vector<std::pair<double, double>> scratch;
    std::vector<BinnedPhotons>& lines = yields.prompt_lines[l];
    std::vector<BinnedPhotons>& groups = yields.prompt_groups_of[l];
    lines.resize(source_lines);
    for (std::size_t s = 0; s < source_lines; ++s) {
        if (s % 64 == 0 && stop.stop_requested()) return CalcError::interrupted();
        add_prompt_photons(material, field.source_lines[s].first, 1.0, lines[s], scratch);
    }
    groups.resize(yields.prompt_groups);
    for (std::size_t g = 0; g < yields.prompt_groups; ++g) {
        const double ratio = bounds[g + 1] / bounds[g];
        add_prompt_photons(material, bounds[g] * std::sqrt(ratio), 1.0, groups[g], scratch);
    }
    for (const EngineNuclide& n : *material.engine_nuclides()) {
        const NuclideThermalRecord* record = find_thermal_record(n.name);
        if (record == nullptr || record->level_photon_count == 0) continue;
        const double density = nuclide_atoms_per_barn_cm(material.density(), n);
        for (const LevelPhoton& p : level_photons(*record)) {
            if (p.group >= yields.prompt_groups) continue;
            groups[p.group].add(p.energy_ev, density * p.sigma_b);
            for (std::size_t s = 0; s < source_lines; ++s)
                if (diffusion_group_of(field.source_lines[s].first) == p.group)
                    lines[s].add(p.energy_ev, density * p.sigma_b);
        }
    }
    for (BinnedPhotons& p : lines) p.finish();
    for (BinnedPhotons& p : groups) p.finish();
    return Ok{};
}

// Every layer's yields; the nuclides without capture photon data go to `without_photons`, sorted
// and each once.
Result<PhotonYields> photon_yields(const std::vector<Layer>& layers, const DiffusionField& field,
                                   std::vector<std::string>& without_photons, const StopToken& stop) {
    const std::span<const double> bounds = diffusion_group_bounds();
    PhotonYields yields;
    while (yields.prompt_groups < G && bounds[yields.prompt_groups + 1] >= kPromptThresholdEv) ++yields.prompt_groups;
    yields.capture.resize(layers.size());
    yields.prompt_lines.resize(layers.size());
    yields.prompt_groups_of.resize(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) {
        if (!layers[l].material) continue;
        const Material& material = *layers[l].material;
        if (material.engine_nuclides() == nullptr) return material.resolved().error();
        add_capture_yields(material, yields.prompt_groups, yields.capture[l], without_photons);
        if (auto ok = add_prompt_yields(material, field, l, yields, stop); !ok) return std::move(ok.error());
    }
    std::sort(without_photons.begin(), without_photons.end());
    without_photons.erase(std::unique(without_photons.begin(), without_photons.end()), without_photons.end());
    return yields;
}

// The photons born per cell and bin, per source neutron, of capture and of prompt reactions, and
// each bin's photons and photon energy summed over the shield: each bin is carried at the mean
// energy of all the photons born in it.
struct PhotonBirths {
    std::vector<double> capture, prompt;  // [cell * kPhotonBins + bin]
    double bin_photons[kPhotonBins] = {};
    double bin_energy[kPhotonBins] = {};

    void deposit(std::vector<double>& born, std::size_t i, const BinnedPhotons& from, double amount) {
        if (amount <= 0.0) return;
        for (const std::size_t k : from.used) {
            born[i * kPhotonBins + k] += amount * from.photons[k];
            bin_photons[k] += amount * from.photons[k];
            bin_energy[k] += amount * from.energy[k];
        }
    }
};

// The births of the field's neutrons: the group track length of each cell times the yields, and
// the removal-leg track of each source line times its prompt yields. `emission` gets each cell's
// capture photons at its mid-radius.
PhotonBirths photon_births(const std::vector<Layer>& layers, const DiffusionField& field, const PhotonYields& yields,
                           std::vector<std::pair<double, double>>& emission) {
    const std::size_t cells = field.layer_of_cell.size();
    PhotonBirths births;
    births.capture.assign(cells * kPhotonBins, 0.0);
    births.prompt.assign(cells * kPhotonBins, 0.0);
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t l = field.layer_of_cell[i];
        if (!layers[l].material) continue;
        const double a = field.edges[i], b = field.edges[i + 1];
        const double volume = FOUR_PI / 3.0 * (b * b * b - a * a * a);
        for (std::size_t g = 0; g < G; ++g) {
            const double track = volume * field.flux[i * G + g];  // group track length in the cell, cm
            births.deposit(births.capture, i, yields.capture[l][g], track);
            if (g < yields.prompt_groups) births.deposit(births.prompt, i, yields.prompt_groups_of[l][g], track);
        }
        for (std::size_t s = 0; s < field.source_lines.size(); ++s)
            births.deposit(births.prompt, i, yields.prompt_lines[l][s], field.removal_track[s * cells + i]);
        double captured = 0.0;
        for (std::size_t k = 0; k < kPhotonBins; ++k) captured += births.capture[i * kPhotonBins + k];
        if (captured > 0.0) emission.emplace_back(0.5 * (a + b), captured);
    }
    return births;
}

// The photons of bin k carried to the detector point on the outer surface: their capture and
// prompt doses added to out's, and their GP paths beyond the tables counted.
Status add_bin_dose(const std::vector<Layer>& layers, const DiffusionField& field, const PhotonBirths& births,
                    std::size_t k, std::string_view geometry, const BuildupModel& photon_buildup, CoupledDose& out) {
    const std::size_t cells = field.layer_of_cell.size();
    const double radius = field.edges.back();
    const double e = births.bin_energy[k] / births.bin_photons[k];
    auto h = dose_coefficient(e, Particle::Photon, geometry);
    if (!h) return Ok{};  // below the coefficient table: the bin adds nothing, as in the secondary-gamma model
    std::vector<double> mu(layers.size(), 0.0), depth(layers.size(), 0.0);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        auto sigma = macroscopic_cross_section(layers[l], e, Particle::Photon);
        if (!sigma) return std::move(sigma.error());
        mu[l] = *sigma;
    }
    auto buildup = PhotonPathBuildup::prepare(photon_buildup, layers, e);
    if (!buildup) return std::move(buildup.error());
    // depth[l]: mean free paths without coherent scattering crossed in layer l outside cell i.
    double tau_outside = 0.0;  // optical thickness from the outer edge of cell i to the surface
    double capture_dose = 0.0, prompt_dose = 0.0;
    for (std::size_t i = cells; i-- > 0 && tau_outside < kOpaque;) {
        const std::size_t l = field.layer_of_cell[i];
        const double width = field.edges[i + 1] - field.edges[i];
        const double step = mu[l] * width;
        const double step_gp = (mu[l] - buildup->coherent_attenuation(l)) * width;
        const double c = births.capture[i * kPhotonBins + k], p = births.prompt[i * kPhotonBins + k];
        if (c > 0.0 || p > 0.0) {
            const double r = 0.5 * (field.edges[i] + field.edges[i + 1]);
            const double tau = tau_outside + 0.5 * step;
            const double outside = depth[l];
            depth[l] += 0.5 * step_gp;
            const double kernel = shell_source_flux(r, radius, tau) * buildup->factor(tau, l, depth);
            depth[l] = outside;
            capture_dose += c * kernel;
            prompt_dose += p * kernel;
        }
        tau_outside += step;
        depth[l] += step_gp;
    }
    out.capture_photon_dose += capture_dose * *h * PSV_TO_SV;
    out.inelastic_photon_dose += prompt_dose * *h * PSV_TO_SV;
    out.photon_paths_beyond_buildup_range += buildup->paths_beyond_tables();
    return Ok{};
}

}  // namespace

Result<CoupledDose> coupled_dose(const std::vector<Layer>& layers, const EnergySpec& energy, std::string_view geometry,
                                 const BuildupModel& photon_buildup, const StopToken& stop, HydrogenBinding hydrogen) {
    auto field_result = removal_diffusion_field(layers, energy, geometry, stop, hydrogen);
    if (!field_result) return std::move(field_result.error());
    const DiffusionField& field = *field_result;
    const double radius = field.edges.back();

    CoupledDose out;
    out.total_distance_cm = radius;
    out.neutron_dose = field.removal_dose + field.diffusion_dose;

    auto yields = photon_yields(layers, field, out.nuclides_without_photons, stop);
    if (!yields) return std::move(yields.error());
    const PhotonBirths births = photon_births(layers, field, *yields, out.capture_emission);
    for (std::size_t k = 0; k < kPhotonBins; ++k) {
        if (births.bin_photons[k] <= 0.0) continue;
        if (stop.stop_requested()) return CalcError::interrupted();
        if (auto ok = add_bin_dose(layers, field, births, k, geometry, photon_buildup, out); !ok)
            return std::move(ok.error());
    }

    out.photon_dose = out.capture_photon_dose + out.inelastic_photon_dose;
    out.total_dose = out.neutron_dose + out.photon_dose;
    // The mesh's volumes and couplings underflow for layers of 1e-20 cm or gases of 1e-15 g/cm3,
    // far from any shield: refuse rather than answer NaN.
    if (!std::isfinite(out.total_dose) || !std::isfinite(out.neutron_dose) || !std::isfinite(out.photon_dose))
        return CalcError::model_limit("the removal-diffusion model has no finite dose for these layers (" +
                                      format_sci3(radius) +
                                      " cm in all): a layer too thin or too dilute "
                                      "for its mesh; calculate_dose gives the point-kernel dose");
    return out;
}

}  // namespace corvane
