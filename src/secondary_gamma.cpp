// Coupled neutron + secondary gamma dose: the neutron dose at the outer surface plus the dose of
// the photons the neutrons produce in every material layer.
#include "secondary_gamma.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "interpolation.hpp"
#include "nuclide_data.hpp"

namespace corvane {

namespace {

struct LineTerm {
    std::uint32_t energy;  // index into the emitter's photon energies
    double sigma_density;  // (sigma x N) x 1e-24: photons per cm per unit neutron flux
};

struct BinTerm {
    std::uint32_t energy;  // mid energy of the bin
    double weight;         // width x (f0 + f1) x 0.5, the trapezoid of the spectrum
};

struct ContinuumTerm {
    double sigma_density;  // (sigma x N) x 1e-24 of the reaction
    std::vector<BinTerm> bins;
};

struct NuclideTerms {
    std::string_view name;
    bool mass_known = false;
    std::vector<LineTerm> lines;
    std::vector<ContinuumTerm> continua;
};

// Photon cross section (1/cm) of one material at the photon energies of one emitting material.
struct AttenuationTable {
    Material target;
    std::vector<double> sigma;
    std::vector<unsigned char> ok;
};

// What the photon production of one material needs: its nuclides' terms at the neutron energy,
// the distinct photon energies they emit, the dose coefficient at each, and the attenuation of
// each material that the photons cross (filled as stacks ask for them).
struct Emitter {
    explicit Emitter(const Material& m) : material(m) {}

    Material material;
    std::optional<Result<double>> neutron_sigma;
    bool terms_built = false;
    std::vector<NuclideTerms> nuclides;
    std::vector<double> energies;
    std::vector<std::uint32_t> ascending;  // indices of `energies` in ascending order of energy
    std::vector<double> log_energies;      // std::log of each energy
    std::vector<std::optional<double>> dose;
    std::vector<std::unique_ptr<AttenuationTable>> attenuation;  // boxed: stacks hold pointers to them
    // Element photon cross sections (barns) at `energies`, by element symbol.
    std::unordered_map<std::string, std::vector<std::optional<double>>> element_sigma;
};

// Production data of one nuclide at the neutron energy, as the lookups give them.
struct Production {
    std::vector<std::pair<double, double>> lines;
    std::vector<SecondaryPhotonSpectrum> continua;
};

}  // namespace

void interpolate_ascending(std::span<const double> grid, std::span<const double> values,
                           const std::vector<double>& xs, const std::vector<double>& log_xs,
                           const std::vector<std::uint32_t>& ascending, std::vector<std::optional<double>>& out) {
    out.assign(xs.size(), std::nullopt);
    const std::size_t n = grid.size();
    if (n < 2) return;
    std::size_t above = 0;  // first grid index with grid[above] > x
    std::size_t interval = n;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0, ly0 = 0, dly = 0, lx0 = 0, dlx = 0;
    bool linear = false;
    for (const std::uint32_t k : ascending) {
        const double x = xs[k];
        if (!(x >= grid[0] && x <= grid[n - 1])) continue;
        while (above < n && grid[above] <= x) ++above;
        std::size_t i = above - 1;
        if (i > n - 2) i = n - 2;
        if (i != interval) {
            interval = i;
            x0 = grid[i];
            x1 = grid[i + 1];
            y0 = values[i];
            y1 = values[i + 1];
            linear = x0 <= 0.0 || x1 <= 0.0 || y0 <= 0.0 || y1 <= 0.0;
            if (!linear) {
                ly0 = std::log(y0);
                dly = std::log(y1) - ly0;
                lx0 = std::log(x0);
                dlx = std::log(x1) - lx0;
            }
        }
        if (x == x0) {
            out[k] = y0;
        } else if (x == x1) {
            out[k] = y1;
        } else {
            out[k] = linear ? y0 + (y1 - y0) * ((x - x0) / (x1 - x0)) : std::exp(ly0 + dly * ((log_xs[k] - lx0) / dlx));
        }
    }
}

void discrete_photon_lines_of(const PhotonProductionView* record, double neutron_energy_ev,
                              std::vector<std::pair<double, double>>& out) {
    out.clear();
    if (record == nullptr || record->lines == nullptr) return;
    const DiscreteLinesView& block = *record->lines;
    const std::span<const double> grid = block.energy;
    const std::size_t n = grid.size();
    const double x = neutron_energy_ev;
    if (n < 2 || !(x >= grid[0] && x <= grid[n - 1])) return;  // every line is 0 outside its grid
    std::size_t i = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), x) - grid.begin()) - 1;
    if (i > n - 2) i = n - 2;
    const double x0 = grid[i], x1 = grid[i + 1];
    const bool log_x = x0 > 0.0 && x1 > 0.0;
    const double q = log_x ? (std::log(x) - std::log(x0)) / (std::log(x1) - std::log(x0)) : 0.0;
    for (std::size_t k = 0; k < block.line_energies.size(); ++k) {
        const std::span<const double> values = block.line(k);
        const double y0 = values[i], y1 = values[i + 1];
        double y;
        if (x == x0) {
            y = y0;
        } else if (x == x1) {
            y = y1;
        } else if (!log_x || y0 <= 0.0 || y1 <= 0.0) {
            y = y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
        } else {
            const double ly0 = std::log(y0);
            y = std::exp(ly0 + (std::log(y1) - ly0) * q);
        }
        if (y > 0.0) out.emplace_back(block.line_energies[k], y);
    }
}

