// Importance models of weight-window planning: GP build-up and the secondary photons' own importance.
#include "planning/importance_model.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "data/data.hpp"
#include "kernel/attenuation.hpp"
#include "kernel/buildup.hpp"
#include "kernel/kernel_formulas.hpp"
#include "kernel/photon_buildup.hpp"
#include "neutron/removal_diffusion.hpp"
#include "neutron/secondary_gamma.hpp"

namespace corvane {

namespace {

constexpr double FLOOR = 1e-300;            // keeps logarithms and ratios finite
constexpr double LOWER_BOUND_FLOOR = 1e-6;  // six decades below the largest bound
constexpr double UPPER_BOUND_CAP = 1e6;     // energy groups: six decades above the source's bound
constexpr double BIN_RATIO = 1.25;          // width of the birth-spectrum bins

// One photon energy through every layer: the attenuation with and without coherent scattering,
// prefix sums of both from the source outward, the response coefficient and the GP coefficients
// of each layer's material (nullopt: no build-up there).
struct PhotonChannel {
    double energy = 0.0;
    double weight = 0.0;        // share x response coefficient
    std::vector<double> mu;     // 1/cm per layer (0 in voids)
    std::vector<double> mu_gp;  // without coherent scattering
    std::vector<double> tau_prefix, x_prefix;
    std::vector<std::optional<GpCoefficients>> gp;
};

struct PhotonChannels {
    std::vector<Layer> layers;
    std::vector<double> distance_prefix;
    std::vector<PhotonChannel> channels;
    ImportanceModel model = ImportanceModel::Uncollided;
    double reference = 1.0;

    // The layer that holds radius r (the last one at or beyond the total), and how far into it r lies.
    std::pair<std::size_t, double> locate(double r) const {
        const std::size_t n = layers.size();
        std::size_t k = static_cast<std::size_t>(std::upper_bound(distance_prefix.begin(), distance_prefix.end(), r) -
                                                 distance_prefix.begin());
        k = (k == 0) ? 0 : k - 1;
        if (k >= n) k = n - 1;
        return {k, std::clamp(r - distance_prefix[k], 0.0, layers[k].thickness)};
    }

    // The last layer with a material at or before layer k.
    std::optional<std::size_t> material_layer_up_to(std::size_t k) const {
        for (std::size_t j = k + 1; j-- > 0;) {
            if (layers[j].material) return j;
        }
        return std::nullopt;
    }

