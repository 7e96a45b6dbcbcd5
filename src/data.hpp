// Compiled-in data tables (neutron removal and photon cross sections, ICRP 116 dose
// coefficients, neutron-induced photon production) and their keyed lookups.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc_error.hpp"

namespace corvane {

enum class Particle { Neutron, Photon };

inline const char* particle_name(Particle p) { return p == Particle::Neutron ? "neutron" : "photon"; }

// A keyed table row: key, energy grid (eV, non-decreasing) and values on that grid.
struct CrossSectionView {
    std::string_view key;
    std::span<const double> energy;
    std::span<const double> values;
};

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

}  // namespace corvane
