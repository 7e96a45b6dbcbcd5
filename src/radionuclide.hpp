// Photon lines of radionuclides from ICRP Publication 107 (ICRP, "Nuclear Decay Data for
// Dosimetric Calculations", Ann. ICRP 38(3), 2008), compiled in for the common nuclides of
// shielding work (data/build_radionuclides.py writes the table and its provenance).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc_error.hpp"
#include "extended_source.hpp"

namespace corvane {

// The nuclides of the table in byte order of their names ("Am241", "Ba137m", "Co60", ...).
std::size_t radionuclide_count() noexcept;
std::string_view radionuclide_name(std::size_t index) noexcept;
// Half-life in seconds, or UnknownNuclide.
Result<double> radionuclide_half_life(std::string_view name);

// The photon lines of a mixture of nuclides, each (energy eV, photons per second) for the
// activities given in Bq: the nuclide's yields per decay times its activity, lines of the same
// energy summed, in ascending energy. With `progeny`, each listed daughter is added in secular
// equilibrium at the parent's activity times the branching fraction (Cs137 brings Ba137m at
// 0.944), recursively. Errors: UnknownNuclide for a name not in the table (the message lists
// none: radionuclide_name enumerates them), InvalidSourceStrength for an activity that is not
// finite and > 0. A mixture of nuclides without photons (Sr90 alone) gives an empty list.
Result<std::vector<PhotonLine>> decay_photon_lines(const std::vector<std::pair<std::string, double>>& activities_bq,
                                                   bool progeny);

}  // namespace corvane