    // B exp(-tau) of one channel over depths (tau, x) with the build-up of layer m's material.
    double transmitted(const PhotonChannel& c, double tau, double x, std::optional<std::size_t> m) const {
        if (model == ImportanceModel::Uncollided || !m || !c.gp[*m]) return std::exp(-tau);
        return gp_buildup(*c.gp[*m], std::fmin(x, GP_MAX_MFP)) * std::exp(-x);
    }
};

Result<PhotonChannels> photon_channels(const std::vector<Layer>& layers, const std::vector<SpectrumLine>& lines,
                                       const Quantity& quantity, ImportanceModel model) {
    PhotonChannels out;
    out.layers = layers;
    out.model = model;
    out.distance_prefix.assign(layers.size() + 1, 0.0);
    for (std::size_t k = 0; k < layers.size(); ++k) {
        out.distance_prefix[k + 1] = out.distance_prefix[k] + layers[k].thickness;
    }
    for (const SpectrumLine& line : lines) {
        double coefficient = 1.0;
        if (quantity.kind != QuantityKind::Flux) {
            auto c = dose_coefficient(line.energy_ev, Particle::Photon, quantity.geometry);
            if (!c) {
                if (c.error().kind == CalcError::Kind::UnknownDoseGeometry) return c.error();
                continue;  // outside the coefficient table: the line adds nothing
            }
            coefficient = *c;
        }
        PhotonChannel c;
        c.energy = line.energy_ev;
        c.weight = line.weight * coefficient;
        c.tau_prefix.push_back(0.0);
        c.x_prefix.push_back(0.0);
        bool usable = true;
        for (const Layer& layer : layers) {
            double mu = 0.0, coherent = 0.0;
            std::optional<GpCoefficients> gp;
            if (layer.material) {
                auto sigma = macroscopic_cross_section(layer, line.energy_ev, Particle::Photon);
                if (!sigma) {
                    usable = false;
                    break;
                }
                mu = *sigma;
                auto coh = coherent_attenuation(*layer.material, line.energy_ev);
                if (coh && *coh < mu) coherent = *coh;
                if (model == ImportanceModel::Buildup) {
                    auto g = gp_material_coefficients(*layer.material, line.energy_ev);
                    if (g) gp = *g;
                }
            }
            c.mu.push_back(mu);
            c.mu_gp.push_back(mu - coherent);
            c.gp.push_back(gp);
            c.tau_prefix.push_back(c.tau_prefix.back() + mu * layer.thickness);
            c.x_prefix.push_back(c.x_prefix.back() + (mu - coherent) * layer.thickness);
        }
        if (usable && c.weight > 0.0) out.channels.push_back(std::move(c));
    }
    return out;
}

}  // namespace

std::optional<ImportanceModel> parse_importance_model(std::string_view text) {
    if (text == "uncollided") return ImportanceModel::Uncollided;
    if (text == "buildup") return ImportanceModel::Buildup;
    if (text == "coupled") return ImportanceModel::Coupled;
    if (text == "adjoint") return ImportanceModel::Adjoint;
    if (text == "fw_cadis") return ImportanceModel::ForwardWeighted;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Secondary photons
// ---------------------------------------------------------------------------------------------

Result<std::vector<SpectrumLine>> secondary_photon_birth_spectrum(const std::vector<Layer>& layers,
                                                                  double neutron_energy_ev) {
    // Bins 1.25 wide from GP_LOW_EV: yield and yield x energy.
    const std::size_t bins =
        static_cast<std::size_t>(std::ceil(std::log(GP_HIGH_EV / GP_LOW_EV) / std::log(BIN_RATIO))) + 1;
    std::vector<double> yield(bins, 0.0), moment(bins, 0.0);
    const auto add = [&](double e, double amount) {
        if (!(e >= GP_LOW_EV && e <= GP_HIGH_EV) || !(amount > 0.0)) return;
        const auto b = std::min(bins - 1, static_cast<std::size_t>(std::log(e / GP_LOW_EV) / std::log(BIN_RATIO)));
        yield[b] += amount;
        moment[b] += amount * e;
    };
    std::vector<std::pair<double, double>> lines;
    for (const Layer& layer : layers) {
        if (!layer.material) continue;
        const Material& material = *layer.material;
        const std::vector<EngineNuclide>* nuclides = material.engine_nuclides();
        if (nuclides == nullptr) return material.resolved().error();
        for (const EngineNuclide& n : *nuclides) {
            if (!n.mass_known || !(n.mass > 0.0)) continue;
            const double density =
                material.density() * n.mass_fraction * AVOGADRO / n.mass * BARN_CM2 * layer.thickness;
            if (const NuclideThermalRecord* record = find_thermal_record(n.name); record && record->has_photons) {
                for (const CapturePhoton& p : capture_photons(*record)) {
                    const double rate = p.per_alpha ? record->alpha_b : record->capture_b;
                    add(p.energy_ev, density * rate * p.per_reaction);
                }
            }
            if (const PhotonProductionView* record = find_photon_production_record(n.name)) {
                discrete_photon_lines_of(record, neutron_energy_ev, lines);
                for (const auto& [e, sigma] : lines) add(e, density * sigma);
            }
        }
    }
    double total = 0.0;
    for (double y : yield) total += y;
    std::vector<SpectrumLine> out;
    if (!(total > 0.0)) return out;
    for (std::size_t b = 0; b < bins; ++b) {
        if (yield[b] > 0.0) out.push_back({moment[b] / yield[b], yield[b] / total});
    }
    return out;
}

namespace {

// A(r): the response at R of one photon at r with the given spectrum (see secondary_photon_importance).
Result<std::function<double(double)>> photon_adjoint(const std::vector<Layer>& layers,
                                                     const std::vector<SpectrumLine>& lines, const Quantity& quantity,
                                                     ImportanceModel model) {
    auto made = photon_channels(layers, lines, quantity, model);
    if (!made) return made.error();
    auto shared = std::make_shared<PhotonChannels>(std::move(*made));
    if (shared->layers.empty() || shared->channels.empty()) {
        return std::function<double(double)>([](double) { return 0.0; });
    }
    const std::size_t last = shared->layers.size();
    const std::optional<std::size_t> outermost = shared->material_layer_up_to(last - 1);
    return std::function<double(double)>([shared, last, outermost](double r) {
        const PhotonChannels& p = *shared;
        const auto [k, into] = p.locate(r);
        double sum = 0.0;
        for (const PhotonChannel& c : p.channels) {
            const double tau = c.tau_prefix[last] - (c.tau_prefix[k] + c.mu[k] * into);
            const double x = c.x_prefix[last] - (c.x_prefix[k] + c.mu_gp[k] * into);
            sum += c.weight * p.transmitted(c, std::fmax(tau, 0.0), std::fmax(x, 0.0), outermost);
        }
        return sum;
    });
}

}  // namespace

Result<ImportanceFunction> secondary_photon_importance(const std::vector<Layer>& layers,
                                                       std::vector<SpectrumLine> birth, const Quantity& quantity,
                                                       ImportanceModel model) {
    auto made = photon_adjoint(layers, birth, quantity, model);
    if (!made) return made.error();
    const std::function<double(double)> adjoint = std::move(*made);
    const double at_source = adjoint(0.0);
    if (!(at_source > 0.0)) return ImportanceFunction([](double) -> Result<double> { return 1.0; });
    return ImportanceFunction([adjoint, at_source](double r) -> Result<double> {
        if (r <= 0.0) return 1.0;
        return at_source / std::fmax(adjoint(r), FLOOR);
    });
}

namespace {

// Photon group edges (eV) from 1 keV up to `top`, finer around the usual source lines.
std::vector<double> photon_group_bounds(double top) {
    static constexpr double EDGES[] = {1e3, 3e4, 1e5, 2e5, 4e5,   7e5, 1e6, 1.5e6,
                                       2e6, 3e6, 5e6, 8e6, 1.2e7, 2e7, 5e7, 1e8};
    std::vector<double> out;
    for (double e : EDGES) {
        if (e < top * (1.0 - 1e-9)) out.push_back(e);
    }
    out.push_back(top);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Photon sources with build-up
// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Neutron sources: the removal-diffusion field
// ---------------------------------------------------------------------------------------------

Result<ImportanceFunction> removal_diffusion_importance(const std::vector<Layer>& layers, const Source& source,
                                                        const Quantity& quantity, HydrogenBinding hydrogen) {
    const bool dose = quantity.kind == QuantityKind::Dose;
    const std::string geometry = dose ? quantity.geometry : std::string("AP");
    auto made = removal_diffusion_field(layers, source.energy, geometry, StopToken(), hydrogen);
    if (!made) return made.error();
    const DiffusionField& field = *made;
    std::vector<double> group_weight(kDiffusionGroups, 1.0);
    std::vector<double> line_weight(field.source_lines.size(), 1.0);
    if (dose) {
        auto h = group_dose_coefficients(geometry);
        if (!h) return h.error();
        group_weight = *h;
        for (std::size_t s = 0; s < line_weight.size(); ++s) {
            auto c = dose_coefficient(field.source_lines[s].first, Particle::Neutron, geometry);
            if (!c) return c.error();
            line_weight[s] = *c;
        }
    }
    double at_source = 0.0;
    for (std::size_t s = 0; s < line_weight.size(); ++s) at_source += field.source_lines[s].second * line_weight[s];
    if (!(at_source > 0.0)) return ImportanceFunction([](double) -> Result<double> { return 1.0; });

    // ln of (flux or dose) x 4 pi r^2 at every cell's mid-radius, relative to the source's
    // uncollided value: diffusion groups plus the removal leg's track length over the cell volume.
    const std::size_t cells = field.layer_of_cell.size();
    auto radius = std::make_shared<std::vector<double>>(1, 0.0);
    auto log_value = std::make_shared<std::vector<double>>(1, 0.0);
    for (std::size_t i = 0; i < cells; ++i) {
        const double a = field.edges[i], b = field.edges[i + 1];
        const double volume = FOUR_PI / 3.0 * (b * b * b - a * a * a);
        const double mid = 0.5 * (a + b);
        double v = 0.0;
        for (std::size_t g = 0; g < kDiffusionGroups; ++g) v += field.flux[i * kDiffusionGroups + g] * group_weight[g];
        for (std::size_t s = 0; s < line_weight.size(); ++s) {
            v += field.removal_track[s * cells + i] / volume * line_weight[s];
        }
        v *= FOUR_PI * mid * mid / at_source;
        if (!(volume > 0.0) || !(mid > radius->back())) continue;
        radius->push_back(mid);
        log_value->push_back(std::log(std::fmax(v, FLOOR)));
    }
    return ImportanceFunction([radius, log_value](double r) -> Result<double> {
        if (r <= 0.0) return 1.0;
        const std::vector<double>& x = *radius;
        const std::vector<double>& y = *log_value;
        std::size_t hi = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), r) - x.begin());
        if (hi >= x.size()) hi = x.size() - 1;
        if (hi == 0) return 1.0;
        const std::size_t lo = hi - 1;
        const double t = (r - x[lo]) / (x[hi] - x[lo]);  // beyond the last mid-radius: extrapolated
        return std::exp(y[lo] + t * (y[hi] - y[lo]));
    });
}

// ---------------------------------------------------------------------------------------------
// Neutron sources: the total (neutron plus photon) dose
// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kTabulatedPoints = 400;   // A(r) on [0, R]
constexpr std::size_t kImportancePoints = 200;  // Abar(r) on [0, R]
constexpr int kDirectionNodes = 24;             // midpoints in the direction cosine

// ln of a tabulation on [0, R] at equal steps, interpolated linearly.
struct LogTable {
    double step = 1.0;
    std::vector<double> value;
    double at(double r) const {
        if (value.empty()) return 0.0;
        const double t = std::clamp(r / step, 0.0, static_cast<double>(value.size() - 1));
        const std::size_t lo = std::min(value.size() - 2, static_cast<std::size_t>(t));
        const double f = t - static_cast<double>(lo);
        return value[lo] + f * (value[lo + 1] - value[lo]);
    }
};

}  // namespace

