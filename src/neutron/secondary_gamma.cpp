// Coupled neutron + secondary gamma dose: the neutron dose at the outer surface plus the dose of
// the photons the neutrons produce in every material layer.
#include "neutron/secondary_gamma.hpp"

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

#include "data/nuclide_data.hpp"
#include "kernel/attenuation.hpp"
#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "support/interpolation.hpp"

namespace corvane {

namespace {

struct LineTerm {
    std::uint32_t energy;  // index into the emitter's photon energies
    double sigma_density;  // (sigma x N) x BARN_CM2: photons per cm per unit neutron flux
};

struct BinTerm {
    std::uint32_t energy;  // mid energy of the bin
    double weight;         // width x (f0 + f1) x 0.5, the trapezoid of the spectrum
};

struct ContinuumTerm {
    double sigma_density;  // (sigma x N) x BARN_CM2 of the reaction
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
    std::vector<double> sigma;  // 0 where the lookup failed
    std::vector<unsigned char> ok;
    bool any_failed = false;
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
    // By material id of the target (see SecondaryGammaCache::Impl::material_id); boxed, because a
    // stack holds pointers to them while more are added.
    std::vector<std::unique_ptr<AttenuationTable>> attenuation;
    // Element photon cross sections (barns) at `energies`, by element symbol.
    std::unordered_map<std::string, std::vector<std::optional<double>>> element_sigma;
};

// Production data of one nuclide at the neutron energy, as the lookups give them.
struct Production {
    std::vector<std::pair<double, double>> lines;
    std::vector<SecondaryPhotonSpectrum> continua;
};

}  // namespace

void interpolate_ascending(std::span<const double> grid, std::span<const double> values, const std::vector<double>& xs,
                           const std::vector<double>& log_xs, const std::vector<std::uint32_t>& ascending,
                           std::vector<std::optional<double>>& out) {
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
    const std::size_t i = interval_index(grid, x);
    const double x0 = grid[i], x1 = grid[i + 1];
    const bool log_x = x0 > 0.0 && x1 > 0.0;
    const double q = log_x ? (std::log(x) - std::log(x0)) / (std::log(x1) - std::log(x0)) : 0.0;
    for (std::size_t k = 0; k < block.line_energies.size(); ++k) {
        const double y0 = block.at(k, i), y1 = block.at(k, i + 1);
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

namespace {

// Materials equal in value (the same composition in the same order, fraction type and density)
// resolve to the same nuclides and give the same numbers, so they share one id and all the work
// keyed on it; a shield built as one new Material per layer costs what one shared Material costs.
bool same_value(const Material& a, const Material& b) {
    if (std::bit_cast<std::uint64_t>(a.density()) != std::bit_cast<std::uint64_t>(b.density())) return false;
    if (a.fraction() != b.fraction() || a.composition().size() != b.composition().size()) return false;
    for (std::size_t k = 0; k < a.composition().size(); ++k) {
        const auto& [key_a, f_a] = a.composition()[k];
        const auto& [key_b, f_b] = b.composition()[k];
        if (key_a != key_b || std::bit_cast<std::uint64_t>(f_a) != std::bit_cast<std::uint64_t>(f_b)) return false;
    }
    return true;
}

std::size_t value_hash(const Material& m) {
    std::size_t h = std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(m.density()));
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(m.fraction()));
    for (const auto& [key, fraction] : m.composition()) {
        mix(std::hash<std::string>{}(key));
        mix(std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(fraction)));
    }
    return h;
}

}  // namespace

struct SecondaryGammaCache::Impl {
    static constexpr std::uint32_t VOID = UINT32_MAX;

    bool keyed = false;
    std::uint64_t energy_bits = 0;
    std::string geometry;
    std::optional<Result<double>> neutron_dose_coefficient;
    std::vector<std::unique_ptr<Emitter>> emitters;  // by material id
    std::unordered_map<std::string, Production> production;

    // Material ids. An identity seen once is found again without comparing values; the cache
    // holds a copy of every material whose identity it remembers, so no identity is reused by
    // another material while it is remembered.
    std::unordered_map<const void*, std::uint32_t> by_identity;
    std::unordered_multimap<std::size_t, std::uint32_t> by_value;
    std::vector<Material> held;

