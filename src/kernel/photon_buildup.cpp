// GP photon build-up factors of ANSI/ANS-6.4.3-1991 and the scattering cross sections they need.
#include "kernel/photon_buildup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#include "data/nuclide_data.hpp"
#include "kernel/kernel_formulas.hpp"
#include "support/interpolation.hpp"

namespace corvane {
namespace {

struct GpMediumRecord {
    std::string_view name;
    std::string_view symbol;  // empty for water, air and concrete
    int z;                    // 0 for water, air and concrete
    double k_edge_step_ev;    // where the rows step across the K edge; 0 below the table
    std::size_t first;        // first row in kGpRows
    std::size_t count;
};

struct GpRow {
    double energy_ev, b, c, a, xk, d;
};

#define SCATTER(offset, count) std::span<const double>(kScatterDoubles + (offset), (count))
// kGpMedia, kGpRows, kGpElementsByZ, kScatterDoubles, kCoherentTable, kIncoherentTable,
// kAbsorptionTable.
#include "generated/photon_buildup.inc"
#undef SCATTER

const CrossSectionView* find_symbol(const CrossSectionView (&table)[100], std::string_view symbol) {
    const auto* end = std::end(table);
    const auto* it = std::lower_bound(std::begin(table), end, symbol,
                                      [](const CrossSectionView& r, std::string_view key) { return r.key < key; });
    return (it != end && it->key == symbol) ? it : nullptr;
}

// The record of the element of a photon-table record: the tables list the same 100 symbols in the
// same byte order, so the photon record's index is the answer's (checked by key; a search otherwise).
const CrossSectionView* same_element(const CrossSectionView (&table)[100], const CrossSectionView* photon) {
    static const CrossSectionView* const first = find_photon_record("Ac");
    if (first != nullptr && photon >= first && photon < first + 100) {
        const CrossSectionView* candidate = &table[photon - first];
        if (candidate->key == photon->key) return candidate;
    }
    return find_symbol(table, photon->key);
}

GpCoefficients coefficients_of(const GpRow& r) { return {r.b, r.c, r.a, r.xk, r.d}; }

GpCoefficients mix(const GpCoefficients& p, const GpCoefficients& q, double f) {
    auto lerp = [f](double u, double v) { return u + f * (v - u); };
    return {lerp(p.b, q.b), lerp(p.c, q.c), lerp(p.a, q.a), lerp(p.xk, q.xk), lerp(p.d, q.d)};
}

CalcError outside_energy_range(double energy_ev) {
    return CalcError::buildup_energy_range(energy_ev, GP_LOW_EV, GP_HIGH_EV);
}

// A scattering cross section at an energy, or EnergyOutOfRange naming the table.
Result<double> scattering(const CrossSectionView* record, std::string_view symbol, const char* label,
                          double energy_ev) {
    if (record == nullptr) return CalcError::unknown_element(std::string(symbol));
    if (auto v = interpolate(record->energy, record->values, energy_ev)) return *v;
    return CalcError::energy_out_of_range(std::string(symbol) + " " + label, energy_ev, record->energy.front(),
                                          record->energy.back());
}

// Per-atom cross sections of one element at an energy: incoherent, and photo-electric plus pair
// production. Their sum is the total without coherent scattering; the absorption comes from its
// own table, so it stays accurate where it is a tiny part of the total (light elements, 1 MeV).
struct AtomAttenuation {
    double incoherent = 0.0;
    double absorption = 0.0;
};

Result<AtomAttenuation> atom_attenuation(const CrossSectionView* photon, double energy_ev) {
    const std::string_view symbol = photon->key;
    auto incoherent = scattering(same_element(kIncoherentTable, photon), symbol, "incoherent", energy_ev);
    if (!incoherent) return std::move(incoherent.error());
    auto absorption = scattering(same_element(kAbsorptionTable, photon), symbol, "absorption", energy_ev);
    if (!absorption) return std::move(absorption.error());
    return AtomAttenuation{*incoherent, *absorption};
}

// Compton to total (without coherent) attenuation of a material; its density cancels.
Result<double> compton_ratio(const Material& material, double energy_ev) {
    const std::vector<EngineNuclide>* nuclides = material.engine_nuclides();
    if (nuclides == nullptr) return material.resolved().error();
    double incoherent = 0.0, total = 0.0;
    // Nuclides of one element sit next to each other and share its cross sections.
    const CrossSectionView* previous = nullptr;
    AtomAttenuation atom;
    for (const EngineNuclide& n : *nuclides) {
        if (n.photon == nullptr) return CalcError::unknown_element(std::string(element_of_nuclide(n.name)));
        if (n.photon != previous) {
            auto looked_up = atom_attenuation(n.photon, energy_ev);
            if (!looked_up) return std::move(looked_up.error());
            atom = *looked_up;
            previous = n.photon;
        }
        if (!n.mass_known) return nuclide_mass(n.name).error();
        const double atoms = n.mass_fraction / n.mass;
        incoherent += atoms * atom.incoherent;
        total += atoms * (atom.incoherent + atom.absorption);
    }
    return incoherent / total;
}

Result<double> element_compton_ratio(const GpMediumRecord& m, double energy_ev) {
    const CrossSectionView* photon = find_photon_record(m.symbol);
    if (photon == nullptr) return CalcError::unknown_element(std::string(m.symbol));
    auto atom = atom_attenuation(photon, energy_ev);
    if (!atom) return std::move(atom.error());
    return atom->incoherent / (atom->incoherent + atom->absorption);
}

}  // namespace

double gp_buildup(const GpCoefficients& g, double mfp) noexcept {
    if (mfp == 0.0) return 1.0;
    const double tanh2 = std::tanh(-2.0);
    const double k = g.c * std::pow(mfp, g.a) + g.d * (std::tanh(mfp / g.xk - 2.0) - tanh2) / (1.0 - tanh2);
    const double k_minus_1 = k - 1.0;
    if (k_minus_1 == 0.0) return 1.0 + (g.b - 1.0) * mfp;
    // (K^x - 1) / (K - 1), kept accurate where K is close to 1.
    return 1.0 + (g.b - 1.0) * (std::expm1(mfp * std::log1p(k_minus_1)) / k_minus_1);
}

std::size_t gp_medium_count() noexcept { return kGpMediaCount; }

std::string_view gp_medium_name(std::size_t medium) noexcept {
    return medium < kGpMediaCount ? kGpMedia[medium].name : std::string_view();
}

Result<std::size_t> find_gp_medium(std::string_view name) {
    for (std::size_t i = 0; i < kGpMediaCount; ++i) {
        if (kGpMedia[i].name == name) return i;
    }
    std::string names;
    for (std::size_t i = 0; i < kGpMediaCount; ++i) {
        names += (i == 0 ? "" : i + 1 == kGpMediaCount ? ", or " : ", ");
        names += kGpMedia[i].name;
    }
    return CalcError::unknown_buildup_medium(std::string(name), names);
}

Result<GpCoefficients> gp_coefficients(std::size_t medium, double energy_ev) {
    if (!(energy_ev >= GP_LOW_EV && energy_ev <= GP_HIGH_EV)) return outside_energy_range(energy_ev);
    const GpMediumRecord& m = kGpMedia[medium];
    const std::span<const GpRow> rows(kGpRows + m.first, m.count);
    // Last row at or below the energy; the first and last rows are the range's ends.
    const auto above =
        std::upper_bound(rows.begin(), rows.end(), energy_ev, [](double e, const GpRow& r) { return e < r.energy_ev; });
    if (above == rows.end()) return coefficients_of(rows.back());
    const GpRow& lo = *(above - 1);
    const GpRow& hi = *above;
    if (energy_ev == lo.energy_ev) return coefficients_of(lo);
    if (lo.energy_ev < m.k_edge_step_ev && m.k_edge_step_ev <= hi.energy_ev) {
        return coefficients_of(energy_ev < m.k_edge_step_ev ? lo : hi);
    }
    const double f = std::log(energy_ev / lo.energy_ev) / std::log(hi.energy_ev / lo.energy_ev);
    return mix(coefficients_of(lo), coefficients_of(hi), f);
}

Result<GpCoefficients> gp_material_coefficients(const Material& material, double energy_ev) {
    if (!(energy_ev >= GP_LOW_EV && energy_ev <= GP_HIGH_EV)) return outside_energy_range(energy_ev);
    // A material of one element of the table is that medium (the scan below could stop at an
    // earlier pair near the K edges of the heavy elements, where R is not monotonic in Z).
    if (const std::vector<EngineNuclide>* nuclides = material.engine_nuclides(); nuclides && !nuclides->empty()) {
        const CrossSectionView* element = nuclides->front().photon;
        const bool single = std::all_of(nuclides->begin(), nuclides->end(),
                                        [&](const EngineNuclide& n) { return n.photon == element; });
        if (single && element != nullptr) {
            for (const std::size_t k : kGpElementsByZ) {
                if (kGpMedia[k].symbol == element->key) return gp_coefficients(k, energy_ev);
            }
        }
    }
    auto ratio = compton_ratio(material, energy_ev);
    if (!ratio) return std::move(ratio.error());
    const double r = *ratio;

    constexpr std::size_t n = std::size(kGpElementsByZ);
    double ratios[n];
    std::size_t nearest = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const GpMediumRecord& m = kGpMedia[kGpElementsByZ[k]];
        auto rk = element_compton_ratio(m, energy_ev);
        if (!rk) return std::move(rk.error());
        ratios[k] = *rk;
        if (std::abs(std::log(ratios[k] / r)) < std::abs(std::log(ratios[nearest] / r))) nearest = k;
        if (k == 0) continue;
        const double r1 = ratios[k - 1], r2 = ratios[k];
        if (!(std::min(r1, r2) <= r && r <= std::max(r1, r2))) continue;
        const GpMediumRecord& m1 = kGpMedia[kGpElementsByZ[k - 1]];
        const double z1 = m1.z, z2 = m.z;
        const double z_eq = r1 == r2 ? z1
                                     : (z1 * (std::log(r2) - std::log(r)) + z2 * (std::log(r) - std::log(r1))) /
                                           (std::log(r2) - std::log(r1));
        auto p1 = gp_coefficients(kGpElementsByZ[k - 1], energy_ev);
        auto p2 = gp_coefficients(kGpElementsByZ[k], energy_ev);
        if (!p1) return p1;
        if (!p2) return p2;
        return mix(*p1, *p2, (std::log(z_eq) - std::log(z1)) / (std::log(z2) - std::log(z1)));
    }
    return gp_coefficients(kGpElementsByZ[nearest], energy_ev);
}

