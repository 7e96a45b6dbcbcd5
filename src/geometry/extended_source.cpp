// Extended photon sources, their quadrature and the dose at detectors behind shields.
#include "geometry/extended_source.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

Status check_lines_and_strength(const std::vector<PhotonLine>& lines, double strength) {
    for (const PhotonLine& line : lines) {
        if (!(std::isfinite(line.energy_ev) && line.energy_ev > 0.0)) return CalcError::invalid_energy(line.energy_ev);
        if (!(std::isfinite(line.intensity) && line.intensity > 0.0))
            return CalcError::invalid_source_strength(line.intensity);
    }
    if (!(std::isfinite(strength) && strength > 0.0)) return CalcError::invalid_source_strength(strength);
    return Ok{};
}

Result<ExtendedSource> make(ExtendedSource::Shape shape, Vec3 origin, Vec3 u, Vec3 v, double radius,
                            std::vector<PhotonLine> lines, double strength) {
    if (!is_finite(origin) || !is_finite(u) || !is_finite(v))
        return CalcError::invalid_shape("source coordinates must be finite");
    if (auto ok = check_lines_and_strength(lines, strength); !ok) return std::move(ok.error());
    ExtendedSource s;
    s.shape = shape;
    s.origin = origin;
    s.u = u;
    s.v = v;
    s.radius = radius;
    s.lines = std::move(lines);
    s.strength = strength;
    return s;
}

Status check_radius(const char* shape, double radius) {
    if (std::isfinite(radius) && radius > 0.0) return Ok{};
    return CalcError::invalid_shape(std::string(shape) + " source radius must be > 0, got " + format_plain(radius));
}

// Two unit vectors that make a right-handed orthonormal frame with the unit vector n.
std::pair<Vec3, Vec3> frame_about(Vec3 n) {
    const Vec3 helper = std::fabs(n.x) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    Vec3 e1 = cross(n, helper);
    e1 = (1.0 / norm(e1)) * e1;
    return {e1, cross(n, e1)};
}

}  // namespace

Result<ExtendedSource> ExtendedSource::point(Vec3 position, std::vector<PhotonLine> lines, double strength) {
    return make(Shape::Point, position, {}, {}, 0.0, std::move(lines), strength);
}

Result<ExtendedSource> ExtendedSource::line(Vec3 start, Vec3 end, std::vector<PhotonLine> lines, double strength) {
    if (!(norm(end - start) > 0.0)) return CalcError::invalid_shape("line source ends must differ");
    return make(Shape::Line, start, end - start, {}, 0.0, std::move(lines), strength);
}

Result<ExtendedSource> ExtendedSource::disk(Vec3 centre, Vec3 normal, double radius, std::vector<PhotonLine> lines,
                                            double strength) {
    const double n = norm(normal);
    if (!(n > 0.0) || !std::isfinite(n))
        return CalcError::invalid_shape("disk source normal must be a non-zero vector");
    if (auto ok = check_radius("disk", radius); !ok) return std::move(ok.error());
    return make(Shape::Disk, centre, (1.0 / n) * normal, {}, radius, std::move(lines), strength);
}

Result<ExtendedSource> ExtendedSource::rectangle(Vec3 corner, Vec3 edge_u, Vec3 edge_v, std::vector<PhotonLine> lines,
                                                 double strength) {
    if (!(norm(cross(edge_u, edge_v)) > 0.0))
        return CalcError::invalid_shape("rectangle source edges must be non-zero and not parallel");
    return make(Shape::Rectangle, corner, edge_u, edge_v, 0.0, std::move(lines), strength);
}

Result<ExtendedSource> ExtendedSource::cylinder(Vec3 start, Vec3 end, double radius, std::vector<PhotonLine> lines,
                                                double strength) {
    if (!(norm(end - start) > 0.0)) return CalcError::invalid_shape("cylinder source axis ends must differ");
    if (auto ok = check_radius("cylinder", radius); !ok) return std::move(ok.error());
    return make(Shape::Cylinder, start, end - start, {}, radius, std::move(lines), strength);
}