Result<ImportanceFunction> coupled_total_dose_importance(const std::vector<Layer>& layers, const Source& source,
                                                         const std::string& geometry, HydrogenBinding hydrogen) {
    auto neutron = removal_diffusion_importance(layers, source, Quantity::flux(), hydrogen);
    if (!neutron) return neutron.error();
    const BuildupModel gp = BuildupModel::ans643(std::nullopt, std::nullopt, MultilayerRule::Outermost);
    auto dose = coupled_dose(layers, source.energy, geometry, gp, StopToken(), hydrogen);
    if (!dose) return dose.error();
    const double neutron_dose = dose->neutron_dose, photon_dose = dose->photon_dose;
    const ImportanceFunction neutron_weight = std::move(*neutron);
    if (!(photon_dose > 0.0) || !(neutron_dose >= 0.0)) return neutron_weight;

    // Capture photons emitted per source neutron by every cell of the removal-diffusion field.
    const std::vector<std::pair<double, double>>& emission = dose->capture_emission;
    double emitted = 0.0;
    for (const auto& [rho, photons] : emission) emitted += photons;
    double radius = 0.0;
    for (const Layer& layer : layers) radius += layer.thickness;
    if (!(emitted > 0.0) || !(radius > 0.0)) return neutron_weight;

    // The photon's own importance A(r), tabulated (ln), with the shield's birth spectrum.
    auto birth = secondary_photon_birth_spectrum(layers, highest_source_energy(source));
    if (!birth) return birth.error();
    auto adjoint = photon_adjoint(layers, *birth, Quantity::dose(geometry), ImportanceModel::Buildup);
    if (!adjoint) return adjoint.error();
    LogTable photon;
    photon.step = radius / static_cast<double>(kTabulatedPoints - 1);
    for (std::size_t j = 0; j < kTabulatedPoints; ++j)
        photon.value.push_back(std::log(std::fmax((*adjoint)(photon.step * static_cast<double>(j)), FLOOR)));

    // Abar(r): A over the capture photons of a neutron starting at r (ln, relative to r = 0).
    const auto averaged = [&](double r) {
        double sum = 0.0;
        for (const auto& [rho, photons] : emission) {
            double mean = 0.0;
            for (int j = 0; j < kDirectionNodes; ++j) {
                const double u = -1.0 + (2.0 * j + 1.0) / kDirectionNodes;
                const double at = std::sqrt(std::fmax(r * r + rho * rho + 2.0 * r * rho * u, 0.0));
                if (at <= radius) mean += std::exp(photon.at(at));
            }
            sum += photons * mean / kDirectionNodes;
        }
        return sum / emitted;
    };
    const double at_source = averaged(0.0);
    if (!(at_source > 0.0)) return neutron_weight;
    auto shape = std::make_shared<LogTable>();
    shape->step = radius / static_cast<double>(kImportancePoints - 1);
    for (std::size_t k = 0; k < kImportancePoints; ++k)
        shape->value.push_back(std::log(std::fmax(averaged(shape->step * static_cast<double>(k)) / at_source, FLOOR)));

    const double total = neutron_dose + photon_dose;
    return ImportanceFunction([neutron_weight, shape, neutron_dose, photon_dose, total](double r) -> Result<double> {
        if (r <= 0.0) return 1.0;
        auto w = neutron_weight(r);
        if (!w) return w.error();
        const double importance = neutron_dose / std::fmax(*w, FLOOR) + photon_dose * std::exp(shape->at(r));
        return total / std::fmax(importance, FLOOR);
    });
}

