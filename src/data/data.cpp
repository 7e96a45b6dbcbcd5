#include "data/data.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "data/dose_response.hpp"
#include "support/interpolation.hpp"

namespace corvane {
namespace {

// The generated index names runs of the image by (offset, count) in doubles.
#define IMG(offset, count) std::span<const double>(corvane_tables_image + (offset), (count))
#define DISTS(first, count) std::span<const OutgoingDistributionView>(kDistributions + (first), (count))
#define REACTIONS(first, count) std::span<const ContinuumReactionView>(kReactions + (first), (count))
#define LINES(offset, count) std::span<const float>(corvane_line_values + (offset), (count))
#define WINDOWS(first, count) std::span<const LineWindow>(kLineWindows + (first), (count))

// kPhotonDoseTable, kNeutronDoseTable, kPhotonTable, kNeutronTable, kDistributions,
// kReactions, kLineBlocks, kPhotonProductionTable: constant-initialised views, no start-up work.
#include "generated/tables.inc"

#undef IMG
#undef DISTS
#undef REACTIONS
#undef WINDOWS
#undef LINES

// Every key is at most 8 bytes; the generated `...Codes` arrays hold each key as a big-endian
// integer padded with zero bytes, whose order is the byte-wise key order (a shorter key that is
// a prefix of a longer one sorts first). The bisection runs over those integers without
// branches; one string comparison at the end confirms the match.
std::uint64_t key_code(std::string_view key) {
    std::uint64_t code = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        code = (code << 8) | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0u);
    }
    return code;
}

template <class Record>
const Record* find_by_key(const Record* table, const std::uint64_t* codes, std::size_t count, std::string_view key) {
    if (key.size() > 8 || count == 0) return nullptr;
    const std::uint64_t code = key_code(key);
    // Smallest index whose code is >= code.
    const std::uint64_t* base = codes;
    std::size_t len = count;
    while (len > 1) {
        const std::size_t half = len / 2;
        base = (base[half] < code) ? base + half : base;
        len -= half;
    }
    const std::size_t i = static_cast<std::size_t>(base - codes) + (*base < code ? 1 : 0);
    return (i < count && table[i].key == key) ? &table[i] : nullptr;
}

// Full Unicode upper-casing matters here only for text that can become one of the stored
// (ASCII) geometry names: ASCII letters, and the few other characters whose upper case is
// ASCII (dotless i -> I, long s -> S, the ligatures ss, ff, fi, fl, ffi, ffl, st). Any other
// non-ASCII character upper-cases to non-ASCII text, which matches no key.
bool upper_case_geometry(std::string_view text, std::string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        int length = 0;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            length = 4;
        } else
            return false;
        if (end - p < length) return false;
        for (int k = 1; k < length; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        p += length;
        switch (cp) {
            case 0x00DF:
                out += "SS";
                break;
            case 0x0131:
                out += "I";
                break;
            case 0x017F:
                out += "S";
                break;
            case 0xFB00:
                out += "FF";
                break;
            case 0xFB01:
                out += "FI";
                break;
            case 0xFB02:
                out += "FL";
                break;
            case 0xFB03:
                out += "FFI";
                break;
            case 0xFB04:
                out += "FFL";
                break;
            case 0xFB05:
            case 0xFB06:
                out += "ST";
                break;
            default:
                return false;
        }
    }
    return true;
}

const PhotonProductionView* find_production(std::string_view nuclide) {
    return find_by_key(kPhotonProductionTable, kPhotonProductionTableCodes, kPhotonProductionRecords, nuclide);
}

double interpolate_or_zero(std::span<const double> grid, std::span<const double> values, double x) {
    return interpolate(grid, values, x).value_or(0.0);
}

double interpolate_or_zero(std::span<const double> grid, std::span<const float> values, double x) {
    return interpolate(grid, values, x).value_or(0.0);
}

}  // namespace

const CrossSectionView* find_neutron_record(std::string_view nuclide) {
    return find_by_key(kNeutronTable, kNeutronTableCodes, std::size(kNeutronTable), nuclide);
}

const CrossSectionView* find_photon_record(std::string_view symbol) {
    return find_by_key(kPhotonTable, kPhotonTableCodes, std::size(kPhotonTable), symbol);
}

const CrossSectionView* find_dose_record(Particle particle, std::string_view geometry) {
    const CrossSectionView* icrp116 =
        particle == Particle::Photon
            ? find_by_key(kPhotonDoseTable, kPhotonDoseTableCodes, std::size(kPhotonDoseTable), geometry)
            : find_by_key(kNeutronDoseTable, kNeutronDoseTableCodes, std::size(kNeutronDoseTable), geometry);
    if (icrp116 != nullptr) return icrp116;
    const DoseResponse* response = find_dose_response(geometry);
    return response != nullptr ? find_response_record(particle, *response) : nullptr;
}

const PhotonProductionView* find_photon_production_record(std::string_view nuclide) { return find_production(nuclide); }

