// Removal and diffusion legs of the removal-diffusion neutron model (see removal_diffusion.hpp).
#include <algorithm>
#include <cmath>

#include "interpolation.hpp"
#include "kernel_formulas.hpp"
#include "nuclide_data.hpp"
#include "removal_diffusion.hpp"

namespace corvane {

namespace {

constexpr std::size_t G = kDiffusionGroups;
// Mesh: kTargetCells cells over the stack, none wider than kMaxCellCm (a fraction of the
// thermal diffusion length of hydrogenous shields, 3 to 5 cm) nor narrower than kMinCellCm.
constexpr std::size_t kTargetCells = 64;
constexpr double kMaxCellCm = 2.0;
constexpr double kMinCellCm = 0.1;
constexpr std::size_t kMinCellsPerLayer = 4;
constexpr double kVoidDiffusionCm = 1.0e4;  // material without any cross section in a group
constexpr double kThermalEv = 0.0253;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr std::size_t kLethargyPoints = 4;  // dose coefficient samples per (narrow) group

struct MaterialGroups {
    double diffusion[G] = {};           // D, cm
    double removal[G] = {};             // Sigma_t - Sigma_(g->g), 1/cm
    double transfer[G][G] = {};         // Sigma_(g->h), 1/cm
};

// Atom density in atoms/(b cm) of each resolved nuclide, or the first error.
Result<std::vector<double>> atom_densities(const Material& material) {
    const std::vector<EngineNuclide>* nuclides = material.engine_nuclides();
    if (nuclides == nullptr) return material.resolved().error();
    std::vector<double> out;
    out.reserve(nuclides->size());
    for (const EngineNuclide& n : *nuclides) {
        if (!n.mass_known) return nuclide_mass(n.name).error();
        out.push_back(nuclide_atoms_per_barn_cm(material.density(), n));
    }
    return out;
}

// x in (0, 1) with c artanh(x) = x, the relaxation of the fundamental transport mode in units
// of Sigma_t for isotropic scattering with c secondaries per collision; 0 when c >= 1. Newton's
// method on tanh(y) = c y, y = artanh(x), from above the root (the function is concave there).
double asymptotic_relaxation(double c) {
    if (c >= 1.0) return 0.0;
    if (c < 1e-3) return 1.0;
    double y = std::max(std::sqrt(3.0 * (1.0 - c) / c) + 1.0, 1.0 / c);  // tanh(y) < c y here
    for (int i = 0; i < 40; ++i) {
        const double t = std::tanh(y);
        const double step = (t - c * y) / ((1.0 - t * t) - c);
        y -= step;
        if (std::abs(step) < 1e-12 * y) break;
    }
    return std::tanh(y);
}

Result<MaterialGroups> material_groups(const Material& material) {
    auto densities = atom_densities(material);
    if (!densities) return std::move(densities.error());
    const std::vector<EngineNuclide>& nuclides = *material.engine_nuclides();
    double total[G] = {}, transport[G] = {}, forward[G] = {};
    MaterialGroups out;
    for (std::size_t k = 0; k < nuclides.size(); ++k) {
        const NuclideThermalRecord* record = find_thermal_record(nuclides[k].name);
        if (record == nullptr) continue;  // the free neutron: no collisions of its own
        const double n = (*densities)[k];
        for (std::size_t g = 0; g < G; ++g) {
            const DiffusionGroupConstants& c = record->groups[g];
            total[g] += n * c.total;
            transport[g] += n * c.transport;
            // The thermal group scatters only into itself: its transport cross section holds
            // the mean lab cosine of all its scattering, mu sigma_s = total - transport.
            if (g + 1 == G) forward[g] += n * (c.total - c.transport);
            for (std::size_t h = 0; h < G; ++h) out.transfer[g][h] += n * record->groups[g].transfer[h];
        }
    }
    for (std::size_t g = 0; g < G; ++g) {
        out.removal[g] = std::max(total[g] - out.transfer[g][g], 0.0);
        if (transport[g] <= 0.0 || total[g] <= 0.0) {
            out.diffusion[g] = kVoidDiffusionCm;
            continue;
        }
        // Asymptotic diffusion theory: D makes the diffusion length that of the transport
        // equation's fundamental mode, kappa = x Sigma_t with c artanh(x) = x, c the in-group
        // scattering ratio, in-group scattering taken isotropic (Bell & Glasstone, "Nuclear
        // Reactor Theory", 1970, sec. 2.7). Where removal dominates, as for MeV neutrons in
        // hydrogenous media, plain diffusion would let the group penetrate far deeper than
        // transport does.
        // The thermal group scatters only into itself, with the mean lab cosine 2/(3A) of its
        // constants (2/3 for hydrogen): the transport approximation (Bell & Glasstone, 1970:
        // an anisotropic scattering sigma_s of mean cosine mu acts as an isotropic one of
        // sigma_s (1 - mu), with sigma_t lowered by mu sigma_s) puts that into the mode, and
        // with c -> 1 D tends to the diffusion-theory 1 / (3 Sigma_tr) instead of the isotropic
        // 1 / (3 Sigma_t). For water with the table's free-gas hydrogen (thermal elastic 30.1 b,
        // as the free-gas hydrogen of a Monte Carlo run without a bound scattering law) that
        // is 0.41 cm against 0.154 cm: thermal neutrons diffuse 1.6 times farther, and in a
        // shield a few diffusion lengths thick they leak out instead of being captured, as in
        // transport. (Bound water, with its larger thermal cross section, measures 0.16 cm:
        // Lamarsh, "Introduction to Nuclear Reactor Theory", 1966, table 5.2; the table has no
        // bound-hydrogen scattering.) In the slowing-down groups the in-group part of the
        // scattering has its own, unknown, anisotropy (for hydrogen, the forward collisions
        // that keep the neutron in its group), and the removal leg already carries the
        // forward-scattered neutrons of the source energy: those groups keep the isotropic
        // mode. A void passes the neutrons on (kVoidDiffusionCm).
        const double scattering = out.transfer[g][g] - forward[g];
        const double reduced_total = total[g] - forward[g];
        if (reduced_total <= 0.0) {
            out.diffusion[g] = 1.0 / (3.0 * transport[g]);
            continue;
        }
        const double c = std::clamp(scattering / reduced_total, 0.0, 1.0);
        const double x = asymptotic_relaxation(c);
        out.diffusion[g] = x > 0.0 ? (1.0 - c) / (x * x * reduced_total) : 1.0 / (3.0 * transport[g]);
    }
    return out;
}

std::size_t group_of(double energy_ev) {
    const std::span<const double> bounds = diffusion_group_bounds();
    for (std::size_t g = 0; g < G; ++g)
        if (energy_ev >= bounds[g + 1]) return g;
    return G - 1;
}

// Sigma_R at the source energy, 1/cm. Hydrogen: its total cross section, twice the removal
// table's sigma_t - sigma_el / 2 (capture is negligible at removal energies), exact in energy.
// Other nuclides: the transport cross section sigma_t - mu_lab sigma_el of the source energy's
// group, which counts an elastic collision by its deflection 1 - cos(theta) instead of by the
// hemisphere it scatters into; the hemisphere cut lets forward-peaked but deflecting elastic
// scattering of O, Si and Fe pass as unremoved.
Result<double> removal_cross_section(const Layer& layer, double energy_ev) {
    if (!layer.material) return 0.0;
    const Material& material = *layer.material;
    auto densities = atom_densities(material);
    if (!densities) return std::move(densities.error());
    const std::vector<EngineNuclide>& nuclides = *material.engine_nuclides();
    const std::size_t g = group_of(energy_ev);
    double sigma = 0.0;
    for (std::size_t k = 0; k < nuclides.size(); ++k) {
        const EngineNuclide& n = nuclides[k];
        double micro = 0.0;
        if (n.name == "H1") {
            auto table = neutron_cross_section(n.name, energy_ev);
            if (!table) return std::move(table.error());
            micro = 2.0 * *table;
        } else if (const NuclideThermalRecord* record = find_thermal_record(n.name)) {
            micro = record->groups[g].transport;
        }
        sigma += (*densities)[k] * micro;
    }
    return sigma;
}

}  // namespace

Result<std::vector<double>> group_dose_coefficients(std::string_view geometry) {
    const std::span<const double> bounds = diffusion_group_bounds();
    std::vector<double> out(G, 0.0);
    for (std::size_t g = 0; g + 1 < G; ++g) {
        const double ratio = bounds[g + 1] / bounds[g];
        double sum = 0.0;
        for (std::size_t k = 0; k < kLethargyPoints; ++k) {
            const double e = bounds[g] * std::pow(ratio, (static_cast<double>(k) + 0.5) / kLethargyPoints);
            auto h = dose_coefficient(e, Particle::Neutron, geometry);
            if (!h) return std::move(h.error());
            sum += *h;
        }
        out[g] = sum / kLethargyPoints;
    }
    auto thermal = dose_coefficient(kThermalEv, Particle::Neutron, geometry);
    if (!thermal) return std::move(thermal.error());
    out[G - 1] = *thermal;
    return out;
}

namespace {

void build_mesh(const std::vector<Layer>& layers, DiffusionField& field) {
    double radius = 0.0;
    for (const Layer& layer : layers) radius += layer.thickness;
    const double width = std::clamp(radius / kTargetCells, kMinCellCm, kMaxCellCm);
    field.edges.assign(1, 0.0);
    double inner = 0.0;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const double t = layers[l].thickness;
        const std::size_t cells = std::max(kMinCellsPerLayer, static_cast<std::size_t>(std::ceil(t / width)));
        for (std::size_t c = 1; c <= cells; ++c) {
            field.edges.push_back(c == cells ? inner + t : inner + t * static_cast<double>(c) / cells);
            field.layer_of_cell.push_back(l);
        }
        inner += t;
    }
}

// Thomas algorithm on (lower, diagonal, upper) with right-hand side rhs; the answer in rhs.
void solve_tridiagonal(std::vector<double>& lower, std::vector<double>& diagonal, std::vector<double>& upper,
                       std::vector<double>& rhs) {
    const std::size_t n = rhs.size();
    for (std::size_t i = 1; i < n; ++i) {
        const double m = lower[i] / diagonal[i - 1];
        diagonal[i] -= m * upper[i - 1];
        rhs[i] -= m * rhs[i - 1];
    }
    rhs[n - 1] /= diagonal[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) rhs[i] = (rhs[i] - upper[i] * rhs[i + 1]) / diagonal[i];
}

}  // namespace

