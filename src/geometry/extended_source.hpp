// Extended photon sources (point, line, disk, rectangle, cylinder, box and sphere with a
// uniform source density), their Gauss-Legendre quadrature, and the point-kernel dose they give
// at detector points behind shields.
//
// Each quadrature point of the source is a point source of its share of the strength; the ray
// from it to a detector is traced through the shields (geometry.hpp) and the point kernel of the
// engine is applied along it:
//   flux = S w exp(-tau) B / (4 pi R^2),  tau and B from the traced stack of (material, length),
// with B from the build-up model as the engine applies it to a layer stack (stack_buildup): for
// BuildupModel.ans643 without a medium, its multilayer rule over the materials in the order the
// ray meets them, source first (Outermost: the last material before the detector, the medium
// included: with an air medium, prefer the Broder rule, which weighs each material by the depth
// it adds, over taking air's factor for the whole path). Doses use the ICRP 116 fluence-to-effective-dose coefficients
// of the chosen irradiation geometry. Neutrons are left to the spherical point-source engine.
//
// The build-up of a ray is the infinite medium's at the ray's own depth. Behind a slab that
// over-counts near its normal (no backscatter from beyond the exit face: 1.1-1.4 times OpenMC to
// 45 degrees) and under-counts at grazing exit angles, where the photons that arrive crossed the
// slab near its normal and scattered out close to the exit face (75 degrees: 0.01-1.1 behind
// 2-4 mean free paths). A factor taken at the slab's normal depth, or scaled by the slab's own
// normal-incidence ratio, helps the middle angles and hurts the grazing ones, so none is applied
// (validation/slab_slant_paths_openmc.py and its table give the numbers). SingleScatter (below)
// follows those photons instead: 1.03-1.35 of OpenMC to 60 degrees, 0.44-1.29 at 75.
//
// Reference for the method: J.K. Shultis, R.E. Faw, "Radiation Shielding", ANS 2000, chapter 8
// (point-kernel integration over line, area and volume sources).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dose_response.hpp"
#include "geometry/geometry.hpp"
#include "geometry/photon_line.hpp"
#include "kernel/buildup.hpp"
#include "support/calc_error.hpp"
#include "support/cancel.hpp"

namespace corvane {

// The quadrature order (points per dimension) when none is given. 16 points per dimension
// integrate the unshielded line and disk kernels to 1e-6 and shielded volume sources of a
// few mean free paths to well under 1 %, unless a detector sits within about a source
// dimension / 16 of the source (there the 1/R^2 kernel needs a higher order: a detector 2 cm
// from a 2 m line is 70 % low at 16 points); extended_source_dose_adaptive finds that order.
inline constexpr int DEFAULT_QUADRATURE_ORDER = 16;
inline constexpr int MAX_QUADRATURE_ORDER = 256;
// order^dimensions may not pass this (order 128 for a volume): 64 MB of points, seconds per detector.
inline constexpr std::size_t MAX_QUADRATURE_POINTS = std::size_t{1} << 21;

struct ExtendedSource {
    enum class Shape { Point, Line, Disk, Rectangle, Cylinder, Box, Sphere };
    Shape shape = Shape::Point;
    Vec3 origin;          // point; line start; disk centre; rectangle corner; cylinder axis start;
                          // box low corner; sphere centre
    Vec3 u, v;            // line: end - start; disk: unit normal; rectangle: its two edges (u, v);
                          // cylinder: end - start; box: high corner (u)
    double radius = 0.0;  // disk, cylinder, sphere
    std::vector<PhotonLine> lines;
    double strength = 1.0;  // source particles per unit time from the whole source
    // Cylinder, box, sphere: the material of the source's own body (tank water, a waste matrix),
    // or absent (the body is whatever the shields and the medium put there). With it the body
    // attenuates and builds up the photons as a shield of its shape would, listed before every
    // other shield (it holds its own volume where shields overlap it).
    std::optional<Material> material;

    // Each checks its dimensions (InvalidShape), its lines (InvalidEnergy for an energy that is
    // not > 0, InvalidSourceStrength for an intensity that is not > 0) and the strength
    // (InvalidSourceStrength).
    static Result<ExtendedSource> point(Vec3 position, std::vector<PhotonLine> lines, double strength);
    static Result<ExtendedSource> line(Vec3 start, Vec3 end, std::vector<PhotonLine> lines, double strength);
    static Result<ExtendedSource> disk(Vec3 centre, Vec3 normal, double radius, std::vector<PhotonLine> lines,
                                       double strength);
    static Result<ExtendedSource> rectangle(Vec3 corner, Vec3 edge_u, Vec3 edge_v, std::vector<PhotonLine> lines,
                                            double strength);
    static Result<ExtendedSource> cylinder(Vec3 start, Vec3 end, double radius, std::vector<PhotonLine> lines,
                                           double strength);
    static Result<ExtendedSource> box(Vec3 low, Vec3 high, std::vector<PhotonLine> lines, double strength);
    static Result<ExtendedSource> sphere(Vec3 centre, double radius, std::vector<PhotonLine> lines, double strength);