const CrossSectionView* find_coherent_record(std::string_view symbol) { return find_symbol(kCoherentTable, symbol); }

Result<double> coherent_attenuation(const Material& material, double energy_ev) {
    // Nuclides of one element sit next to each other and share its coherent cross section.
    const CrossSectionView* previous = nullptr;
    double sigma = 0.0;
    return sum_over_nuclides(material, [&](const EngineNuclide& n) -> Result<double> {
        if (n.photon == nullptr) return CalcError::unknown_element(std::string(element_of_nuclide(n.name)));
        if (n.photon != previous) {
            auto coherent = scattering(same_element(kCoherentTable, n.photon), n.photon->key, "coherent", energy_ev);
            if (!coherent) return coherent;
            sigma = *coherent;
            previous = n.photon;
        }
        return sigma;
    });
}

Result<double> incoherent_attenuation(const Material& material, double energy_ev) {
    const CrossSectionView* previous = nullptr;
    double sigma = 0.0;
    return sum_over_nuclides(material, [&](const EngineNuclide& n) -> Result<double> {
        if (n.photon == nullptr) return CalcError::unknown_element(std::string(element_of_nuclide(n.name)));
        if (n.photon != previous) {
            auto incoherent =
                scattering(same_element(kIncoherentTable, n.photon), n.photon->key, "incoherent", energy_ev);
            if (!incoherent) return incoherent;
            sigma = *incoherent;
            previous = n.photon;
        }
        return sigma;
    });
}

GpMemo::Slot& GpMemo::slot_for(const Material& material, double energy_ev) {
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    for (Slot& slot : slots_) {
        if (slot.material && slot.material->identity() == material.identity() && slot.energy_bits == bits) return slot;
    }
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    slot = Slot{material, bits, std::nullopt, std::nullopt};
    return slot;
}

Result<double> GpMemo::coherent_attenuation(const Material& material, double energy_ev) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto& v = slot_for(material, energy_ev).coherent) return *v;
    }
    auto mu = corvane::coherent_attenuation(material, energy_ev);
    if (mu) {
        std::lock_guard<std::mutex> lock(mutex_);
        slot_for(material, energy_ev).coherent = *mu;
    }
    return mu;
}

Result<GpCoefficients> GpMemo::material_coefficients(const Material& material, double energy_ev) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto& v = slot_for(material, energy_ev).coefficients) return *v;
    }
    auto g = gp_material_coefficients(material, energy_ev);
    if (g) {
        std::lock_guard<std::mutex> lock(mutex_);
        slot_for(material, energy_ev).coefficients = *g;
    }
    return g;
}

}  // namespace corvane
