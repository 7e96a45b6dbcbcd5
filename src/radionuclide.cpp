// The compiled-in radionuclide photon table and the lines of a mixture of nuclides.
#include "radionuclide.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace corvane {

namespace {

struct RadionuclideLine {
    double energy_ev;
    double yield;  // photons per decay
};
struct RadionuclideDaughter {
    std::string_view name;
    double branching;
};
struct RadionuclideRecord {
    std::string_view name;
    double half_life_s;
    std::size_t first_line, line_count, first_daughter, daughter_count;
};

// kRadionuclideLines, kRadionuclideDaughters, kRadionuclides.
#include "generated/radionuclides.inc"

const RadionuclideRecord* find_record(std::string_view name) {
    const auto* end = std::end(kRadionuclides);
    const auto* it = std::lower_bound(std::begin(kRadionuclides), end, name,
                                      [](const RadionuclideRecord& r, std::string_view key) { return r.name < key; });
    return (it != end && it->name == name) ? it : nullptr;
}

// Adds a nuclide's lines at an activity into `by_energy`, and its daughters with progeny.
void add_nuclide(const RadionuclideRecord& r, double activity, bool progeny, std::map<double, double>& by_energy) {
    for (std::size_t i = r.first_line; i < r.first_line + r.line_count; ++i)
        by_energy[kRadionuclideLines[i].energy_ev] += activity * kRadionuclideLines[i].yield;
    if (!progeny) return;
    for (std::size_t i = r.first_daughter; i < r.first_daughter + r.daughter_count; ++i) {
        // Daughters are names of the same table (the generator writes only those).
        if (const RadionuclideRecord* d = find_record(kRadionuclideDaughters[i].name))
            add_nuclide(*d, activity * kRadionuclideDaughters[i].branching, progeny, by_energy);
    }
}

}  // namespace

std::size_t radionuclide_count() noexcept { return std::size(kRadionuclides); }

std::string_view radionuclide_name(std::size_t index) noexcept {
    return index < std::size(kRadionuclides) ? kRadionuclides[index].name : std::string_view{};
}

Result<double> radionuclide_half_life(std::string_view name) {
    const RadionuclideRecord* r = find_record(name);
    if (r == nullptr) return CalcError::unknown_nuclide(std::string(name));
    return r->half_life_s;
}

Result<std::vector<PhotonLine>> decay_photon_lines(const std::vector<std::pair<std::string, double>>& activities_bq,
                                                   bool progeny) {
    std::map<double, double> by_energy;
    for (const auto& [name, activity] : activities_bq) {
        const RadionuclideRecord* r = find_record(name);
        if (r == nullptr) return CalcError::unknown_nuclide(name);
        if (!(std::isfinite(activity) && activity > 0.0)) return CalcError::invalid_source_strength(activity);
        add_nuclide(*r, activity, progeny, by_energy);
    }
    std::vector<PhotonLine> out;
    out.reserve(by_energy.size());
    for (const auto& [energy, photons] : by_energy) out.push_back({energy, photons});
    return out;
}

}  // namespace corvane