Result<ImportanceFunction> buildup_importance(const std::vector<Layer>& layers, const Source& source,
                                              const Quantity& quantity, HydrogenBinding hydrogen) {
    if (source.particle == Particle::Neutron && quantity.kind != QuantityKind::SecondaryPhotonDose) {
        bool has_material = false;
        for (const Layer& layer : layers) has_material = has_material || layer.material.has_value();
        if (has_material) {
            // Where the removal-diffusion model cannot serve (energies beyond its groups, nuclides
            // without group constants), the uncollided estimate does, with its own errors.
            auto field = removal_diffusion_importance(layers, source, quantity, hydrogen);
            if (field) return field;
        }
    }
    if (source.particle != Particle::Photon || quantity.kind == QuantityKind::SecondaryPhotonDose) {
        auto estimate = std::make_shared<ImportanceEstimate>(layers, source, quantity);
        return ImportanceFunction([estimate](double r) { return estimate->at(r); });
    }
    std::vector<SpectrumLine> lines;
    if (source.energy.is_mono()) {
        if (!(source.energy.mono() > 0.0)) return CalcError::invalid_energy(source.energy.mono());
        lines.push_back({source.energy.mono(), 1.0});
    } else {
        auto normalised = normalise_spectrum(source.energy.spectrum());
        if (!normalised) return normalised.error();
        for (const auto& [e, w] : *normalised) {
            if (!(e > 0.0)) return CalcError::invalid_energy(e);
            lines.push_back({e, w});
        }
    }
    // The photon's own importance with build-up: the dose at R of a source photon at r.
    return secondary_photon_importance(layers, std::move(lines), quantity, ImportanceModel::Buildup);
}

