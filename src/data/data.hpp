// Compiled-in data tables (neutron removal and photon cross sections, ICRP 116 dose
// coefficients, neutron-induced photon production) and their keyed lookups.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/table_record.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// Direct access to a record; nullptr when the key is absent. Pointers stay valid for the process.
const CrossSectionView* find_neutron_record(std::string_view nuclide);
const CrossSectionView* find_photon_record(std::string_view symbol);

Result<double> neutron_cross_section(std::string_view nuclide, double energy_ev);  // barns
Result<double> photon_cross_section(std::string_view symbol, double energy_ev);    // barns per atom
// pSv cm^2; the geometry name is upper-cased before the search.
Result<double> dose_coefficient(double energy_ev, Particle particle, std::string_view geometry);

// (line photon energy eV, production cross section b) for lines with a positive value.
std::vector<std::pair<double, double>> discrete_photon_lines(std::string_view nuclide, double neutron_energy_ev);

struct SecondaryPhotonSpectrum {
    std::vector<double> energies;  // eV, ascending
    std::vector<double> values;    // per eV
    double cross_section;          // b, at the requested incident energy
};
std::vector<SecondaryPhotonSpectrum> continuum_photon_spectra(std::string_view nuclide, double neutron_energy_ev);

// Table sizes, for tests and diagnostics.
std::size_t neutron_table_size();
std::size_t photon_table_size();
std::size_t photon_production_table_size();
std::string_view neutron_table_key(std::size_t i);
std::string_view photon_production_table_key(std::size_t i);

// ---- Zero-copy access to the photon-production table ------------------------------------
// Views into the compiled-in image: nothing is copied and every pointer and span stays valid
// for the life of the process, so a caller that evaluates many energies can keep them and
// interpolate the arrays itself (with `interpolate`) without allocating.

// One outgoing photon spectrum of a continuum reaction, at one incident energy.
struct OutgoingDistributionView {
    std::span<const double> energies;  // outgoing photon energies, eV, ascending
    std::span<const double> values;    // spectrum per eV at those energies
    double incident_energy;            // eV
};

// A continuum photon-production reaction: production cross section on its incident grid and
// the outgoing spectra, in ascending order of incident energy.
struct ContinuumReactionView {
    std::span<const double> energy;         // incident neutron energies, eV
    std::span<const double> cross_section;  // photon production cross section, b
    std::span<const OutgoingDistributionView> distributions;
};

// Where one discrete line is stored: its values on energy[first, first + count), kept from the
// grid point before its first non-zero value to the point after its last one (most lines are
// zero below their threshold and above the evaluation's range for them). Outside that run the
// line is exactly zero, and interpolation inside it sees the same neighbours as on the full grid.
struct LineWindow {
    std::uint32_t first;   // grid index of the first stored value
    std::uint32_t count;   // stored values
    std::uint32_t offset;  // index of the first one in the block's `cross_sections`
};

// The discrete lines of a nuclide on one incident grid. `cross_sections` holds the lines' stored
// runs one after another; `line(k)` is line k's run and `line_grid(k)` the energies it is on.
// The values are single precision (within 6e-8 of the evaluation's, far inside its own
// uncertainty), which halves the largest part of the compiled-in tables; grids stay double.
struct DiscreteLinesView {
    std::span<const double> energy;         // incident neutron energies, eV
    std::span<const double> line_energies;  // photon energy of each line, eV
    std::span<const float> cross_sections;  // production cross sections, b, each line's run
    std::span<const LineWindow> windows;    // one per line
    std::span<const float> line(std::size_t k) const {
        return cross_sections.subspan(windows[k].offset, windows[k].count);
    }
    std::span<const double> line_grid(std::size_t k) const {
        return energy.subspan(windows[k].first, windows[k].count);
    }
    // Line k's production cross section at grid point i, b (0 outside its stored run).
    double at(std::size_t k, std::size_t i) const {
        const LineWindow& w = windows[k];
        return i >= w.first && i - w.first < w.count ? cross_sections[w.offset + (i - w.first)] : 0.0;
    }
};

struct PhotonProductionView {
    std::string_view key;
    std::span<const ContinuumReactionView> reactions;  // possibly empty, in stored order
    const DiscreteLinesView* lines;                    // nullptr when the record has no lines
};

// nullptr when the nuclide has no photon-production record.
const PhotonProductionView* find_photon_production_record(std::string_view nuclide);

// discrete_photon_lines into a caller-owned vector (cleared first, capacity reused), so a
// hot loop allocates only until the vector has grown to the longest answer.
void discrete_photon_lines_into(std::string_view nuclide, double neutron_energy_ev,
                                std::vector<std::pair<double, double>>& out);

// Direct access to a dose record by its exact stored name ("AP", "ISO", ...); nullptr when absent.
const CrossSectionView* find_dose_record(Particle particle, std::string_view geometry);

}  // namespace corvane