Result<ExtendedSource> ExtendedSource::box(Vec3 low, Vec3 high, std::vector<PhotonLine> lines, double strength) {
    if (!(low.x < high.x && low.y < high.y && low.z < high.z))
        return CalcError::invalid_shape("box source needs low < high on every axis");
    return make(Shape::Box, low, high, {}, 0.0, std::move(lines), strength);
}

Result<ExtendedSource> ExtendedSource::sphere(Vec3 centre, double radius, std::vector<PhotonLine> lines,
                                              double strength) {
    if (auto ok = check_radius("sphere", radius); !ok) return std::move(ok.error());
    return make(Shape::Sphere, centre, {}, {}, radius, std::move(lines), strength);
}

std::optional<Shield> ExtendedSource::body() const {
    if (!material) return std::nullopt;
    Result<Shield> made = CalcError::internal("no body");
    switch (shape) {
        case Shape::Cylinder:
            made = Shield::cylinder(material, origin, origin + u, radius, 0.0);
            break;
        case Shape::Box:
            made = Shield::box(material, origin, u);
            break;
        case Shape::Sphere:
            made = Shield::sphere(material, origin, radius, 0.0);
            break;
        default:
            return std::nullopt;
    }
    // The source's own checks are the shield's: the shape always makes a shield.
    if (!made) return std::nullopt;
    return std::move(*made);
}

double ExtendedSource::size() const {
    switch (shape) {
        case Shape::Point:
            return 1.0;
        case Shape::Line:
            return norm(u);
        case Shape::Disk:
            return PI * radius * radius;
        case Shape::Rectangle:
            return norm(cross(u, v));
        case Shape::Cylinder:
            return PI * radius * radius * norm(u);
        case Shape::Box:
            return (u.x - origin.x) * (u.y - origin.y) * (u.z - origin.z);
        case Shape::Sphere:
            return 4.0 / 3.0 * PI * radius * radius * radius;
    }
    return 1.0;
}

int ExtendedSource::dimensions() const {
    switch (shape) {
        case Shape::Point:
            return 0;
        case Shape::Line:
            return 1;
        case Shape::Disk:
        case Shape::Rectangle:
            return 2;
        case Shape::Cylinder:
        case Shape::Box:
        case Shape::Sphere:
            return 3;
    }
    return 0;
}

std::vector<std::pair<double, double>> gauss_legendre(int n) {
    // Newton's method on P_n from the Tricomi-style first guesses; 1e-15 in a few steps.
    std::vector<std::pair<double, double>> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double x = std::cos(PI * (i + 0.75) / (n + 0.5));
        double derivative = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            derivative = n * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-16) break;
        }
        // Map [-1, 1] to [0, 1]: the weights 2 / ((1 - x^2) P_n'(x)^2) halve.
        const double weight = 1.0 / ((1.0 - x * x) * derivative * derivative);
        out[static_cast<std::size_t>(n - 1 - i)] = {0.5 * (x + 1.0), weight};
    }
    return out;
}

namespace {

// order^dimensions.
std::size_t point_count(const ExtendedSource& source, int order) {
    std::size_t count = 1;
    for (int d = 0; d < source.dimensions(); ++d) count *= static_cast<std::size_t>(order);
    return count;
}

}  // namespace

