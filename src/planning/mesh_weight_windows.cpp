// Weight windows on a mesh from the point-kernel adjoint.
#include "planning/mesh_weight_windows.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "data/data.hpp"
#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "kernel/photon_buildup.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

constexpr double TWO_PI = 2.0 * PI;
constexpr double MINOR_LINE_SHARE = 0.01;

Status check_edges(const std::vector<double>& edges, const char* name, double lowest, double highest) {
    if (edges.size() < 2)
        return CalcError::invalid_shape(std::string(name) + " must hold at least two edges, got " +
                                        std::to_string(edges.size()));
    for (std::size_t k = 0; k < edges.size(); ++k) {
        if (!std::isfinite(edges[k]))
            return CalcError::invalid_shape(std::string(name) + " must be finite, got " + format_plain(edges[k]));
        if (k > 0 && !(edges[k] > edges[k - 1]))
            return CalcError::invalid_shape(std::string(name) + " must increase strictly: edge " + std::to_string(k) +
                                            " is " + format_plain(edges[k]) + " after " + format_plain(edges[k - 1]));
    }
    if (edges.front() < lowest || edges.back() > highest)
        return CalcError::invalid_shape(std::string(name) + " must lie within [" + format_plain(lowest) + ", " +
                                        format_plain(highest) + "], got " + format_plain(edges.front()) + " to " +
                                        format_plain(edges.back()));
    return Ok{};
}

Status check_voxel_count(const std::array<int, 3>& dimension) {
    double count = 1.0;
    for (int n : dimension) count *= n;
    if (count > static_cast<double>(MAX_MESH_VOXELS))
        return CalcError::invalid_shape("a mesh may hold at most " + std::to_string(MAX_MESH_VOXELS) + " voxels, got " +
                                        format_plain(count));
    return Ok{};
}

double centre_of(const std::vector<double>& edges, int k) { return 0.5 * (edges[k] + edges[k + 1]); }

double smallest_gap(const std::vector<double>& edges) {
    double gap = edges.back() - edges.front();
    for (std::size_t k = 1; k < edges.size(); ++k) gap = std::min(gap, edges[k] - edges[k - 1]);
    return gap;
}

}  // namespace

Result<MeshVoxels> regular_mesh_voxels(const RegularMeshSpec& mesh) {
    if (!is_finite(mesh.lower_left) || !is_finite(mesh.upper_right))
        return CalcError::invalid_shape("mesh corners must be finite");
    const double low[3] = {mesh.lower_left.x, mesh.lower_left.y, mesh.lower_left.z};
    const double high[3] = {mesh.upper_right.x, mesh.upper_right.y, mesh.upper_right.z};
    const char* axis = "xyz";
    double width[3];
    for (int a = 0; a < 3; ++a) {
        if (mesh.dimension[a] < 1)
            return CalcError::invalid_shape(std::string("mesh dimension along ") + axis[a] + " must be >= 1, got " +
                                            std::to_string(mesh.dimension[a]));
        if (!(high[a] > low[a]))
            return CalcError::invalid_shape(std::string("mesh upper_right must exceed lower_left along ") + axis[a] +
                                            ", got " + format_plain(low[a]) + " to " + format_plain(high[a]));
        width[a] = (high[a] - low[a]) / mesh.dimension[a];
    }
    if (auto ok = check_voxel_count(mesh.dimension); !ok) return std::move(ok.error());
    MeshVoxels out;
    out.dimension = mesh.dimension;
    out.smallest_width_cm = std::min({width[0], width[1], width[2]});
    const auto [nx, ny, nz] = mesh.dimension;
    out.centres.reserve(static_cast<std::size_t>(nx) * ny * nz);
    // x fastest: OpenMC's bin i + nx (j + ny k).
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                out.centres.push_back(
                    {low[0] + (i + 0.5) * width[0], low[1] + (j + 0.5) * width[1], low[2] + (k + 0.5) * width[2]});
    return out;
}

Result<MeshVoxels> cylindrical_mesh_voxels(const CylindricalMeshSpec& mesh) {
    if (!is_finite(mesh.origin)) return CalcError::invalid_shape("mesh origin must be finite");
    if (auto ok = check_edges(mesh.r_grid, "mesh r_grid", 0.0, 1e100); !ok) return std::move(ok.error());
    if (auto ok = check_edges(mesh.phi_grid, "mesh phi_grid", 0.0, TWO_PI * (1.0 + 1e-12)); !ok)
        return std::move(ok.error());
    if (auto ok = check_edges(mesh.z_grid, "mesh z_grid", -1e100, 1e100); !ok) return std::move(ok.error());
    MeshVoxels out;
    out.dimension = {static_cast<int>(mesh.r_grid.size() - 1), static_cast<int>(mesh.phi_grid.size() - 1),
                     static_cast<int>(mesh.z_grid.size() - 1)};
    if (auto ok = check_voxel_count(out.dimension); !ok) return std::move(ok.error());
    out.smallest_width_cm = std::min(smallest_gap(mesh.r_grid), smallest_gap(mesh.z_grid));
    const auto [nr, nphi, nz] = out.dimension;
    out.centres.reserve(static_cast<std::size_t>(nr) * nphi * nz);
    // r fastest, then phi, then z: OpenMC's bin order of a cylindrical mesh.
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < nphi; ++j) {
            const double phi = centre_of(mesh.phi_grid, j);
            for (int i = 0; i < nr; ++i) {
                const double r = centre_of(mesh.r_grid, i);
                out.centres.push_back(mesh.origin +
                                      Vec3{r * std::cos(phi), r * std::sin(phi), centre_of(mesh.z_grid, k)});
            }
        }
    return out;
}

