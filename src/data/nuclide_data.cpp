#include "data/nuclide_data.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace corvane {
namespace {

struct CatalogueAbundanceRow {
    std::string_view nuclide;
    double abundance;
};
struct CatalogueElementEntry {
    std::string_view symbol;
    std::size_t first;
    std::size_t count;
};
struct CatalogueMassRow {
    std::string_view nuclide;
    double mass;
};

// kElementSymbols, kAbundanceRows, kAbundanceElements, kNuclideMasses.
#include "generated/catalogue.inc"

// The indexes below are built on first use under the function-local-static guard, so
// concurrent first callers wait for one builder; afterwards they are only read.

const std::unordered_set<std::string_view>& symbol_index() {
    static const std::unordered_set<std::string_view> index = [] {
        std::unordered_set<std::string_view> s;
        for (std::size_t z = 1; z < std::size(kElementSymbols); ++z) s.insert(kElementSymbols[z]);
        return s;
    }();
    return index;
}

const std::unordered_map<std::string_view, double>& mass_index() {
    static const std::unordered_map<std::string_view, double> index = [] {
        std::unordered_map<std::string_view, double> m;
        for (const auto& row : kNuclideMasses) m.emplace(row.nuclide, row.mass);
        return m;
    }();
    return index;
}

const std::unordered_map<std::string_view, std::vector<IsotopeAbundance>>& isotope_index() {
    static const std::unordered_map<std::string_view, std::vector<IsotopeAbundance>> index = [] {
        std::unordered_map<std::string_view, std::vector<IsotopeAbundance>> m;
        for (const auto& el : kAbundanceElements) {
            std::vector<IsotopeAbundance> isotopes;
            isotopes.reserve(el.count);
            for (std::size_t k = el.first; k < el.first + el.count; ++k) {
                isotopes.push_back({kAbundanceRows[k].nuclide, kAbundanceRows[k].abundance});
            }
            m.emplace(el.symbol, std::move(isotopes));
        }
        return m;
    }();
    return index;
}

}  // namespace

bool is_element_symbol(std::string_view symbol) { return symbol_index().contains(symbol); }

bool is_known_nuclide(std::string_view nuclide) { return mass_index().contains(nuclide); }

Result<double> nuclide_mass(std::string_view nuclide) {
    const auto& index = mass_index();
    auto it = index.find(nuclide);
    if (it == index.end()) return CalcError::unknown_nuclide(std::string(nuclide));
    return it->second;
}

const std::vector<IsotopeAbundance>* natural_isotopes_view(std::string_view symbol) {
    const auto& index = isotope_index();
    auto it = index.find(symbol);
    return it == index.end() ? nullptr : &it->second;
}

Result<std::vector<std::pair<std::string, double>>> natural_isotopes(std::string_view symbol) {
    const auto* isotopes = natural_isotopes_view(symbol);
    if (isotopes == nullptr) return CalcError::unknown_element(std::string(symbol));
    std::vector<std::pair<std::string, double>> out;
    out.reserve(isotopes->size());
    for (const auto& iso : *isotopes) out.emplace_back(std::string(iso.nuclide), iso.abundance);
    return out;
}

std::string_view element_of_nuclide(std::string_view nuclide) {
    if (nuclide.empty() || nuclide[0] < 'A' || nuclide[0] > 'Z') return nuclide;
    std::size_t letters = 1;
    while (letters < nuclide.size() && nuclide[letters] >= 'a' && nuclide[letters] <= 'z') ++letters;
    if (letters == nuclide.size()) return nuclide;
    std::uint64_t number = 0;
    for (std::size_t k = letters; k < nuclide.size(); ++k) {
        const char c = nuclide[k];
        if (c < '0' || c > '9') return nuclide;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > UINT32_MAX) return nuclide;
    }
    return nuclide.substr(0, letters);
}

}  // namespace corvane
