// Element and nuclide catalogue: symbols by Z, natural isotopic compositions, nuclide masses.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/calc_error.hpp"

namespace corvane {

struct IsotopeAbundance {
    std::string_view nuclide;
    double abundance;
};

bool is_element_symbol(std::string_view symbol);
bool is_known_nuclide(std::string_view nuclide);
Result<double> nuclide_mass(std::string_view nuclide);
// A fresh copy of the element's natural composition in stored (ascending mass) order.
Result<std::vector<std::pair<std::string, double>>> natural_isotopes(std::string_view symbol);
// Zero-copy view of the same data; nullptr when the element has no natural composition.
const std::vector<IsotopeAbundance>* natural_isotopes_view(std::string_view symbol);
// "Fe56" -> "Fe"; names that are not symbol+digits come back unchanged.
std::string_view element_of_nuclide(std::string_view nuclide);

}  // namespace corvane
