// The 411 materials of the PNNL Compendium of Material Composition Data for Radiation Transport
// Modeling (R.J. McConn Jr et al., PNNL-15870 Rev. 2, 2021) by name, compiled in
// (data/build_materials.py writes the table and its provenance): density and mass fractions of
// elements (natural isotopic composition) or, for the isotopically specified ones, nuclides.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "materials/composition.hpp"

namespace corvane {

// The compendium's names in byte order ("A-150 Tissue-Equivalent Plastic", ..., "Zircaloy-4").
std::size_t named_material_count() noexcept;
std::string_view named_material_name(std::size_t index) noexcept;

// The material of a name as the compendium writes it ("Concrete, Ordinary (NIST)", "Steel,
// Stainless 304") or of an alias ("water", "air", "lead", "ordinary concrete", "ss304",
// "polyethylene"), matched without regard to case, spaces and punctuation: an ordinary Material
// of mass fractions with the compendium's density. Empty for a name the table does not hold.
std::optional<Material> named_material(std::string_view name);
// The compendium's name a name or alias stands for; empty when none.
std::string_view named_material_table_name(std::string_view name);
// Up to `count` names or aliases closest to an unknown one, best first (an alias is shown as the
// alias).
std::vector<std::string_view> closest_material_names(std::string_view name, std::size_t count);

}  // namespace corvane