Result<DiffusionField> removal_diffusion_field(const std::vector<Layer>& layers, const EnergySpec& energy,
                                               std::string_view geometry) {
    Spectrum lines;
    if (energy.is_mono()) {
        lines.emplace_back(energy.mono(), 1.0);
    } else {
        auto normalised = normalise_spectrum(energy.spectrum());
        if (!normalised) return std::move(normalised.error());
        lines = std::move(*normalised);
    }
    for (const auto& [e, w] : lines)
        if (e <= 0.0) return CalcError::invalid_energy(e);

    if (layers.empty()) return CalcError::invalid_thickness(0.0);
    DiffusionField field;
    build_mesh(layers, field);
    const std::size_t cells = field.layer_of_cell.size();
    const double radius = field.edges.back();

    std::vector<MaterialGroups> groups(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) {
        if (!layers[l].material) continue;  // no collisions; its diffusion coefficient depends on r
        auto m = material_groups(*layers[l].material);
        if (!m) return std::move(m.error());
        groups[l] = *m;
    }

    // Removal leg: the removal collisions of every source energy, cell by cell. A removal
    // collision is a scattering out of the source energy's group (at the material's transfer
    // cross sections), an absorption, or, for what the removal cross section counts beyond
    // those, a deflection within the group; each feeds the group it lands in.
    std::vector<double> source(cells * G, 0.0);
    field.removal_track.assign(lines.size() * cells, 0.0);
    for (std::size_t line = 0; line < lines.size(); ++line) {
        const auto& [e, w] = lines[line];
        std::vector<double> sigma(layers.size(), 0.0);
        for (std::size_t l = 0; l < layers.size(); ++l) {
            auto s = removal_cross_section(layers[l], e);
            if (!s) return std::move(s.error());
            sigma[l] = *s;
        }
        auto h = dose_coefficient(e, Particle::Neutron, geometry);
        if (!h) return std::move(h.error());
        const std::size_t gs = group_of(e);
        double tau = 0.0;
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t l = field.layer_of_cell[i];
            const double next = tau + sigma[l] * (field.edges[i + 1] - field.edges[i]);
            const double removed = w * (std::exp(-tau) - std::exp(-next));
            tau = next;
            if (removed <= 0.0) continue;
            const double* row = groups[l].transfer[gs];
            const double total = groups[l].removal[gs] + row[gs];
            double out_of_group = 0.0;
            for (std::size_t g = 0; g < G; ++g)
                if (g != gs) out_of_group += row[g];
            const double absorption = std::max(total - out_of_group - row[gs], 0.0);
            const double track = removed / sigma[l];  // cm of removal-leg path in the cell
            field.removal_track[line * cells + i] = track;
            const double lost = out_of_group + absorption;
            const double scale = lost > sigma[l] ? sigma[l] / lost : 1.0;
            for (std::size_t g = 0; g < G; ++g)
                if (g != gs) source[i * G + g] += track * scale * row[g];
            source[i * G + gs] += track * std::max(sigma[l] - lost, 0.0);
        }
        const double flux = w * std::exp(-tau) / ((FOUR_PI * radius) * radius);
        field.removal_flux += flux;
        field.removal_dose += *h * flux * PSV_TO_SV;
    }

    // Diffusion leg: the groups from the fastest down, each fed by the removal source and the
    // scattering out of the faster groups.
    auto coefficients = group_dose_coefficients(geometry);
    if (!coefficients) return std::move(coefficients.error());
    field.flux.assign(cells * G, 0.0);
    field.source_lines = lines;
    std::vector<double> lower(cells), diagonal(cells), upper(cells), rhs(cells), volume(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const double a = field.edges[i], b = field.edges[i + 1];
        volume[i] = FOUR_PI / 3.0 * (b * b * b - a * a * a);
    }
    // A void shell: the neutrons stream through it, outward current conserved and flux falling
    // as 1/r^2. With the outgoing half-range flux phi = 2 J of the Marshak condition, Fick's law
    // J = -D dphi/dr gives that fall-off for D = r / 4.
    auto diffusion_coefficient = [&](std::size_t i, std::size_t g) {
        const std::size_t l = field.layer_of_cell[i];
        if (layers[l].material) return groups[l].diffusion[g];
        return std::max(0.25 * 0.5 * (field.edges[i] + field.edges[i + 1]), kMinCellCm);
    };
    for (std::size_t g = 0; g < G; ++g) {
        std::fill(lower.begin(), lower.end(), 0.0);
        std::fill(upper.begin(), upper.end(), 0.0);
        for (std::size_t i = 0; i < cells; ++i) {
            const MaterialGroups& m = groups[field.layer_of_cell[i]];
            diagonal[i] = m.removal[g] * volume[i];
            double in_scatter = 0.0;
            for (std::size_t f = 0; f < g; ++f) in_scatter += m.transfer[f][g] * field.flux[i * G + f];
            rhs[i] = source[i * G + g] + in_scatter * volume[i];
        }
        for (std::size_t i = 0; i + 1 < cells; ++i) {
            const double r = field.edges[i + 1];
            const double d0 = diffusion_coefficient(i, g);
            const double d1 = diffusion_coefficient(i + 1, g);
            const double half0 = 0.5 * (field.edges[i + 1] - field.edges[i]);
            const double half1 = 0.5 * (field.edges[i + 2] - field.edges[i + 1]);
            const double c = FOUR_PI * r * r / (half0 / d0 + half1 / d1);
            diagonal[i] += c;
            diagonal[i + 1] += c;
            upper[i] = -c;
            lower[i + 1] = -c;
        }
        // Marshak vacuum condition: the outgoing current at the surface is phi_s / 2.
        const std::size_t last = cells - 1;
        const double a = diffusion_coefficient(last, g) / (0.5 * (field.edges[cells] - field.edges[last]));
        diagonal[last] += FOUR_PI * radius * radius * a / (2.0 * a + 1.0);
        solve_tridiagonal(lower, diagonal, upper, rhs);
        for (std::size_t i = 0; i < cells; ++i) field.flux[i * G + g] = std::max(rhs[i], 0.0);
        // The scalar flux at the surface: sqrt(3) times the outgoing current J = phi_s / 2, the
        // emergent flux of the Milne problem (Case & Zweifel, "Linear Transport Theory", 1967,
        // ch. 6), 13 % below the Marshak phi_s, which over-states the flux a vacuum boundary sees.
        const double current = 0.5 * a * field.flux[last * G + g] / (a + 0.5);
        field.surface_flux[g] = kSqrt3 * current;
        field.diffusion_dose += (*coefficients)[g] * field.surface_flux[g] * PSV_TO_SV;
    }
    return field;
}

}  // namespace corvane