Result<std::vector<SourcePoint>> source_points(const ExtendedSource& s, int order) {
    if (order < 1 || order > MAX_QUADRATURE_ORDER)
        return CalcError::invalid_shape("quadrature order must be from 1 to " + std::to_string(MAX_QUADRATURE_ORDER) +
                                        ", got " + std::to_string(order));
    const std::size_t count = point_count(s, order);
    if (count > MAX_QUADRATURE_POINTS)
        return CalcError::invalid_shape("quadrature order " + std::to_string(order) + " gives " +
                                        std::to_string(count) + " points; at most " +
                                        std::to_string(MAX_QUADRATURE_POINTS));
    const auto g = gauss_legendre(order);
    std::vector<SourcePoint> out;
    out.reserve(count);
    using Shape = ExtendedSource::Shape;
    switch (s.shape) {
        case Shape::Point:
            out.push_back({s.origin, 1.0});
            break;
        case Shape::Line:
            for (const auto& [t, w] : g) out.push_back({s.origin + t * s.u, w});
            break;
        case Shape::Rectangle:
            for (const auto& [a, wa] : g)
                for (const auto& [b, wb] : g) out.push_back({s.origin + a * s.u + b * s.v, wa * wb});
            break;
        case Shape::Box: {
            const Vec3 span = s.u - s.origin;
            for (const auto& [a, wa] : g)
                for (const auto& [b, wb] : g)
                    for (const auto& [c, wc] : g)
                        out.push_back({s.origin + Vec3{a * span.x, b * span.y, c * span.z}, wa * wb * wc});
            break;
        }
        case Shape::Disk: {
            // Uniform over the area: radius share 2 r dr / R^2, angle share dphi / (2 pi).
            const auto [e1, e2] = frame_about(s.u);
            for (const auto& [a, wa] : g)
                for (const auto& [b, wb] : g) {
                    const double phi = 2.0 * PI * b;
                    const Vec3 offset = (a * s.radius) * (std::cos(phi) * e1 + std::sin(phi) * e2);
                    out.push_back({s.origin + offset, 2.0 * a * wa * wb});
                }
            break;
        }
        case Shape::Cylinder: {
            const Vec3 axis = (1.0 / norm(s.u)) * s.u;
            const auto [e1, e2] = frame_about(axis);
            for (const auto& [a, wa] : g)
                for (const auto& [b, wb] : g) {
                    const double phi = 2.0 * PI * b;
                    const Vec3 offset = (a * s.radius) * (std::cos(phi) * e1 + std::sin(phi) * e2);
                    for (const auto& [c, wc] : g) out.push_back({s.origin + c * s.u + offset, 2.0 * a * wa * wb * wc});
                }
            break;
        }
        case Shape::Sphere: {
            // Radius share 3 r^2 dr / R^3, cos(theta) share d(cos theta) / 2, angle share dphi / (2 pi).
            for (const auto& [a, wa] : g)
                for (const auto& [b, wb] : g) {
                    const double mu = 2.0 * b - 1.0;
                    const double sine = std::sqrt(std::max(0.0, 1.0 - mu * mu));
                    for (const auto& [c, wc] : g) {
                        const double phi = 2.0 * PI * c;
                        const Vec3 direction{sine * std::cos(phi), sine * std::sin(phi), mu};
                        out.push_back({s.origin + (a * s.radius) * direction, 3.0 * a * a * wa * wb * wc});
                    }
                }
            break;
        }
    }
    return out;
}

// What every detector of one calculation shares: the dose coefficient (pSv cm^2) of each line,
// after the model's applicability is checked, and the buffers of a block of traced rays.
struct DoseContext {
    std::vector<Shield> shields;  // the source's body first, when it has a material
    const std::optional<Material>& medium;
    const ExtendedSource& source;
    const BuildupModel& model;
    const StopToken& stop;
    std::vector<double> coefficients;
    DoseUnit dose_unit;
    RayScratch scratch;
    std::vector<std::vector<Layer>> block;
    std::vector<char> deep;
    std::size_t kernels_since_poll = 0;
    // Progress, in kernels: those done and those of the whole calculation (0 when unknown).
    std::size_t kernels_done = 0;
    std::size_t kernels_total = 0;
};