    // Scratch of one call, kept to spare the allocations on the next.
    std::vector<std::uint32_t> ids;
    std::vector<double> sigma_n, tau_inner, inner;
    std::vector<std::uint32_t> present;
    std::vector<std::size_t> beyond_offset;
    std::vector<double> beyond_transmission;
    std::vector<unsigned char> beyond_failed;
    std::vector<double> walk_sum, walk_compensation;
    std::vector<unsigned char> walk_failed;

    void clear() {
        keyed = false;
        geometry.clear();
        neutron_dose_coefficient.reset();
        emitters.clear();
        production.clear();
        by_identity.clear();
        by_value.clear();
        held.clear();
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

    std::uint32_t material_id(const Material& material) {
        if (auto it = by_identity.find(material.identity()); it != by_identity.end()) return it->second;
        const std::size_t h = value_hash(material);
        std::uint32_t id = VOID;
        for (auto [it, end] = by_value.equal_range(h); it != end; ++it) {
            if (same_value(emitters[it->second]->material, material)) {
                id = it->second;
                break;
            }
        }
        if (id == VOID) {
            id = static_cast<std::uint32_t>(emitters.size());
            emitters.push_back(std::make_unique<Emitter>(material));
            by_value.emplace(h, id);
        }
        held.push_back(material);
        by_identity.emplace(material.identity(), id);
        return id;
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
    const AttenuationTable& attenuation(Emitter& e, std::uint32_t target);
};

void SecondaryGammaCache::Impl::build_terms(Emitter& e) {
    if (e.terms_built) return;
    e.terms_built = true;
    const std::vector<EngineNuclide>* nuclides = e.material.engine_nuclides();
    if (nuclides == nullptr) return;

    std::unordered_map<std::uint64_t, std::uint32_t> index;
    auto energy_index = [&](double photon_energy) {
        auto [it, inserted] =
            index.emplace(std::bit_cast<std::uint64_t>(photon_energy), static_cast<std::uint32_t>(e.energies.size()));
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
                terms.lines.push_back({energy_index(photon_energy), sigma * atom_density * BARN_CM2});
            }
            for (const SecondaryPhotonSpectrum& s : p.continua) {
                if (s.energies.size() < 2) continue;
                ContinuumTerm c{s.cross_section * atom_density * BARN_CM2, {}};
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
    const CrossSectionView* record = is_dose_name(geometry) ? find_dose_record(Particle::Photon, geometry) : nullptr;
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
const AttenuationTable& SecondaryGammaCache::Impl::attenuation(Emitter& e, std::uint32_t target_id) {
    if (e.attenuation.size() <= target_id) e.attenuation.resize(target_id + 1);
    if (e.attenuation[target_id]) return *e.attenuation[target_id];
    const Material& target = emitters[target_id]->material;
    const std::size_t m = e.energies.size();
    auto boxed = std::make_unique<AttenuationTable>(
        AttenuationTable{std::vector<double>(m, 0.0), std::vector<unsigned char>(m, 0), m > 0});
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
                sum[j] += nuclide_mass_cross_section(*sigma[j], n);
            }
        }
        const double rho = target.density();
        for (std::size_t j = 0; j < m; ++j) {
            table.ok[j] = ok[j];
            if (ok[j]) table.sigma[j] = rho * sum[j];
        }
        table.any_failed = std::find(ok.begin(), ok.end(), 0) != ok.end();
    }
    e.attenuation[target_id] = std::move(boxed);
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
    return CalcError::internal("photon cross section inconsistent with its table");
}

// The running sums of the photon optical thickness beyond a layer, one per photon energy, with
// the rounding error of every addition kept aside (Knuth's two-sum), so that sum + compensation
// is the optical thickness nearly as if summed exactly. Branch-free, so the loop vectorises.
void add_layer(std::vector<double>& sum, std::vector<double>& compensation, std::vector<unsigned char>& failed,
               const AttenuationTable& table, double thickness) {
    const std::size_t m = sum.size();
    double* __restrict s = sum.data();
    double* __restrict c = compensation.data();
    const double* __restrict sigma = table.sigma.data();  // 0 where the lookup failed
    const unsigned char* ok = table.ok.data();
    const bool any_failed = table.any_failed;
    if (any_failed && !std::isfinite(thickness)) {
        // 0 x inf would add NaN where a failing layer is to be left out.
        for (std::size_t j = 0; j < m; ++j) {
            if (!ok[j]) continue;
            const double x = sigma[j] * thickness;
            const double t = s[j] + x;
            const double z = t - s[j];
            c[j] += (s[j] - (t - z)) + (x - z);
            s[j] = t;
        }
    } else {
        for (std::size_t j = 0; j < m; ++j) {
            const double x = sigma[j] * thickness;
            const double t = s[j] + x;
            const double z = t - s[j];
            c[j] += (s[j] - (t - z)) + (x - z);
            s[j] = t;
        }
    }
    if (any_failed) {
        for (std::size_t j = 0; j < m; ++j) failed[j] |= static_cast<unsigned char>(ok[j] == 0);
    }
}

// The sum with its compensation; an infinite or NaN sum as it stands (its compensation is NaN).
inline double compensated(double sum, double compensation) { return std::isfinite(sum) ? sum + compensation : sum; }

// gamma plus the dose of every bin of one continuum, added in bin order. A function of its own,
// so that the running sum lives in a register: the hottest loop of the calculation.
[[gnu::noinline]] double add_continuum_bins(double gamma, const std::vector<BinTerm>& bins,
                                            const std::optional<double>* dose, const double* transmission, double born,
                                            double spread) {
    for (const BinTerm& bin : bins) {
        const std::optional<double>& d = dose[bin.energy];
        if (d) gamma += transmission[bin.energy] * (bin.weight * born * spread) * *d * PSV_TO_SV;
    }
    return gamma;
}

}  // namespace