std::vector<double> default_mesh_energy_bounds(const ExtendedSource& source) {
    double highest = 0.0;
    for (const PhotonLine& line : source.lines) highest = std::max(highest, line.energy_ev);
    std::vector<double> edges{1e3};
    const double step = std::pow(10.0, 1.0 / 6.0);
    for (double e = GP_LOW_EV; e < highest; e *= step) edges.push_back(e);
    const double top = 1.1 * highest;
    if (top > edges.back()) edges.push_back(top);
    return edges;
}

namespace {

// The energies one energy bin's importance is the mean of: the source lines inside the bin with
// their intensities, or the bin's upper edge (kept within the GP tables' range, so that the
// build-up applies) when the bin holds no line. The upper edge, not the middle: behind a thick
// shield the importance of a scattered photon climbs steeply with its energy (650 keV photons are
// ten times as important as 475 keV ones behind a metre of concrete), and a window set for the
// middle of the bin would roulette the photons of its upper part to a few survivors of outsized
// weight, a heavy tail in the tally. At the upper edge the window overrates the bin's lower part
// instead, which costs some splitting and no precision. Lines weaker than MINOR_LINE_SHARE of the
// strongest do not count: the photons of such a bin are mostly scattered ones from the strong
// lines above it (Co-60's 347 keV line, 7.5e-5 per decay, would otherwise set the importance of
// every photon scattered to 350-700 keV, 13 times too low behind a metre of concrete, and their
// roulette would leave a few survivors of huge weight).
struct BinEnergies {
    std::vector<double> energies_ev;
    std::vector<double> weights;       // summing to 1
    std::vector<double> coefficients;  // Sv cm^2 (or Gy, R) per photon, of each energy
};

Result<std::vector<BinEnergies>> bin_energies(const ExtendedSource& source, const std::vector<double>& bounds,
                                              std::string_view geometry, const BuildupModel& model) {
    const std::size_t bins = bounds.size() - 1;
    std::vector<BinEnergies> out(bins);
    double strongest = 0.0;
    for (const PhotonLine& line : source.lines) strongest = std::max(strongest, line.intensity);
    for (const PhotonLine& line : source.lines) {
        const auto at = std::upper_bound(bounds.begin(), bounds.end(), line.energy_ev);
        if (at == bounds.begin() || (at == bounds.end() && line.energy_ev > bounds.back()))
            return CalcError::invalid_shape("source line at " + format_plain(line.energy_ev) +
                                            " eV lies outside the energy bounds " + format_plain(bounds.front()) +
                                            " to " + format_plain(bounds.back()) + " eV");
        const std::size_t g = std::min(static_cast<std::size_t>(at - bounds.begin()) - 1, bins - 1);
        if (line.intensity < MINOR_LINE_SHARE * strongest) continue;
        out[g].energies_ev.push_back(line.energy_ev);
        out[g].weights.push_back(line.intensity);
    }
    for (std::size_t g = 0; g < bins; ++g) {
        BinEnergies& bin = out[g];
        if (bin.energies_ev.empty()) {
            bin.energies_ev.push_back(std::clamp(bounds[g + 1], GP_LOW_EV, GP_HIGH_EV));
            bin.weights.push_back(1.0);
        }
        double total = 0.0;
        for (double w : bin.weights) total += w;
        for (double& w : bin.weights) w /= total;
        for (double e : bin.energies_ev) {
            auto h = dose_coefficient(e, Particle::Photon, geometry);
            if (!h) return std::move(h.error());
            bin.coefficients.push_back(*h * PSV_TO_SV);
            if (auto ok = check_buildup_source(model, e, Particle::Photon); !ok) return std::move(ok.error());
        }
    }
    return out;
}

constexpr std::size_t kBlock = 512;

}  // namespace