struct SecondaryGammaCache::Impl {
    bool keyed = false;
    std::uint64_t energy_bits = 0;
    std::string geometry;
    std::optional<Result<double>> neutron_dose_coefficient;
    std::vector<std::unique_ptr<Emitter>> emitters;
    std::unordered_map<std::string, Production> production;

    void clear() {
        keyed = false;
        geometry.clear();
        neutron_dose_coefficient.reset();
        emitters.clear();
        production.clear();
    }

    void key(double energy_ev, std::string_view geometry_name) {
        const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
        if (keyed && bits == energy_bits && geometry == geometry_name) return;
        clear();
        keyed = true;
        energy_bits = bits;
        geometry.assign(geometry_name);
    }

    double energy() const { return std::bit_cast<double>(energy_bits); }

    Emitter& emitter(const Material& material) {
        for (auto& e : emitters) {
            if (e->material.identity() == material.identity()) return *e;
        }
        emitters.push_back(std::make_unique<Emitter>(material));
        return *emitters.back();
    }

    const Result<double>& neutron_sigma(Emitter& e) {
        if (!e.neutron_sigma) e.neutron_sigma = material_cross_section(e.material, energy(), Particle::Neutron);
        return *e.neutron_sigma;
    }

    const Production& production_of(std::string_view nuclide) {
        auto it = production.find(std::string(nuclide));
        if (it != production.end()) return it->second;
        Production p;
        discrete_photon_lines_of(find_photon_production_record(nuclide), energy(), p.lines);
        p.continua = continuum_photon_spectra(nuclide, energy());
        return production.emplace(std::string(nuclide), std::move(p)).first->second;
    }

    void build_terms(Emitter& e);
    const AttenuationTable& attenuation(Emitter& e, const Material& target);
};

void SecondaryGammaCache::Impl::build_terms(Emitter& e) {
    if (e.terms_built) return;
    e.terms_built = true;
    const std::vector<EngineNuclide>* nuclides = e.material.engine_nuclides();
    if (nuclides == nullptr) return;

    std::unordered_map<std::uint64_t, std::uint32_t> index;
    auto energy_index = [&](double photon_energy) {
        auto [it, inserted] = index.emplace(std::bit_cast<std::uint64_t>(photon_energy),
                                            static_cast<std::uint32_t>(e.energies.size()));
        if (inserted) e.energies.push_back(photon_energy);
        return it->second;
    };

    const double rho = e.material.density();
    for (const EngineNuclide& n : *nuclides) {
        NuclideTerms terms;
        terms.name = n.name;
        terms.mass_known = n.mass_known;
        if (n.mass_known) {
            const double atom_density = rho * n.mass_fraction * AVOGADRO / n.mass;
            const Production& p = production_of(n.name);
            for (const auto& [photon_energy, sigma] : p.lines) {
                terms.lines.push_back({energy_index(photon_energy), sigma * atom_density * 1e-24});
            }
            for (const SecondaryPhotonSpectrum& s : p.continua) {
                if (s.energies.size() < 2) continue;
                ContinuumTerm c{s.cross_section * atom_density * 1e-24, {}};
                for (std::size_t j = 1; j < s.energies.size(); ++j) {
                    const double width = s.energies[j] - s.energies[j - 1];
                    if (width <= 0.0) continue;
                    const double mid = (s.energies[j - 1] + s.energies[j]) * 0.5;
                    if (mid <= 0.0) continue;
                    c.bins.push_back({energy_index(mid), width * (s.values[j - 1] + s.values[j]) * 0.5});
                }
                terms.continua.push_back(std::move(c));
            }
        }
        e.nuclides.push_back(std::move(terms));
    }

    e.ascending.resize(e.energies.size());
    std::iota(e.ascending.begin(), e.ascending.end(), 0u);
    std::sort(e.ascending.begin(), e.ascending.end(),
              [&](std::uint32_t a, std::uint32_t b) { return e.energies[a] < e.energies[b]; });
    e.log_energies.reserve(e.energies.size());
    for (const double photon_energy : e.energies) e.log_energies.push_back(std::log(photon_energy));

    // A stored geometry name finds its record directly (upper-casing leaves it unchanged); any
    // other spelling goes through the keyed lookup, which folds the case.
    const CrossSectionView* record = is_dose_geometry_name(geometry) ? find_dose_record(Particle::Photon, geometry)
                                                                     : nullptr;
    if (record != nullptr) {
        interpolate_ascending(record->energy, record->values, e.energies, e.log_energies, e.ascending, e.dose);
    } else {
        e.dose.reserve(e.energies.size());
        for (const double photon_energy : e.energies) {
            auto d = dose_coefficient(photon_energy, Particle::Photon, geometry);
            e.dose.push_back(d ? std::optional<double>(*d) : std::nullopt);
        }
    }
}