namespace {

using Cache = SecondaryGammaCache::Impl;
constexpr std::uint32_t VOID = Cache::VOID;

// The neutrons' path through the stack: each layer's emitter (VOID for a void) and neutron cross
// section, and the neutron optical thickness and the radius at each inner boundary.
Status trace_neutrons(const std::vector<Layer>& layers, Cache& c) {
    const std::size_t n = layers.size();
    c.ids.assign(n, VOID);
    c.sigma_n.assign(n, 0.0);
    c.tau_inner.assign(n + 1, 0.0);
    c.inner.assign(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (layers[i].material) {
            c.ids[i] = c.material_id(*layers[i].material);
            const Result<double>& s = c.neutron_sigma(*c.emitters[c.ids[i]]);
            if (!s) return s.error();
            c.sigma_n[i] = *s;
        }
        c.tau_inner[i + 1] = c.tau_inner[i] + c.sigma_n[i] * layers[i].thickness;
        c.inner[i + 1] = c.inner[i] + layers[i].thickness;
    }
    return Ok{};
}

// The terms of every emitter of the stack, built before the sums (every material layer has
// resolved: its neutron cross section did); c.present gets the distinct emitters and
// c.beyond_offset each layer's first slot of the transmission table. Returns the slots.
std::size_t prepare_emitters(std::size_t n, Cache& c) {
    c.present.clear();
    c.beyond_offset.assign(n, 0);
    std::size_t slots = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (c.ids[i] == VOID) continue;
        Emitter& e = *c.emitters[c.ids[i]];
        c.build_terms(e);
        if (std::find(c.present.begin(), c.present.end(), c.ids[i]) == c.present.end()) c.present.push_back(c.ids[i]);
        c.beyond_offset[i] = slots;
        slots += e.energies.size();
    }
    return slots;
}

