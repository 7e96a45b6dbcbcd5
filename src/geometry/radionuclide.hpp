// Photon lines and decay chains of the 1,252 radionuclides of ICRP Publication 107 (ICRP,
// "Nuclear Decay Data for Dosimetric Calculations", Ann. ICRP 38(3), 2008), compiled in
// (data/build_radionuclides.py writes the table and its provenance): every gamma, X-ray and
// annihilation photon of 15 keV and more, and each nuclide's radioactive daughters with their
// branching fractions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/photon_line.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// One curie in becquerels (exact by definition).
inline constexpr double BECQUERELS_PER_CURIE = 3.7e10;

// The nuclides of the table in byte order of their names ("Ac225", "Ag110m", "Co60", ...).
std::size_t radionuclide_count() noexcept;
std::string_view radionuclide_name(std::size_t index) noexcept;
// The table's name of a nuclide written as people write it: "Co60", "Co-60", "co-60", "CO60",
// "60Co", "Tc99m", "Tc-99m", "99mTc" (element, mass number, then m or n for an isomer, in either
// order, case and punctuation free). Empty when the table has no such nuclide.
std::string_view radionuclide_table_name(std::string_view name);
// Up to `count` names of the table closest to an unknown one, best first.
std::vector<std::string_view> closest_radionuclide_names(std::string_view name, std::size_t count);
// Half-life in seconds (ICRP 107, a year of 365.2422 days), or UnknownNuclide.
Result<double> radionuclide_half_life(std::string_view name);

// The photon lines of a mixture of nuclides, each (energy eV, photons per second) for the
// activities given in Bq (names as radionuclide_table_name reads them): the nuclide's yields per
// decay times its activity, lines of the same energy summed, in ascending energy.
//
// With `progeny`, each nuclide brings its descendants in the equilibrium its decay holds them in:
// along every path of the chain whose members all have shorter half-lives than the nuclide, a
// member's activity is the nuclide's times the product of b_i lambda_i / (lambda_i - lambda_P)
// over the path (b the branching fraction, lambda_P the nuclide's decay constant): the long-time
// Bateman solution, secular equilibrium (the branching fractions alone) when the nuclide outlives
// its daughters by far (Cs137 -> Ba137m at 0.94399), transient equilibrium otherwise (Mo99 ->
// Tc99m at 0.8773 x 1.1). A daughter that outlives the nuclide never reaches equilibrium with it:
// it and the chain below it are left out (decay_time_s follows them).
//
// With `decay_time_s` = t, the mixture given (with its equilibrium progeny when `progeny`) is the
// state at t = 0, and the lines are those after t seconds of decay and ingrowth along every chain
// (Bateman's solution per path, summed over paths; numerically stable for equal or close decay
// constants). t must be finite and >= 0 (the caller checks; otherwise Internal).
//
// Errors: UnknownNuclide for a name not in the table (the message lists none:
// closest_radionuclide_names suggests some), InvalidSourceStrength for an activity that is not
// finite and > 0. A mixture without photons of 15 keV and more gives an empty list.
Result<std::vector<PhotonLine>> decay_photon_lines(const std::vector<std::pair<std::string, double>>& activities_bq,
                                                   bool progeny, std::optional<double> decay_time_s = std::nullopt);

// A_n(t) / A_1(0) for a chain 1 -> 2 -> ... -> n with branching fractions of 1, from
// mu_i = lambda_i t (all > 0): mu_2 ... mu_n times the divided difference of exp(-x) at
// mu_1 ... mu_n (Bateman's solution in the form that stays exact for equal decay constants).
double bateman_activity_ratio(const std::vector<double>& mu);

}  // namespace corvane
