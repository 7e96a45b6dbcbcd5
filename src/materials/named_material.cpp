#include "materials/named_material.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "support/name_match.hpp"

namespace corvane {

namespace {

struct NamedMaterialComponent {
    std::string_view key;  // element symbol or nuclide
    double mass_fraction;  // of the whole material
};
struct NamedMaterialRecord {
    std::string_view name;
    double density;  // g/cm^3
    std::size_t first_component, component_count;
};
struct NamedMaterialKey {
    std::string_view folded;  // name or alias, lower-case letters and digits only
    std::size_t index;        // into kNamedMaterials
    std::string_view alias;   // as written; empty for a compendium name
};

// kNamedMaterialComponents, kNamedMaterials, kNamedMaterialKeys.
#include "generated/materials.inc"

const NamedMaterialRecord* find_record(std::string_view name) {
    const std::string folded = fold_name(name);
    const auto* end = std::end(kNamedMaterialKeys);
    const auto* it = std::lower_bound(std::begin(kNamedMaterialKeys), end, std::string_view(folded),
                                      [](const NamedMaterialKey& k, std::string_view key) { return k.folded < key; });
    return (it != end && it->folded == folded) ? &kNamedMaterials[it->index] : nullptr;
}

}  // namespace

std::size_t named_material_count() noexcept { return std::size(kNamedMaterials); }

std::string_view named_material_name(std::size_t index) noexcept {
    return index < std::size(kNamedMaterials) ? kNamedMaterials[index].name : std::string_view{};
}

std::string_view named_material_table_name(std::string_view name) {
    const NamedMaterialRecord* r = find_record(name);
    return r ? r->name : std::string_view{};
}

std::optional<Material> named_material(std::string_view name) {
    const NamedMaterialRecord* r = find_record(name);
    if (r == nullptr) return std::nullopt;
    Composition composition;
    composition.reserve(r->component_count);
    for (std::size_t k = r->first_component; k < r->first_component + r->component_count; ++k) {
        const NamedMaterialComponent& c = kNamedMaterialComponents[k];
        composition.emplace_back(std::string(c.key), c.mass_fraction);
    }
    return Material(std::move(composition), "mass", r->density);
}

std::vector<std::string_view> closest_material_names(std::string_view name, std::size_t count) {
    // The compendium's names first, so that a tie between a name and an alias shows the name.
    std::vector<std::string_view> candidates;
    for (const NamedMaterialRecord& r : kNamedMaterials) candidates.push_back(r.name);
    for (const NamedMaterialKey& k : kNamedMaterialKeys)
        if (!k.alias.empty()) candidates.push_back(k.alias);
    return closest_names(name, candidates, count);
}

}  // namespace corvane