// The photon transmission exp(-tau) from each emitting layer's mid-radius to the outer surface,
// at each energy it emits: one walk from the outer surface inward per distinct emitter keeps
// the optical thickness of the layers beyond, so the cost is linear in the number of layers.
// A layer whose cross section fails is left out of the sum and marked, since a discrete line
// crossing it fails while a continuum bin ignores it. The sum runs outward-in and compensated,
// where the straightforward evaluation adds the layers inside-out: the optical thickness
// agrees to within rounding of the last place. Each exponential is taken once per energy and
// layer, for all the lines and bins that share the energy.
void photon_transmission(const std::vector<Layer>& layers, std::size_t slots, Cache& c) {
    const std::size_t n = layers.size();
    const std::vector<std::uint32_t>& ids = c.ids;
    const std::vector<std::size_t>& offset = c.beyond_offset;
    std::vector<double>& transmission = c.beyond_transmission;
    std::vector<unsigned char>& beyond_failed = c.beyond_failed;
    transmission.assign(slots, 0.0);
    beyond_failed.assign(slots, 0);
    std::vector<double>& sum = c.walk_sum;
    std::vector<double>& compensation = c.walk_compensation;
    std::vector<unsigned char>& failed = c.walk_failed;
    for (const std::uint32_t id : c.present) {
        Emitter& e = *c.emitters[id];
        const std::size_t m = e.energies.size();
        if (m == 0) continue;
        const AttenuationTable& own = c.attenuation(e, id);
        sum.assign(m, 0.0);
        compensation.assign(m, 0.0);
        failed.assign(m, 0);
        for (std::size_t k = n; k-- > 0;) {
            const double t = layers[k].thickness;
            if (ids[k] == id) {
                double* out = transmission.data() + offset[k];
                for (std::size_t j = 0; j < m; ++j) {
                    if (!e.dose[j]) continue;  // the energy adds nothing
                    const double tau =
                        (own.ok[j] ? own.sigma[j] * t * 0.5 : 0.0) + compensated(sum[j], compensation[j]);
                    out[j] = std::exp(-tau);
                }
                std::copy(failed.begin(), failed.end(), beyond_failed.begin() + static_cast<std::ptrdiff_t>(offset[k]));
            }
            if (ids[k] == VOID) {
                // Adds 0 x t: nothing, or NaN for an infinite void, as the plain sum does.
                if (!std::isfinite(t)) std::fill(sum.begin(), sum.end(), 0.0 * t);
                continue;
            }
            add_layer(sum, compensation, failed, c.attenuation(e, ids[k]), t);
        }
    }
}

// The secondary photon dose at the outer surface: the photons each layer makes at its mid-radius
// (the neutron flux there, with build-up, times the production of each line and continuum),
// each carried to the detector by the transmission table.
Result<double> photon_dose(const std::vector<Layer>& layers, const BuildupModel& buildup, double total_distance,
                           Cache& c) {
    double gamma = 0.0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (c.ids[i] == VOID) continue;
        Emitter& e = *c.emitters[c.ids[i]];
        const double t = layers[i].thickness;
        const double tau_mid = c.tau_inner[i] + c.sigma_n[i] * t * 0.5;
        const double buildup_mid = evaluate_buildup(buildup, tau_mid);
        const double r_mid = c.inner[i] + t * 0.5;
        const double flux_mid = point_kernel_value(std::exp(-tau_mid), r_mid, buildup_mid);
        const double to_detector = total_distance - r_mid;
        const double spread = 1.0 / (FOUR_PI * to_detector * to_detector);

        const AttenuationTable& here = c.attenuation(e, c.ids[i]);
        const double* through = c.beyond_transmission.data() + c.beyond_offset[i];
        const unsigned char* fails_beyond = c.beyond_failed.data() + c.beyond_offset[i];

        for (const NuclideTerms& nuclide : e.nuclides) {
            if (!nuclide.mass_known) return nuclide_mass(nuclide.name).error();

            for (const LineTerm& line : nuclide.lines) {
                const double born = line.sigma_density * flux_mid * 4.0 * PI * r_mid * r_mid * t;
                const std::uint32_t j = line.energy;
                if (!here.ok[j] || fails_beyond[j]) return photon_path_error(layers, i, e.energies[j]);
                const std::optional<double>& d = e.dose[j];
                if (d) gamma += born * spread * through[j] * *d * PSV_TO_SV;
            }

            for (const ContinuumTerm& continuum : nuclide.continua) {
                const double born = continuum.sigma_density * flux_mid * 4.0 * PI * r_mid * r_mid * t;
                gamma = add_continuum_bins(gamma, continuum.bins, e.dose.data(), through, born, spread);
            }
        }
    }
    return gamma;
}

}  // namespace

Result<SecondaryGammaDose> secondary_gamma_dose(const std::vector<Layer>& layers, double energy_ev,
                                                std::string_view geometry, const BuildupModel& buildup,
                                                SecondaryGammaCache& cache) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);
    Cache& c = cache.impl();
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

    if (auto ok = trace_neutrons(layers, c); !ok) return std::move(ok.error());
    const std::size_t slots = prepare_emitters(layers.size(), c);
    photon_transmission(layers, slots, c);
    auto gamma = photon_dose(layers, buildup, total_distance, c);
    if (!gamma) return std::move(gamma.error());

    SecondaryGammaDose out;
    out.neutron_dose = neutron->flux * neutron_coefficient * PSV_TO_SV;
    out.secondary_photon_dose = *gamma;
    out.total_dose = out.neutron_dose + *gamma;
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