namespace {

// Rays are traced a block at a time and every line then runs over the block: the build-up
// model's memo of per-(material, energy) work holds a few slots, which one line's materials fit
// in and all lines' materials of a many-line nuclide source would not.
constexpr std::size_t kBlock = 512;
constexpr double kFarthestCm = 1e100;
constexpr std::size_t kKernelsPerPoll = std::size_t{1} << 18;

Result<DoseContext> make_context(const std::vector<Shield>& shields, const std::optional<Material>& medium,
                                 const ExtendedSource& source, std::string_view geometry, const BuildupModel& model,
                                 const StopToken& stop) {
    DoseContext context{shields, medium, source, model, stop, {}, dose_unit_of(geometry), {}, {}, {}, 0, 0, 0};
    if (std::optional<Shield> body = source.body()) context.shields.insert(context.shields.begin(), std::move(*body));
    for (const PhotonLine& line : source.lines) {
        if (auto ok = check_buildup_source(model, line.energy_ev, Particle::Photon); !ok) return std::move(ok.error());
        auto h = dose_coefficient(line.energy_ev, Particle::Photon, geometry);
        if (!h) return std::move(h.error());
        context.coefficients.push_back(*h);
    }
    return context;
}

// The response at one detector from the source points of one order.
Result<DetectorResponse> detector_response(DoseContext& c, const std::vector<SourcePoint>& points, int order,
                                           const Vec3& detector) {
    if (!is_finite(detector)) return CalcError::invalid_shape("detector coordinates must be finite");
    // Beyond this the squared distances of the tracer overflow; the flux there is below 1e-200.
    if (std::fmax(std::fabs(detector.x), std::fmax(std::fabs(detector.y), std::fabs(detector.z))) > kFarthestCm)
        return CalcError::invalid_shape("detector coordinates must lie within 1e100 cm of the origin");
    const ExtendedSource& source = c.source;
    if (c.block.size() < std::min(kBlock, points.size())) {
        c.block.resize(std::min(kBlock, points.size()));
        c.deep.resize(c.block.size());
    }
    DetectorResponse response;
    response.position = detector;
    response.source_strength = source.strength;
    response.dose_unit = c.dose_unit;
    response.order = order;
    response.lines.resize(source.lines.size());
    for (std::size_t first = 0; first < points.size(); first += kBlock) {
        const std::size_t count = std::min(kBlock, points.size() - first);
        for (std::size_t k = 0; k < count; ++k) {
            trace_ray(c.shields, c.medium, points[first + k].position, detector, c.scratch, c.block[k]);
            if (c.block[k].empty())
                return CalcError::invalid_shape("a detector lies on a source point; move it off the source");
            c.deep[k] = 0;
        }
        response.paths += count;
        for (std::size_t i = 0; i < source.lines.size(); ++i) {
            // About 260,000 kernels between polls (a few tenths of a second), however the work
            // splits into points and lines.
            c.kernels_since_poll += count;
            c.kernels_done += count;
            if (c.kernels_since_poll >= kKernelsPerPoll) {
                c.kernels_since_poll = 0;
                if (c.kernels_total > 0) c.stop.progress(std::min(c.kernels_done, c.kernels_total), c.kernels_total);
                if (c.stop.stop_requested()) return CalcError::interrupted();
            }
            LineResponse& line = response.lines[i];
            const double line_strength = source.strength * source.lines[i].intensity;
            for (std::size_t k = 0; k < count; ++k) {
                auto kernel = point_kernel_flux(c.block[k], source.lines[i].energy_ev, Particle::Photon, c.model);
                if (!kernel) return std::move(kernel.error());
                if (!std::isfinite(kernel->flux))
                    return CalcError::invalid_shape(
                        "a detector lies so close to a source point that the 1/R^2 "
                        "kernel overflows; move it off the source");
                c.deep[k] |= kernel->paths_beyond_buildup_range > 0 ? 1 : 0;
                const double share = line_strength * points[first + k].weight;
                line.flux += share * kernel->flux;
                const double distance = kernel->total_distance_cm;
                line.uncollided_flux += share * kernel->transmission_fraction / (FOUR_PI * distance * distance);
            }
        }
        for (std::size_t k = 0; k < count; ++k) response.paths_beyond_buildup_range += c.deep[k];
    }
    for (std::size_t i = 0; i < source.lines.size(); ++i) {
        LineResponse& line = response.lines[i];
        line.energy_ev = source.lines[i].energy_ev;
        line.dose = c.coefficients[i] * line.flux * PSV_TO_SV;
        response.flux += line.flux;
        response.uncollided_flux += line.uncollided_flux;
        response.dose += line.dose;
    }
    return response;
}

}  // namespace

Result<std::vector<DetectorResponse>> extended_source_dose(const std::vector<Shield>& shields,
                                                           const std::optional<Material>& medium,
                                                           const ExtendedSource& source,
                                                           const std::vector<Vec3>& detectors,
                                                           std::string_view geometry, const BuildupModel& model,
                                                           int order, const StopToken& stop) {
    auto points = source_points(source, order);
    if (!points) return std::move(points.error());
    auto context = make_context(shields, medium, source, geometry, model, stop);
    if (!context) return std::move(context.error());
    context->kernels_total = detectors.size() * points->size() * source.lines.size();
    std::vector<DetectorResponse> out;
    out.reserve(detectors.size());
    for (const Vec3& detector : detectors) {
        auto response = detector_response(*context, *points, order, detector);
        if (!response) return std::move(response.error());
        out.push_back(std::move(*response));
    }
    stop.progress(context->kernels_total, context->kernels_total);
    if (stop.stop_requested()) return CalcError::interrupted();
    return out;
}