Result<double> neutron_cross_section(std::string_view nuclide, double energy_ev) {
    const CrossSectionView* r = find_neutron_record(nuclide);
    if (r == nullptr) return CalcError::unknown_nuclide(std::string(nuclide));
    if (auto v = interpolate(r->energy, r->values, energy_ev)) return *v;
    return CalcError::energy_out_of_range(std::string(nuclide), energy_ev, r->energy.front(), r->energy.back());
}

Result<double> photon_cross_section(std::string_view symbol, double energy_ev) {
    const CrossSectionView* r = find_photon_record(symbol);
    if (r == nullptr) return CalcError::unknown_element(std::string(symbol));
    if (auto v = interpolate(r->energy, r->values, energy_ev)) return *v;
    return CalcError::energy_out_of_range(std::string(symbol), energy_ev, r->energy.front(), r->energy.back());
}

Result<double> dose_coefficient(double energy_ev, Particle particle, std::string_view geometry) {
    std::string upper;
    const bool spelled = upper_case_geometry(geometry, upper);
    const CrossSectionView* r = spelled ? find_dose_record(particle, upper) : nullptr;
    if (r == nullptr && spelled) {
        // The responses, as case-blind as the geometries; a photon-only one has no neutron table.
        if (const DoseResponse* response = find_dose_response_upper(upper)) {
            r = find_response_record(particle, *response);
            if (r == nullptr) return CalcError::response_particle(response->name, particle_name(particle));
        }
    }
    if (r == nullptr) return CalcError::unknown_dose_geometry(std::string(geometry));
    if (auto v = interpolate(r->energy, r->values, energy_ev)) return *v;
    std::string name = particle_name(particle);
    name += " dose ";
    name += geometry;
    return CalcError::energy_out_of_range(std::move(name), energy_ev, r->energy.front(), r->energy.back());
}

void discrete_photon_lines_into(std::string_view nuclide, double neutron_energy_ev,
                                std::vector<std::pair<double, double>>& out) {
    out.clear();
    const PhotonProductionView* record = find_production(nuclide);
    if (record == nullptr || record->lines == nullptr) return;
    const DiscreteLinesView& block = *record->lines;
    for (std::size_t k = 0; k < block.line_energies.size(); ++k) {
        const double value = interpolate_or_zero(block.line_grid(k), block.line(k), neutron_energy_ev);
        if (value > 0.0) out.emplace_back(block.line_energies[k], value);
    }
}

std::vector<std::pair<double, double>> discrete_photon_lines(std::string_view nuclide, double neutron_energy_ev) {
    std::vector<std::pair<double, double>> out;
    discrete_photon_lines_into(nuclide, neutron_energy_ev, out);
    return out;
}

std::vector<SecondaryPhotonSpectrum> continuum_photon_spectra(std::string_view nuclide, double neutron_energy_ev) {
    std::vector<SecondaryPhotonSpectrum> out;
    const PhotonProductionView* record = find_production(nuclide);
    if (record == nullptr) return out;
    const double e = neutron_energy_ev;
    for (const ContinuumReactionView& reaction : record->reactions) {
        const double xs = interpolate_or_zero(reaction.energy, reaction.cross_section, e);
        if (!(xs > 0.0)) continue;
        const auto& dists = reaction.distributions;
        if (dists.empty()) continue;
        SecondaryPhotonSpectrum spectrum;
        spectrum.cross_section = xs;
        const std::size_t n = dists.size();
        const OutgoingDistributionView* copy = nullptr;
        if (n == 1 || e < dists.front().incident_energy)
            copy = &dists.front();
        else if (e > dists.back().incident_energy)
            copy = &dists.back();
        if (copy != nullptr) {
            spectrum.energies.assign(copy->energies.begin(), copy->energies.end());
            spectrum.values.assign(copy->values.begin(), copy->values.end());
        } else {
            // The interval as interpolate chooses it.
            const std::size_t i =
                interval_index(dists.data(), n, e, [](const OutgoingDistributionView& d) { return d.incident_energy; });
            const OutgoingDistributionView& lo = dists[i];
            const OutgoingDistributionView& hi = dists[i + 1];
            const double t = (e - lo.incident_energy) / (hi.incident_energy - lo.incident_energy);
            const auto& grid = hi.energies.size() > lo.energies.size() ? hi.energies : lo.energies;
            spectrum.energies.assign(grid.begin(), grid.end());
            spectrum.values.reserve(grid.size());
            for (double g : grid) {
                const double p0 = interpolate_or_zero(lo.energies, lo.values, g);
                const double p1 = interpolate_or_zero(hi.energies, hi.values, g);
                spectrum.values.push_back(p0 + t * (p1 - p0));
            }
        }
        out.push_back(std::move(spectrum));
    }
    return out;
}

std::size_t neutron_table_size() { return std::size(kNeutronTable); }
std::size_t photon_table_size() { return std::size(kPhotonTable); }
std::size_t photon_production_table_size() { return kPhotonProductionRecords; }
std::string_view neutron_table_key(std::size_t i) {
    return i < std::size(kNeutronTable) ? kNeutronTable[i].key : std::string_view{};
}
std::string_view photon_production_table_key(std::size_t i) {
    return i < kPhotonProductionRecords ? kPhotonProductionTable[i].key : std::string_view{};
}

}  // namespace corvane