// The same sums, in the same order, as material_cross_section for photons, for all the emitter's
// energies at once; the element cross sections are shared by every target material.
const AttenuationTable& SecondaryGammaCache::Impl::attenuation(Emitter& e, const Material& target) {
    for (const auto& table : e.attenuation) {
        if (table->target.identity() == target.identity()) return *table;
    }
    const std::size_t m = e.energies.size();
    auto boxed = std::make_unique<AttenuationTable>(
        AttenuationTable{target, std::vector<double>(m, 0.0), std::vector<unsigned char>(m, 0)});
    AttenuationTable& table = *boxed;
    const std::vector<EngineNuclide>* nuclides = target.engine_nuclides();
    if (nuclides != nullptr) {
        std::vector<double> sum(m, 0.0);
        std::vector<unsigned char> ok(m, 1);
        for (const EngineNuclide& n : *nuclides) {
            const std::string_view element = element_of_nuclide(n.name);
            auto it = e.element_sigma.find(std::string(element));
            if (it == e.element_sigma.end()) {
                std::vector<std::optional<double>> sigma;
                if (n.photon != nullptr) {
                    interpolate_ascending(n.photon->energy, n.photon->values, e.energies, e.log_energies, e.ascending,
                                          sigma);
                } else {
                    sigma.assign(m, std::nullopt);
                }
                // Where the table has no value the keyed lookup has the last word, as in
                // material_cross_section.
                for (std::size_t j = 0; j < m; ++j) {
                    if (sigma[j]) continue;
                    if (auto looked_up = photon_cross_section(element, e.energies[j])) sigma[j] = *looked_up;
                }
                it = e.element_sigma.emplace(std::string(element), std::move(sigma)).first;
            }
            const std::vector<std::optional<double>>& sigma = it->second;
            for (std::size_t j = 0; j < m; ++j) {
                if (!sigma[j] || !n.mass_known) {
                    ok[j] = 0;
                    continue;
                }
                sum[j] += *sigma[j] * BARN_CM2 * n.mass_fraction * AVOGADRO / n.mass;
            }
        }
        const double rho = target.density();
        for (std::size_t j = 0; j < m; ++j) {
            table.ok[j] = ok[j];
            if (ok[j]) table.sigma[j] = rho * sum[j];
        }
    }
    e.attenuation.push_back(std::move(boxed));
    return table;
}

SecondaryGammaCache::SecondaryGammaCache() : impl_(std::make_unique<Impl>()) {}
SecondaryGammaCache::~SecondaryGammaCache() = default;
SecondaryGammaCache::SecondaryGammaCache(SecondaryGammaCache&&) noexcept = default;
SecondaryGammaCache& SecondaryGammaCache::operator=(SecondaryGammaCache&&) noexcept = default;
void SecondaryGammaCache::clear() { impl_->clear(); }

namespace {

// The error the straightforward evaluation returns for a discrete line whose photon optical
// thickness could not be formed: the first failing layer from the emitting one outward.
CalcError photon_path_error(const std::vector<Layer>& layers, std::size_t from, double photon_energy) {
    for (std::size_t k = from; k < layers.size(); ++k) {
        auto sigma = macroscopic_cross_section(layers[k], photon_energy, Particle::Photon);
        if (!sigma) return std::move(sigma.error());
    }
    return CalcError::data_loading("photon cross section inconsistent with its table");
}

struct PathLayer {
    const AttenuationTable* table;  // nullptr for a void layer
    double thickness;
};

}  // namespace