    // Length (cm), area (cm^2) or volume (cm^3) over which the strength is spread; 1 for a point.
    double size() const;
    // The number of dimensions integrated over: 0 for a point, 1, 2 or 3.
    int dimensions() const;
    // The shield of the source's body: its shape filled with `material`; empty without a material
    // or for a point, line or surface.
    std::optional<Shield> body() const;
};

// Gauss-Legendre nodes and weights on [0, 1] (weights sum to 1), n from 1 to MAX_QUADRATURE_ORDER.
std::vector<std::pair<double, double>> gauss_legendre(int n);

// The source's quadrature: points and the fraction of the strength each carries (summing to 1),
// `order` points per dimension in the source's natural coordinates (polar for a disk,
// cylindrical for a cylinder, spherical for a sphere), order^dimensions points in all.
// InvalidShape when order is outside 1 to MAX_QUADRATURE_ORDER or the points would pass
// MAX_QUADRATURE_POINTS.
struct SourcePoint {
    Vec3 position;
    double weight = 0.0;
};
Result<std::vector<SourcePoint>> source_points(const ExtendedSource& source, int order);

// The single-scatter (first-collision) dose, instead of the build-up along the straight ray:
//   dose = the uncollided dose of the direct ray
//        + integral over the scattering volume of [uncollided flux of the line at the scatter
//          point] x mu_incoherent x (Klein-Nishina angular share per steradian towards the
//          detector) x [point kernel of the scattered energy E' from there to the detector, with
//          the build-up model on that second leg] x (dose coefficient at E').
// Every collided photon is counted once, at its first Compton collision: the build-up factor of
// the second leg carries the photons that scatter again on the way, the first leg none, so
// nothing is counted twice (the single-scatter model with build-up of the G33-GP code: A.E.
// Chilton, J.K. Shultis, R.E. Faw, "Principles of Radiation Shielding", Prentice-Hall 1984,
// chapters 7 and 8; J.K. Shultis, R.E. Faw, "Radiation Shielding", ANS 2000, chapters 8-9,
// single-scatter and line-beam methods). The first leg's attenuation leaves coherent scattering
// out (those photons go on nearly unturned, as the GP tables count them); the direct ray keeps the
// total. The angular share is Klein-Nishina's, scaled to the tables' incoherent cross section.
// Behind a slab this follows the photons that scatter out near the exit face towards a detector
// at a grazing angle, which the factor along the ray cannot.
//
// Quadrature, per source point: directions about the line from the source point to the detector,
// the polar angle in 8 Gauss-Legendre panels of `order` points each (finer near that line), the
// azimuth by the midpoint rule at 2 x order points (order 8: 1024 directions); along each
// direction Gauss-Legendre 4-point steps of at most one mean free path of the line (and at most
// half the distance from the source point already covered plus the detector's), out to 30 mean
// free paths or 1e5 cm (4 times the detector's distance when that is farther). The scattered energy runs on a log grid
// of steps of 2.5 % between the Compton edge and the line (the second leg's kernel and dose coefficient
// log-interpolated on it). A scattering body that the directions' spacing can miss (a few degrees at order 8, seen from
// a source point) is missed; so is the 1/R^2 peak about a detector that stands inside a scattering material (a detector
// in air converges, one in a shield slowly).
inline constexpr int DEFAULT_SCATTER_ORDER = 8;
inline constexpr int MAX_SCATTER_ORDER = 64;
struct SingleScatter {
    int order = DEFAULT_SCATTER_ORDER;
};

struct LineResponse {
    double energy_ev = 0.0;
    double flux = 0.0;             // photons/cm^2 per unit time, with build-up
    double uncollided_flux = 0.0;  // photons/cm^2 per unit time, without
    double dose = 0.0;             // per unit time, in the response's unit (Sv for a geometry)
};

struct DetectorResponse {
    Vec3 position;
    double flux = 0.0;
    double uncollided_flux = 0.0;
    double dose = 0.0;
    DoseUnit dose_unit = DoseUnit::Sievert;  // of dose and the lines' doses: the response's unit
    std::vector<LineResponse> lines;         // in the source's line order
    // Paths on which at least one line is deeper than the GP tables reach (GP_MAX_MFP): such a
    // (path, line) pair takes the factor at GP_MAX_MFP (stack_buildup), on an uncollided flux
    // below exp(-40) of its share.
    std::size_t paths_beyond_buildup_range = 0;
    std::size_t paths = 0;
    double source_strength = 1.0;
    int order = 0;  // quadrature points per dimension of this result
    // Adaptive integration only (extended_source_dose_adaptive), empty otherwise: whether the
    // last doubling of the order changed the dose by less than the tolerance, and the relative
    // change |D(order) - D(order / 2)| / |D(order)| it made (NaN when the starting order was
    // already the largest, so nothing was compared).
    std::optional<bool> converged;
    double relative_change = 0.0;
};

// The response at each detector. Errors: InvalidShape for a bad order, a detector that
// coincides with a quadrature point or lies so close to one that the 1/R^2 kernel overflows, or a
// detector coordinate beyond 1e100 cm; UnknownDoseGeometry; the errors of the materials' cross
// sections and of the build-up model; InvalidShape for a scatter order outside 1 to
// MAX_SCATTER_ORDER; Interrupted when `stop` asks to stop (polled every 2^18
// (point, line) kernels, a few tenths of a second). Runs entirely in the core: no callbacks per point.
Result<std::vector<DetectorResponse>> extended_source_dose(
    const std::vector<Shield>& shields, const std::optional<Material>& medium, const ExtendedSource& source,
    const std::vector<Vec3>& detectors, std::string_view geometry, const BuildupModel& model, int order,
    const StopToken& stop = StopToken(), const std::optional<SingleScatter>& scatter = std::nullopt);

// The response at detectors one at a time, for callers that share the detectors of one
// calculation among threads (dose_map.hpp): each thread makes its own calculator (its own ray
// buffers and poll count) over the same quadrature points, made once by source_points(source,
// order) and read by all. A detector's response is the one extended_source_dose gives it, bit for
// bit, whichever calculator computes it and whatever it computed before. The arguments are kept by
// reference and must outlive the calculator. Errors of make: those of the lines' dose
// coefficients and of the build-up model's applicability; of at: those of extended_source_dose
// for one detector.
struct DoseContext;
class DetectorCalculator {
public:
    static Result<DetectorCalculator> make(const std::vector<Shield>& shields, const std::optional<Material>& medium,
                                           const ExtendedSource& source, std::string_view geometry,
                                           const BuildupModel& model, const std::vector<SourcePoint>& points, int order,
                                           const StopToken& stop,
                                           const std::optional<SingleScatter>& scatter = std::nullopt);
    DetectorCalculator(DetectorCalculator&&) noexcept;
    ~DetectorCalculator();
    Result<DetectorResponse> at(const Vec3& detector);

private:
    DetectorCalculator(std::unique_ptr<DoseContext> context, const std::vector<SourcePoint>& points, int order);
    std::unique_ptr<DoseContext> context_;
    const std::vector<SourcePoint>* points_;
    int order_;
};

// The largest order of the doubling sequence order, 2 order, 4 order, ... that the source's
// quadrature allows (at most MAX_QUADRATURE_ORDER and MAX_QUADRATURE_POINTS points): 256 for a
// line or a surface, 128 for a volume from 16; the order itself when it cannot double.
int largest_doubled_order(const ExtendedSource& source, int order);

// As extended_source_dose, each detector integrated at `start_order`, then at twice the order,
// and so on, until the dose changes by less than `tolerance` (relative) between two successive
// orders or the order reaches largest_doubled_order; each response is the last (finest) result
// with its order, `converged` and `relative_change`. Detectors converge on their own: a far one
// stops at a low order while a near one goes on. The rule is not nested (each order traces its
// own points), so the work is about (1 + 2^-d + 4^-d ...) times that of the last order; the stop
// token is polled as in extended_source_dose. Errors: those of extended_source_dose, and
// InvalidShape for a tolerance that is not finite and > 0.
Result<std::vector<DetectorResponse>> extended_source_dose_adaptive(
    const std::vector<Shield>& shields, const std::optional<Material>& medium, const ExtendedSource& source,
    const std::vector<Vec3>& detectors, std::string_view geometry, const BuildupModel& model, int start_order,
    double tolerance, const StopToken& stop = StopToken(), const std::optional<SingleScatter>& scatter = std::nullopt);

}  // namespace corvane