Result<MeshWeightWindowPlan> build_mesh_weight_windows(const std::vector<Shield>& shields,
                                                       const std::optional<Material>& medium,
                                                       const ExtendedSource& source, const std::vector<Vec3>& detectors,
                                                       const MeshVoxels& voxels, std::vector<double> energy_bounds,
                                                       std::string_view geometry, const BuildupModel& model,
                                                       double upper_bound_ratio, int order, const StopToken& stop) {
    if (detectors.empty()) return CalcError::invalid_shape("mesh weight windows need at least one detector");
    if (!(std::isfinite(upper_bound_ratio) && upper_bound_ratio > 1.0))
        return CalcError::invalid_shape("upper_bound_ratio must be finite and > 1, got " +
                                        format_plain(upper_bound_ratio));
    if (voxels.centres.empty()) return CalcError::invalid_shape("the mesh has no voxels");
    if (energy_bounds.empty()) energy_bounds = default_mesh_energy_bounds(source);
    if (auto ok = check_edges(energy_bounds, "energy_bounds", 1e-300, 1e100); !ok) return std::move(ok.error());
    auto bins = bin_energies(source, energy_bounds, geometry, model);
    if (!bins) return std::move(bins.error());

    // The forward responses, per source photon: the normalisation of each detector's adjoint.
    auto forward = extended_source_dose(shields, medium, source, detectors, geometry, model, order, stop);
    if (!forward) return std::move(forward.error());
    double photons = 0.0;
    for (const PhotonLine& line : source.lines) photons += line.intensity;
    photons *= source.strength;
    MeshWeightWindowPlan plan;
    plan.dimension = voxels.dimension;
    plan.upper_bound_ratio = upper_bound_ratio;
    plan.dose_unit = dose_unit_of(geometry);
    for (std::size_t d = 0; d < detectors.size(); ++d) {
        const double response = (*forward)[d].dose / photons;
        if (!(response > 0.0 && std::isfinite(response)))
            return CalcError::invalid_shape("detector " + std::to_string(d) +
                                            " gets no dose from the source; it cannot shape weight windows");
        plan.detector_doses.push_back(response);
    }

    // The traced paths see the source's body as the dose does: listed before every other shield.
    std::vector<Shield> traced = shields;
    if (std::optional<Shield> body = source.body()) traced.insert(traced.begin(), std::move(*body));

    const std::size_t n = voxels.centres.size();
    const std::size_t groups = bins->size();
    std::vector<double> importance(groups * n, 0.0);
    const double floor_cm = 0.5 * voxels.smallest_width_cm;
    RayScratch scratch;
    std::vector<std::vector<Layer>> paths(std::min(kBlock, n));
    std::vector<double> spread(paths.size());  // 1 / (4 pi max(distance, floor)^2) times distance^2
    for (std::size_t first = 0; first < n; first += kBlock) {
        if (stop.stop_requested()) return CalcError::interrupted();
        const std::size_t count = std::min(kBlock, n - first);
        for (std::size_t d = 0; d < detectors.size(); ++d) {
            const double weight = 1.0 / plan.detector_doses[d];
            for (std::size_t k = 0; k < count; ++k)
                trace_ray(traced, medium, voxels.centres[first + k], detectors[d], scratch, paths[k]);
            // Energy outermost: the build-up model's memo keeps one energy's work per material.
            for (std::size_t g = 0; g < groups; ++g) {
                const BinEnergies& bin = (*bins)[g];
                for (std::size_t e = 0; e < bin.energies_ev.size(); ++e) {
                    const double scale = weight * bin.weights[e] * bin.coefficients[e];
                    for (std::size_t k = 0; k < count; ++k) {
                        const double distance = norm(detectors[d] - voxels.centres[first + k]);
                        const double reach = std::max(distance, floor_cm);
                        double value;
                        if (paths[k].empty()) {
                            value = 1.0 / (FOUR_PI * reach * reach);
                        } else {
                            auto kernel = point_kernel_flux(paths[k], bin.energies_ev[e], Particle::Photon, model);
                            if (!kernel) return std::move(kernel.error());
                            // The kernel's own 1/(4 pi distance^2) traded for the floored one.
                            value = kernel->flux * (distance / reach) * (distance / reach);
                        }
                        if (std::isfinite(value)) importance[g * n + first + k] += scale * value;
                    }
                }
            }
        }
    }

    // w = R / phi+ with R = the number of detectors; the window's centre (lower + upper) / 2 at w.
    const double total = static_cast<double>(detectors.size());
    const double centre_to_lower = 2.0 / (1.0 + upper_bound_ratio);
    plan.lower_bounds.resize(importance.size());
    for (std::size_t i = 0; i < importance.size(); ++i) {
        const double lower = importance[i] > 0.0 ? total / importance[i] * centre_to_lower : MAX_MESH_WINDOW_BOUND;
        plan.lower_bounds[i] = std::clamp(std::isfinite(lower) ? lower : MAX_MESH_WINDOW_BOUND, MIN_MESH_WINDOW_BOUND,
                                          MAX_MESH_WINDOW_BOUND);
    }
    plan.energy_bounds = std::move(energy_bounds);
    return plan;
}

}  // namespace corvane
