// Capture photons of the removal-diffusion field and the coupled dose (see removal_diffusion.hpp).
#include <algorithm>
#include <cmath>
#include <limits>

#include "removal_diffusion.hpp"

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

// Photons per unit flux and per cm^3 of one layer, by group and photon bin.
struct LayerEmission {
    double photons[G][kPhotonBins] = {};
};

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

double capture_photon_buildup(const BuildupModel& model, double /*energy_ev*/, const Material* /*material*/,
                              double tau) {
    return evaluate_buildup(model, tau);
}

Result<CoupledDose> coupled_dose(const std::vector<Layer>& layers, const EnergySpec& energy,
                                 std::string_view geometry, const BuildupModel& photon_buildup) {
    auto field_result = removal_diffusion_field(layers, energy, geometry);
    if (!field_result) return std::move(field_result.error());
    const DiffusionField& field = *field_result;
    const std::size_t cells = field.layer_of_cell.size();
    const double radius = field.edges.back();

    CoupledDose out;
    out.total_distance_cm = radius;
    out.neutron_dose = field.removal_dose + field.diffusion_dose;

    // Capture spectra of the layers; the energy of each bin is the photon-weighted mean of what
    // the shield's nuclides put into it.
    std::vector<LayerEmission> emission(layers.size());
    double bin_photons[kPhotonBins] = {}, bin_energy[kPhotonBins] = {};
    for (std::size_t l = 0; l < layers.size(); ++l) {
        if (!layers[l].material) continue;
        const Material& material = *layers[l].material;
        const std::vector<EngineNuclide>* nuclides = material.engine_nuclides();
        if (nuclides == nullptr) return material.resolved().error();
        for (const EngineNuclide& n : *nuclides) {
            const double density = material.density() * n.mass_fraction * AVOGADRO / n.mass * BARN_CM2;
            const NuclideThermalRecord* record = find_thermal_record(n.name);
            if (record == nullptr || !record->has_photons) {
                if (record == nullptr || record->capture_b > 0.0) out.nuclides_without_photons.emplace_back(n.name);
                continue;
            }
            for (const CapturePhoton& p : capture_photons(*record)) {
                const std::size_t b = photon_bin(p.energy_ev);
                double weight_sum = 0.0;
                for (std::size_t g = 0; g < G; ++g) {
                    const double rate = p.per_alpha ? (g + 1 == G ? record->alpha_b * kMaxwellFactor : 0.0)
                                                    : record->groups[g].capture;
                    const double photons = density * rate * p.per_reaction;
                    emission[l].photons[g][b] += photons;
                    weight_sum += photons;
                }
                bin_photons[b] += weight_sum;
                bin_energy[b] += weight_sum * p.energy_ev;
            }
        }
    }
    std::sort(out.nuclides_without_photons.begin(), out.nuclides_without_photons.end());
    out.nuclides_without_photons.erase(
        std::unique(out.nuclides_without_photons.begin(), out.nuclides_without_photons.end()),
        out.nuclides_without_photons.end());

    // Photons born per cell and bin, per source neutron, in the bins that receive any.
    std::vector<std::size_t> active;
    for (std::size_t k = 0; k < kPhotonBins; ++k)
        if (bin_photons[k] > 0.0) active.push_back(k);
    std::vector<double> born(cells * kPhotonBins, 0.0);
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t l = field.layer_of_cell[i];
        if (!layers[l].material) continue;
        const double a = field.edges[i], b = field.edges[i + 1];
        const double volume = FOUR_PI / 3.0 * (b * b * b - a * a * a);
        for (std::size_t g = 0; g < G; ++g) {
            const double captures = volume * field.flux[i * G + g];
            if (captures <= 0.0) continue;
            for (const std::size_t k : active) born[i * kPhotonBins + k] += captures * emission[l].photons[g][k];
        }
    }

    // Transport to the detector point on the outer surface.
    const Material* outer_material = nullptr;
    for (const Layer& layer : layers)
        if (layer.material) outer_material = &*layer.material;
    std::vector<double> mu(layers.size(), 0.0);
    for (const std::size_t k : active) {
        const double e = bin_energy[k] / bin_photons[k];
        auto h = dose_coefficient(e, Particle::Photon, geometry);
        if (!h) continue;  // below the coefficient table: the bin adds nothing, as in the secondary-gamma model
        for (std::size_t l = 0; l < layers.size(); ++l) {
            auto sigma = macroscopic_cross_section(layers[l], e, Particle::Photon);
            if (!sigma) return std::move(sigma.error());
            mu[l] = *sigma;
        }
        double tau_outside = 0.0;  // optical thickness from the outer edge of cell i to the surface
        double dose = 0.0;
        for (std::size_t i = cells; i-- > 0;) {
            const double width = field.edges[i + 1] - field.edges[i];
            const double step = mu[field.layer_of_cell[i]] * width;
            const double photons = born[i * kPhotonBins + k];
            if (photons > 0.0 && tau_outside < kOpaque) {
                const double r = 0.5 * (field.edges[i] + field.edges[i + 1]);
                const double tau = tau_outside + 0.5 * step;
                dose += photons * shell_source_flux(r, radius, tau) *
                        capture_photon_buildup(photon_buildup, e, outer_material, tau);
            }
            tau_outside += step;
        }
        out.capture_photon_dose += dose * *h * PSV_TO_SV;
    }

    // Inelastic (and other prompt) photons of the source neutrons, by the secondary-gamma model.
    Spectrum lines;
    if (energy.is_mono()) {
        lines.emplace_back(energy.mono(), 1.0);
    } else {
        auto normalised = normalise_spectrum(energy.spectrum());
        if (!normalised) return std::move(normalised.error());
        lines = std::move(*normalised);
    }
    for (const auto& [e, w] : lines) {
        auto secondary = secondary_gamma_dose(layers, e, geometry, BuildupModel::none());
        if (!secondary) return std::move(secondary.error());
        out.inelastic_photon_dose += w * secondary->secondary_photon_dose;
    }

    out.photon_dose = out.capture_photon_dose + out.inelastic_photon_dose;
    out.total_dose = out.neutron_dose + out.photon_dose;
    return out;
}

}  // namespace corvane