// ---------------------------------------------------------------------------------------------
// The photon energy groups of a plan
// ---------------------------------------------------------------------------------------------

namespace {

// The photon spectrum the plan is shaped by: the source lines, or the secondary photons' birth lines.
Result<std::vector<SpectrumLine>> planned_photon_lines(const std::vector<Layer>& layers, const Source& source,
                                                       const Quantity& quantity) {
    if (quantity.kind == QuantityKind::SecondaryPhotonDose) {
        return secondary_photon_birth_spectrum(layers, highest_source_energy(source));
    }
    std::vector<SpectrumLine> lines;
    if (source.energy.is_mono()) {
        lines.push_back({source.energy.mono(), 1.0});
        return lines;
    }
    auto normalised = normalise_spectrum(source.energy.spectrum());
    if (!normalised) return normalised.error();
    for (const auto& [e, w] : *normalised) lines.push_back({e, w});
    return lines;
}

}  // namespace

Result<PhotonGroupBounds> photon_group_lower_bounds(const std::vector<Layer>& layers, const Source& source,
                                                    const Quantity& quantity, double top,
                                                    const std::vector<double>& r_grid) {
    auto lines = planned_photon_lines(layers, source, quantity);
    if (!lines) return lines.error();
    auto whole = photon_adjoint(layers, *lines, quantity, ImportanceModel::Buildup);
    if (!whole) return whole.error();
    const double at_source = (*whole)(0.0);
    std::vector<double> bounds = photon_group_bounds(top);
    std::vector<std::vector<double>> table;
    for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
        std::vector<SpectrumLine> in_group;
        for (const SpectrumLine& l : *lines) {
            if (l.energy_ev >= bounds[g] && (l.energy_ev < bounds[g + 1] || g + 2 == bounds.size())) {
                in_group.push_back(l);
            }
        }
        if (in_group.empty()) in_group.push_back({std::fmax(std::sqrt(bounds[g] * bounds[g + 1]), GP_LOW_EV), 1.0});
        double share = 0.0;
        for (const SpectrumLine& l : in_group) share += l.weight;
        for (SpectrumLine& l : in_group) l.weight /= share;
        auto adjoint = photon_adjoint(layers, in_group, quantity, ImportanceModel::Buildup);
        if (!adjoint) return adjoint.error();
        std::vector<double> row;
        for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
            const double a = (*adjoint)(0.5 * (r_grid[k] + r_grid[k + 1]));
            row.push_back(std::clamp(at_source / std::fmax(a, FLOOR), LOWER_BOUND_FLOOR, UPPER_BOUND_CAP));
        }
        table.push_back(std::move(row));
    }
    return PhotonGroupBounds{std::move(bounds), std::move(table)};
}

Result<ImportanceFunction> secondary_photon_plan_importance(const std::vector<Layer>& layers, const Source& source,
                                                            const Quantity& quantity, ImportanceModel model) {
    const double energy = highest_source_energy(source);
    if (!(energy > 0.0)) return CalcError::invalid_energy(energy);
    auto check = dose_coefficient(1e6, Particle::Photon, quantity.geometry);
    if (!check && check.error().kind == CalcError::Kind::UnknownDoseGeometry) return check.error();
    auto birth = secondary_photon_birth_spectrum(layers, energy);
    if (!birth) return birth.error();
    return secondary_photon_importance(layers, std::move(*birth), quantity, model);
}

}  // namespace corvane
