// Weight windows on a mesh over a three-dimensional shielding problem (the shields, extended
// photon source and detector points of extended_source.hpp), from the point kernel's adjoint
// instead of a deterministic transport run.
//
// CADIS (J.C. Wagner, A. Haghighat, "Automated variance reduction of Monte Carlo shielding
// calculations using the discrete ordinates adjoint function", Nucl. Sci. Eng. 128 (1998) 186):
// with the adjoint function phi+(r, E), the expected contribution to the response R of a particle
// at (r, E), the weight a particle should carry there is w(r, E) = R / phi+(r, E); a source biased
// by phi+ starts every particle at exactly that weight. Here phi+ of a voxel and an energy bin is
// the point kernel from the voxel's centre to each detector: the detector's response to one photon
// born at the centre with the bin's energy (the source lines in the bin, weighted by their
// intensities, or the bin's upper edge where it holds none of at least 1 % of the strongest
// line's intensity),
//     I_d(v, g) = c(E) B(E, path) exp(-tau(E, path)) / (4 pi max(|d - v|, floor)^2),
// the path traced through the shields and the medium as the extended-source dose traces it, B its
// build-up on the traced stack of materials (the model the extended-source dose uses, the GP
// multilayer rule by default), c the dose coefficient of the response. Several detectors are
// weighted as in FW-CADIS (Wagner, Peplow, Mosher, Nucl. Sci. Eng. 176 (2014) 37): each by the
// inverse of its forward response R_d, phi+ = sum_d I_d / R_d, and R = sum_d R_d / R_d = the
// number of detectors, so every detector gets about the same relative precision.
// Photons only: the extended sources are photon sources.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "geometry/extended_source.hpp"
#include "geometry/geometry.hpp"
#include "kernel/buildup.hpp"
#include "support/calc_error.hpp"
#include "support/cancel.hpp"

namespace corvane {

// Most voxels a mesh may have (a 215^3 mesh); each voxel costs a traced ray per detector and a
// kernel per detector and energy bin.
inline constexpr std::size_t MAX_MESH_VOXELS = std::size_t{10'000'000};
// The bounds of the windows are kept within [MIN, MAX]: a voxel the point kernel gives no
// importance at all (exp(-tau) underflows) gets the largest bound, a roulette that a particle
// of weight 1 survives with probability 1e-30.
inline constexpr double MIN_MESH_WINDOW_BOUND = 1e-30;
inline constexpr double MAX_MESH_WINDOW_BOUND = 1e30;

// A regular mesh as openmc.RegularMesh describes it: `dimension` voxels along x, y and z between
// the two corners (cm).
struct RegularMeshSpec {
    Vec3 lower_left, upper_right;
    std::array<int, 3> dimension{1, 1, 1};
};

// A cylindrical mesh as openmc.CylindricalMesh describes it: radial edges from r >= 0 (cm),
// azimuthal edges in radians within [0, 2 pi], axial edges (cm), about the z axis through
// `origin`.
struct CylindricalMeshSpec {
    std::vector<double> r_grid, phi_grid, z_grid;
    Vec3 origin;
};

// A mesh's voxels: their centres in OpenMC's bin order (the first index fastest: x, then y, then
// z for a regular mesh; r, then phi, then z for a cylindrical one), the mesh's shape and the
// smallest width of a voxel (cm; for a cylindrical mesh the smallest radial or axial width).
struct MeshVoxels {
    std::vector<Vec3> centres;
    std::array<int, 3> dimension{0, 0, 0};
    double smallest_width_cm = 0.0;
};

// The voxels of a mesh. InvalidShape naming the fault: a count below 1, corners or edges that are
// not finite or not strictly increasing, a negative radius, an angle outside [0, 2 pi], more than
// MAX_MESH_VOXELS voxels.
Result<MeshVoxels> regular_mesh_voxels(const RegularMeshSpec& mesh);
Result<MeshVoxels> cylindrical_mesh_voxels(const CylindricalMeshSpec& mesh);

// The energy bins a mesh plan takes when none are given: 1 keV to 15 keV (the GP tables' lowest
// energy), then six bins a decade from 15 keV up to the highest line, and 1.1 times the highest
// line energy as the last edge, so that the top bin holds the highest line.
std::vector<double> default_mesh_energy_bounds(const ExtendedSource& source);

struct MeshWeightWindowPlan {
    std::array<int, 3> dimension{0, 0, 0};
    std::vector<double> energy_bounds;  // eV, nE + 1 edges
    // nE x voxels lower bounds, energy bin g's block at g * voxels, each block in the mesh's bin
    // order (MeshVoxels); the window centre (lower + upper) / 2 is the CADIS weight R / phi+.
    std::vector<double> lower_bounds;
    double upper_bound_ratio = 5.0;
    // The forward response R_d of each detector per source photon (the extended-source dose of
    // the source at strength 1 over the sum of its line intensities), in the response's unit.
    std::vector<double> detector_doses;
    DoseUnit dose_unit = DoseUnit::Sievert;
};

// The plan of a mesh for the detectors. `energy_bounds` empty: default_mesh_energy_bounds.
// `order`: the quadrature order of the forward responses (extended_source_dose). The kernel's
// distance is floored at half the voxels' smallest width, so a voxel that holds a detector gets a
// finite importance. Errors: InvalidShape for no detector, energy bounds that are fewer than two,
// not finite and > 0 or not increasing, a source line outside them, an upper-bound ratio that is
// not finite and > 1, a detector that the source gives no dose; the errors of
// extended_source_dose; Interrupted when `stop` asks to stop (polled between blocks of voxels).
Result<MeshWeightWindowPlan> build_mesh_weight_windows(const std::vector<Shield>& shields,
                                                       const std::optional<Material>& medium,
                                                       const ExtendedSource& source, const std::vector<Vec3>& detectors,
                                                       const MeshVoxels& voxels, std::vector<double> energy_bounds,
                                                       std::string_view geometry, const BuildupModel& model,
                                                       double upper_bound_ratio, int order,
                                                       const StopToken& stop = StopToken());

}  // namespace corvane
