// The generated thermal-capture table: thermal cross sections, capture photons and few-group
// constants per nuclide (data/build_capture_photons.py), and its keyed lookup.
#include <algorithm>

#include "removal_diffusion.hpp"

namespace corvane {

namespace {
#include "generated/thermal_capture.inc"
}  // namespace

const NuclideThermalRecord* find_thermal_record(std::string_view nuclide) {
    const auto* begin = std::begin(kThermalRecords);
    const auto* end = std::end(kThermalRecords);
    const auto* it = std::lower_bound(begin, end, nuclide,
                                      [](const NuclideThermalRecord& r, std::string_view key) { return r.key < key; });
    return it != end && it->key == nuclide ? it : nullptr;
}

std::span<const CapturePhoton> capture_photons(const NuclideThermalRecord& record) {
    return std::span<const CapturePhoton>(kCapturePhotons).subspan(record.first_photon, record.photon_count);
}

std::span<const LevelPhoton> level_photons(const NuclideThermalRecord& record) {
    return std::span<const LevelPhoton>(kLevelPhotons).subspan(record.first_level_photon, record.level_photon_count);
}

std::span<const double> diffusion_group_bounds() { return kDiffusionGroupBounds; }

std::size_t diffusion_group_of(double energy_ev) {
    constexpr std::size_t groups = std::size(kDiffusionGroupBounds) - 1;
    for (std::size_t g = 0; g < groups; ++g)
        if (energy_ev >= kDiffusionGroupBounds[g + 1]) return g;
    return groups - 1;
}

std::span<const double> thermal_node_energies() { return kThermalNodeEnergy; }

std::span<const double> thermal_node_weights() { return kThermalNodeWeight; }

std::size_t thermal_record_count() { return std::size(kThermalRecords); }

}  // namespace corvane
