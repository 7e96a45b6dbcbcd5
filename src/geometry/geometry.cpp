// Shields and ray tracing through them.
#include "geometry/geometry.hpp"

#include <algorithm>

#include "kernel/kernel_formulas.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

bool finite_and_ordered(double low, double high) { return std::isfinite(low) && std::isfinite(high) && low < high; }

Status check_radii(const char* shape, double radius, double inner_radius) {
    if (!(std::isfinite(radius) && radius > 0.0))
        return CalcError::invalid_shape(std::string(shape) + " radius must be > 0, got " + format_plain(radius));
    if (!(std::isfinite(inner_radius) && inner_radius >= 0.0 && inner_radius < radius))
        return CalcError::invalid_shape(std::string(shape) + " inner radius must be >= 0 and < the radius " +
                                        format_plain(radius) + ", got " + format_plain(inner_radius));
    return Ok{};
}

// Roots t in (0, reach) of |w + t d|^2 = r^2, appended to out.
void sphere_roots(Vec3 w, Vec3 d, double r, double reach, std::vector<double>& out) {
    const double a = dot(d, d);
    if (!(a > 0.0) || r <= 0.0) return;
    const double b = dot(w, d);
    const double c = dot(w, w) - r * r;
    const double disc = b * b - a * c;
    if (disc <= 0.0) {
        // Missing or grazing: no stretch changes material, but the point of closest approach
        // becomes a cut, so that no stretch has its midpoint on the tangent point (where the
        // inside test could hold, and the whole stretch would count as shield).
        const double t = -b / a;
        if (t > 0.0 && t < reach) out.push_back(t);
        return;
    }
    // The product form keeps the smaller root accurate when b*b >> a*c.
    const double q = -(b + std::copysign(std::sqrt(disc), b));
    for (double t : {q / a, q != 0.0 ? c / q : -b / a}) {
        if (t > 0.0 && t < reach) out.push_back(t);
    }
}

// The root t in (0, reach) of origin_component + t * direction_component = plane.
void plane_root(double origin, double direction, double plane, double reach, std::vector<double>& out) {
    if (direction == 0.0) return;
    const double t = (plane - origin) / direction;
    if (t > 0.0 && t < reach) out.push_back(t);
}

bool same_fill(const std::optional<Material>& a, const std::optional<Material>& b) {
    if (!a || !b) return !a && !b;
    return a->identity() == b->identity();
}

}  // namespace

Result<Shield> Shield::slab(std::optional<Material> material, double x_min, double x_max) {
    if (!finite_and_ordered(x_min, x_max))
        return CalcError::invalid_shape("slab needs finite x_min < x_max, got " + format_plain(x_min) + " and " +
                                        format_plain(x_max));
    Shield s;
    s.shape = Shape::Slab;
    s.material = std::move(material);
    s.low = {x_min, 0.0, 0.0};
    s.high = {x_max, 0.0, 0.0};
    return s;
}

Result<Shield> Shield::box(std::optional<Material> material, Vec3 low, Vec3 high) {
    if (!finite_and_ordered(low.x, high.x) || !finite_and_ordered(low.y, high.y) || !finite_and_ordered(low.z, high.z))
        return CalcError::invalid_shape("box needs finite corners with low < high on every axis");
    Shield s;
    s.shape = Shape::Box;
    s.material = std::move(material);
    s.low = low;
    s.high = high;
    return s;
}

Result<Shield> Shield::sphere(std::optional<Material> material, Vec3 centre, double radius, double inner_radius) {
    if (!is_finite(centre)) return CalcError::invalid_shape("sphere centre must be finite");
    if (auto ok = check_radii("sphere", radius, inner_radius); !ok) return std::move(ok.error());
    Shield s;
    s.shape = Shape::Sphere;
    s.material = std::move(material);
    s.start = centre;
    s.radius = radius;
    s.inner_radius = inner_radius;
    return s;
}

Result<Shield> Shield::cylinder(std::optional<Material> material, Vec3 start, Vec3 end, double radius,
                                double inner_radius) {
    if (!is_finite(start) || !is_finite(end)) return CalcError::invalid_shape("cylinder axis ends must be finite");
    const double length = norm(end - start);
    if (!(length > 0.0)) return CalcError::invalid_shape("cylinder axis ends must differ");
    if (auto ok = check_radii("cylinder", radius, inner_radius); !ok) return std::move(ok.error());
    Shield s;
    s.shape = Shape::Cylinder;
    s.material = std::move(material);
    s.start = start;
    s.axis = (1.0 / length) * (end - start);
    s.length = length;
    s.radius = radius;
    s.inner_radius = inner_radius;
    return s;
}

