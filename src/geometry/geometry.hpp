// Shields in three dimensions and the ray tracing that turns a straight path from a source
// point to a detector into the stack of (material, path length) segments the point kernel
// walks.
//
// Shapes: infinite slabs between two x-planes, axis-aligned boxes, spheres and spherical
// shells, finite cylinders and annular cylinders about any axis. Each shield is filled with a
// material or void; everything outside every shield is the medium (a material, e.g. air, or
// void). Where shields overlap, the shield listed first holds the point: a pool wall listed
// before the water fills only its own volume, and a sphere listed before a larger one makes a
// pocket in it.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

#include "materials/composition.hpp"
#include "materials/layers.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// A point or a direction, cm.
struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(Vec3 a) { return std::sqrt(dot(a, a)); }
inline bool is_finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

struct Shield {
    enum class Shape { Slab, Box, Sphere, Cylinder };
    Shape shape = Shape::Slab;
    std::optional<Material> material;  // absent: void
    Vec3 low, high;                    // slab: low.x, high.x; box: the two opposite corners
    Vec3 start;                        // sphere: centre; cylinder: the axis's first end
    Vec3 axis;                         // cylinder: unit vector from start towards the other end
    double length = 0.0;               // cylinder: axis length
    double radius = 0.0;               // sphere, cylinder: outer radius
    double inner_radius = 0.0;         // sphere, cylinder: 0, or the radius of the hollow

    // Each checks its dimensions (finite, positive extent, 0 <= inner < outer) and returns
    // InvalidShape naming the fault otherwise.
    static Result<Shield> slab(std::optional<Material> material, double x_min, double x_max);
    static Result<Shield> box(std::optional<Material> material, Vec3 low, Vec3 high);
    static Result<Shield> sphere(std::optional<Material> material, Vec3 centre, double radius, double inner_radius);
    static Result<Shield> cylinder(std::optional<Material> material, Vec3 start, Vec3 end, double radius,
                                   double inner_radius);

    // Whether a point is strictly inside: a point on a bounding surface is outside, so that a
    // ray along a face or touching a sphere or a cylinder misses the shield.
    bool contains(Vec3 p) const;
    // Appends the distances t in (0, reach) at which origin + t * direction (a unit vector)
    // crosses one of the shield's bounding surfaces.
    void crossings(Vec3 origin, Vec3 direction, double reach, std::vector<double>& out) const;
    // Volume in cm^3 (infinite for a slab).
    double volume() const;
};

// Reusable work space of a tracer, so that tracing many rays allocates nothing.
struct RayScratch {
    std::vector<double> cuts;
};

// The layers a ray from `from` to `to` crosses, in order from `from`: one Layer per stretch of
// one material (void stretches included), neighbouring stretches of the same material merged,
// thicknesses summing to |to - from|. A stretch belongs to the first shield containing its
// middle, or to the medium. `to == from` gives no layers.
void trace_ray(const std::vector<Shield>& shields, const std::optional<Material>& medium, Vec3 from, Vec3 to,
               RayScratch& scratch, std::vector<Layer>& out);

}  // namespace corvane
