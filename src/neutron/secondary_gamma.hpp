// Coupled neutron + secondary gamma dose of a mono-energetic neutron point source.
//
// The photons a material layer produces are born at the layer's mid-radius, counted from the
// neutron flux there (with the neutron build-up), and travel uncollided to the outer surface.
//
// Most of the work depends only on the materials, the neutron energy and the dose geometry, not on
// the thicknesses: each material's neutron cross section, its nuclides' atom densities, discrete
// lines and continuum spectra at the neutron energy, the dose coefficient at every photon energy,
// and the photon cross section of every material at every photon energy another material emits.
// SecondaryGammaCache keeps that work, so a caller that evaluates many stacks of the same
// materials at one energy (the cut stacks of weight-window planning, thickness scans) pays for it
// once. Every number is computed by the same expression in the same order whether it comes from
// the cache or not: the result of a call is bit for bit the same with a fresh or a warm cache.
// The photon optical thickness beyond a layer is summed from the outer surface inward with
// compensation, not layer by layer from the emitter outward: it agrees with the plain sum to
// the last place or so, and a dose agrees with the plain evaluation to a few ulps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/buildup.hpp"
#include "materials/layers.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// Coupled neutron + secondary gamma dose of a mono-energetic neutron point source.
struct SecondaryGammaDose {
    double neutron_dose = 0.0;
    double secondary_photon_dose = 0.0;
    double total_dose = 0.0;
    double total_distance_cm = 0.0;
    double source_strength = 1.0;
};
// Runs with a fresh per-call cache. To reuse the per-(material, neutron energy, geometry) work
// across calls on stacks of the same materials (cut stacks of weight-window planning), pass a
// SecondaryGammaCache: see below. Results are bit for bit the same either way.
Result<SecondaryGammaDose> secondary_gamma_dose(const std::vector<Layer>& layers, double energy_ev,
                                                std::string_view geometry, const BuildupModel& buildup);

// Reusable work of secondary_gamma_dose. It is keyed by the neutron energy and the geometry name:
// a call with a different energy or geometry starts it afresh. Materials are recognised by value
// (composition in order, fraction type, density), so distinct but equal Material objects share
// one entry; the cache holds a copy of every material it has seen. Its size grows with the number
// of distinct material values, not with the number of layers. Not for concurrent use: one cache
// per thread.
class SecondaryGammaCache {
public:
    SecondaryGammaCache();
    ~SecondaryGammaCache();
    SecondaryGammaCache(SecondaryGammaCache&&) noexcept;
    SecondaryGammaCache& operator=(SecondaryGammaCache&&) noexcept;
    SecondaryGammaCache(const SecondaryGammaCache&) = delete;
    SecondaryGammaCache& operator=(const SecondaryGammaCache&) = delete;

    void clear();

    struct Impl;

private:
    friend Result<SecondaryGammaDose> secondary_gamma_dose(const std::vector<Layer>& layers, double energy_ev,
                                                           std::string_view geometry, const BuildupModel& buildup,
                                                           SecondaryGammaCache& cache);
    Impl& impl() { return *impl_; }

    std::unique_ptr<Impl> impl_;
};

// The same computation as secondary_gamma_dose(layers, energy_ev, geometry, buildup), reusing and
// extending `cache`. The cost is linear in the number of layers: the photon optical thickness
// beyond each emitting layer comes from one outward-in running sum per distinct material.
Result<SecondaryGammaDose> secondary_gamma_dose(const std::vector<Layer>& layers, double energy_ev,
                                                std::string_view geometry, const BuildupModel& buildup,
                                                SecondaryGammaCache& cache);

// interpolate(grid, values, xs[k]) for every k at once, bit for bit: the points are visited in
// the order `ascending` (the indices of xs sorted by value), so the interval is found by walking
// the grid instead of searching it per point, and the logarithms of an interval's ends are taken
// once for all the points inside it; log_xs[k] must be std::log(xs[k]). The interval choice and
// every floating-point expression are those of interpolate. nullopt where it reports outside.
void interpolate_ascending(std::span<const double> grid, std::span<const double> values, const std::vector<double>& xs,
                           const std::vector<double>& log_xs, const std::vector<std::uint32_t>& ascending,
                           std::vector<std::optional<double>>& out);

// discrete_photon_lines(record key, neutron_energy_ev) read from the record view: all lines of a
// record share one incident grid, so the interval and the logarithms of the energies are found
// once for every line. Bit for bit the lookup's answer, into a caller-owned vector.
void discrete_photon_lines_of(const PhotonProductionView* record, double neutron_energy_ev,
                              std::vector<std::pair<double, double>>& out);

}  // namespace corvane