bool Shield::contains(Vec3 p) const {
    // Strict inequalities: a stretch of a ray that runs along a face (in a slab's plane, on a
    // cylinder's wall) lies outside; an inner radius of 0 is no surface.
    switch (shape) {
        case Shape::Slab:
            return p.x > low.x && p.x < high.x;
        case Shape::Box:
            return p.x > low.x && p.x < high.x && p.y > low.y && p.y < high.y && p.z > low.z && p.z < high.z;
        case Shape::Sphere: {
            const double r2 = dot(p - start, p - start);
            return r2 < radius * radius && (inner_radius == 0.0 || r2 > inner_radius * inner_radius);
        }
        case Shape::Cylinder: {
            const Vec3 w = p - start;
            const double s = dot(w, axis);
            if (!(s > 0.0 && s < length)) return false;
            const Vec3 radial = w - s * axis;
            const double r2 = dot(radial, radial);
            return r2 < radius * radius && (inner_radius == 0.0 || r2 > inner_radius * inner_radius);
        }
    }
    return false;
}

void Shield::crossings(Vec3 origin, Vec3 direction, double reach, std::vector<double>& out) const {
    switch (shape) {
        case Shape::Slab:
            plane_root(origin.x, direction.x, low.x, reach, out);
            plane_root(origin.x, direction.x, high.x, reach, out);
            return;
        case Shape::Box:
            plane_root(origin.x, direction.x, low.x, reach, out);
            plane_root(origin.x, direction.x, high.x, reach, out);
            plane_root(origin.y, direction.y, low.y, reach, out);
            plane_root(origin.y, direction.y, high.y, reach, out);
            plane_root(origin.z, direction.z, low.z, reach, out);
            plane_root(origin.z, direction.z, high.z, reach, out);
            return;
        case Shape::Sphere:
            sphere_roots(origin - start, direction, radius, reach, out);
            sphere_roots(origin - start, direction, inner_radius, reach, out);
            return;
        case Shape::Cylinder: {
            const Vec3 w = origin - start;
            const double ws = dot(w, axis);
            const double ds = dot(direction, axis);
            // The radial parts: the ray seen along the axis.
            const Vec3 w_radial = w - ws * axis;
            const Vec3 d_radial = direction - ds * axis;
            sphere_roots(w_radial, d_radial, radius, reach, out);
            sphere_roots(w_radial, d_radial, inner_radius, reach, out);
            plane_root(ws, ds, 0.0, reach, out);
            plane_root(ws, ds, length, reach, out);
            return;
        }
    }
}

double Shield::volume() const {
    switch (shape) {
        case Shape::Slab:
            return INFINITY;
        case Shape::Box:
            return (high.x - low.x) * (high.y - low.y) * (high.z - low.z);
        case Shape::Sphere:
            return 4.0 / 3.0 * PI * (radius * radius * radius - inner_radius * inner_radius * inner_radius);
        case Shape::Cylinder:
            return PI * (radius * radius - inner_radius * inner_radius) * length;
    }
    return 0.0;
}

void trace_ray(const std::vector<Shield>& shields, const std::optional<Material>& medium, Vec3 from, Vec3 to,
               RayScratch& scratch, std::vector<Layer>& out) {
    out.clear();
    const double reach = norm(to - from);
    if (!(reach > 0.0)) return;
    const Vec3 direction = (1.0 / reach) * (to - from);
    std::vector<double>& cuts = scratch.cuts;
    cuts.clear();
    cuts.push_back(0.0);
    for (const Shield& shield : shields) shield.crossings(from, direction, reach, cuts);
    cuts.push_back(reach);
    std::sort(cuts.begin() + 1, cuts.end() - 1);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double thickness = cuts[i + 1] - cuts[i];
        if (!(thickness > 0.0)) continue;
        const Vec3 middle = from + (0.5 * (cuts[i] + cuts[i + 1])) * direction;
        const std::optional<Material>* fill = &medium;
        for (const Shield& shield : shields) {
            if (shield.contains(middle)) {
                fill = &shield.material;
                break;
            }
        }
        if (!out.empty() && same_fill(out.back().material, *fill)) {
            out.back().thickness += thickness;
        } else {
            out.push_back(Layer{*fill, thickness});
        }
    }
}

}  // namespace corvane