DetectorCalculator::DetectorCalculator(std::unique_ptr<DoseContext> context, const std::vector<SourcePoint>& points,
                                       int order)
    : context_(std::move(context)), points_(&points), order_(order) {}
DetectorCalculator::DetectorCalculator(DetectorCalculator&&) noexcept = default;
DetectorCalculator::~DetectorCalculator() = default;

Result<DetectorCalculator> DetectorCalculator::make(const std::vector<Shield>& shields,
                                                    const std::optional<Material>& medium, const ExtendedSource& source,
                                                    std::string_view geometry, const BuildupModel& model,
                                                    const std::vector<SourcePoint>& points, int order,
                                                    const StopToken& stop) {
    auto context = make_context(shields, medium, source, geometry, model, stop);
    if (!context) return std::move(context.error());
    return DetectorCalculator(std::make_unique<DoseContext>(std::move(*context)), points, order);
}

Result<DetectorResponse> DetectorCalculator::at(const Vec3& detector) {
    return detector_response(*context_, *points_, order_, detector);
}

int largest_doubled_order(const ExtendedSource& source, int order) {
    if (order < 1) return order;
    while (order <= MAX_QUADRATURE_ORDER / 2 && point_count(source, 2 * order) <= MAX_QUADRATURE_POINTS) order *= 2;
    return order;
}

Result<std::vector<DetectorResponse>> extended_source_dose_adaptive(
    const std::vector<Shield>& shields, const std::optional<Material>& medium, const ExtendedSource& source,
    const std::vector<Vec3>& detectors, std::string_view geometry, const BuildupModel& model, int start_order,
    double tolerance, const StopToken& stop) {
    if (!(std::isfinite(tolerance) && tolerance > 0.0))
        return CalcError::invalid_shape("quadrature tolerance must be finite and > 0, got " + format_plain(tolerance));
    // The points of each order, made when a detector first needs them: index k holds
    // start_order * 2^k.
    std::vector<std::vector<SourcePoint>> levels;
    auto level = [&](std::size_t k) -> Result<const std::vector<SourcePoint>*> {
        while (levels.size() <= k) {
            auto points = source_points(source, start_order << levels.size());
            if (!points) return std::move(points.error());
            levels.push_back(std::move(*points));
        }
        return &levels[k];
    };
    if (auto first = level(0); !first) return std::move(first.error());
    auto context = make_context(shields, medium, source, geometry, model, stop);
    if (!context) return std::move(context.error());
    const int last_order = largest_doubled_order(source, start_order);
    std::vector<DetectorResponse> out;
    out.reserve(detectors.size());
    for (const Vec3& detector : detectors) {
        auto coarse = detector_response(*context, levels[0], start_order, detector);
        if (!coarse) return std::move(coarse.error());
        DetectorResponse best = std::move(*coarse);
        // A point source has one point at every order: nothing to refine.
        best.converged = source.dimensions() == 0;
        best.relative_change = source.dimensions() == 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
        if (source.dimensions() == 0) {
            out.push_back(std::move(best));
            stop.progress(out.size(), detectors.size());
            continue;
        }
        for (std::size_t k = 1; (start_order << k) <= last_order; ++k) {
            auto points = level(k);
            if (!points) return std::move(points.error());
            auto fine = detector_response(*context, **points, start_order << k, detector);
            if (!fine) return std::move(fine.error());
            const double change =
                fine->dose == best.dose ? 0.0 : std::fabs(fine->dose - best.dose) / std::fabs(fine->dose);
            best = std::move(*fine);
            best.relative_change = change;
            best.converged = change < tolerance;
            if (change < tolerance) break;
        }
        out.push_back(std::move(best));
        // Progress in detectors: how far each refines is not known beforehand.
        stop.progress(out.size(), detectors.size());
    }
    if (stop.stop_requested()) return CalcError::interrupted();
    return out;
}

}  // namespace corvane
