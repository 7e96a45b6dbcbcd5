// The generated thermal-capture table: thermal cross sections, capture photons and few-group
// constants per nuclide (data/build_capture_photons.py), and its keyed lookup.
#include <algorithm>

#include "neutron/removal_diffusion.hpp"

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

std::span<const InelasticChannel> inelastic_channels(const NuclideThermalRecord& record) {
    return std::span<const InelasticChannel>(kInelasticChannels)
        .subspan(record.first_inelastic_channel, record.inelastic_channel_count);
}

std::optional<double> pointwise_transport(const NuclideThermalRecord& record, double energy_ev) {
    if (record.transport_point_count == 0) return std::nullopt;
    const auto points = std::span<const TransportPoint>(kTransportPoints)
                            .subspan(record.first_transport_point, record.transport_point_count);
    if (!(energy_ev >= points.front().energy_ev && energy_ev <= points.back().energy_ev)) return std::nullopt;
    // The first point above the energy (the last point for the top energy itself).
    auto hi = std::upper_bound(points.begin(), points.end(), energy_ev,
                               [](double e, const TransportPoint& p) { return e < p.energy_ev; });
    if (hi == points.end()) return points.back().sigma_b;
    const TransportPoint& b = *hi;
    const TransportPoint& a = *(hi - 1);
    if (b.energy_ev <= a.energy_ev) return b.sigma_b;
    return a.sigma_b + (b.sigma_b - a.sigma_b) * (energy_ev - a.energy_ev) / (b.energy_ev - a.energy_ev);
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