Result<SecondaryGammaDose> secondary_gamma_dose(const std::vector<Layer>& layers, double energy_ev,
                                                std::string_view geometry, const BuildupModel& buildup,
                                                SecondaryGammaCache& cache) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);
    SecondaryGammaCache::Impl& c = cache.impl();
    c.key(energy_ev, geometry);

    double total_distance = 0.0;
    for (const Layer& layer : layers) total_distance += layer.thickness;

    auto neutron = point_kernel_flux(layers, energy_ev, Particle::Neutron, buildup);
    if (!neutron) return std::move(neutron.error());
    if (!c.neutron_dose_coefficient) {
        c.neutron_dose_coefficient = dose_coefficient(energy_ev, Particle::Neutron, geometry);
    }
    if (!*c.neutron_dose_coefficient) return c.neutron_dose_coefficient->error();
    const double neutron_coefficient = **c.neutron_dose_coefficient;

    const std::size_t n = layers.size();
    std::vector<Emitter*> emitters(n, nullptr);
    std::vector<double> sigma_n(n, 0.0);
    std::vector<double> tau_inner(n + 1, 0.0);  // neutron optical thickness at each inner boundary
    std::vector<double> inner(n + 1, 0.0);      // radius of each inner boundary
    for (std::size_t i = 0; i < n; ++i) {
        if (layers[i].material) {
            emitters[i] = &c.emitter(*layers[i].material);
            const Result<double>& s = c.neutron_sigma(*emitters[i]);
            if (!s) return s.error();
            sigma_n[i] = *s;
        }
        tau_inner[i + 1] = tau_inner[i] + sigma_n[i] * layers[i].thickness;
        inner[i + 1] = inner[i] + layers[i].thickness;
    }

    double gamma = 0.0;
    std::vector<PathLayer> path;
    path.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (emitters[i] == nullptr) continue;
        Emitter& e = *emitters[i];
        const Material& material = *layers[i].material;
        if (material.engine_nuclides() == nullptr) return material.resolved().error();
        c.build_terms(e);

        const double t = layers[i].thickness;
        const double tau_mid = tau_inner[i] + sigma_n[i] * t * 0.5;
        const double buildup_mid = evaluate_buildup(buildup, tau_mid);
        const double r_mid = inner[i] + t * 0.5;
        const double flux_mid = std::exp(-tau_mid) * (1.0 / (FOUR_PI * r_mid * r_mid)) * buildup_mid;
        const double to_detector = total_distance - r_mid;
        const double spread = 1.0 / (FOUR_PI * to_detector * to_detector);

        path.clear();
        for (std::size_t k = i; k < n; ++k) {
            path.push_back({layers[k].material ? &c.attenuation(e, *layers[k].material) : nullptr, layers[k].thickness});
        }
        const AttenuationTable& here = *path[0].table;

        for (const NuclideTerms& nuclide : e.nuclides) {
            if (!nuclide.mass_known) return nuclide_mass(nuclide.name).error();

            for (const LineTerm& line : nuclide.lines) {
                const double born = line.sigma_density * flux_mid * 4.0 * PI * r_mid * r_mid * t;
                const std::uint32_t j = line.energy;
                if (!here.ok[j]) return photon_path_error(layers, i, e.energies[j]);
                double tau = here.sigma[j] * t * 0.5;
                for (std::size_t k = 1; k < path.size(); ++k) {
                    const PathLayer& p = path[k];
                    if (p.table == nullptr) {
                        tau += 0.0 * p.thickness;
                    } else {
                        if (!p.table->ok[j]) return photon_path_error(layers, i, e.energies[j]);
                        tau += p.table->sigma[j] * p.thickness;
                    }
                }
                const std::optional<double>& d = e.dose[j];
                if (d) gamma += born * spread * std::exp(-tau) * *d * 1e-12;
            }

            for (const ContinuumTerm& continuum : nuclide.continua) {
                const double born = continuum.sigma_density * flux_mid * 4.0 * PI * r_mid * r_mid * t;
                for (const BinTerm& bin : continuum.bins) {
                    const std::uint32_t j = bin.energy;
                    double tau = here.ok[j] ? here.sigma[j] * t * 0.5 : 0.0;
                    for (std::size_t k = 1; k < path.size(); ++k) {
                        const PathLayer& p = path[k];
                        if (p.table == nullptr) {
                            tau += 0.0 * p.thickness;
                        } else if (p.table->ok[j]) {
                            tau += p.table->sigma[j] * p.thickness;
                        }
                    }
                    const std::optional<double>& d = e.dose[j];
                    if (d) gamma += std::exp(-tau) * (bin.weight * born * spread) * *d * 1e-12;
                }
            }
        }
    }

    SecondaryGammaDose out;
    out.neutron_dose = neutron->flux * neutron_coefficient * 1e-12;
    out.secondary_photon_dose = gamma;
    out.total_dose = out.neutron_dose + gamma;
    out.total_distance_cm = total_distance;
    out.source_strength = 1.0;
    return out;
}

Result<SecondaryGammaDose> secondary_gamma_dose(const std::vector<Layer>& layers, double energy_ev,
                                                std::string_view geometry, const BuildupModel& buildup) {
    SecondaryGammaCache cache;
    return secondary_gamma_dose(layers, energy_ev, geometry, buildup, cache);
}

}  // namespace corvane
