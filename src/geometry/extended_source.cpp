// Extended photon sources, their quadrature and the dose at detectors behind shields.
#include "geometry/extended_source.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/attenuation.hpp"
#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "kernel/photon_buildup.hpp"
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

namespace {

constexpr double ELECTRON_MASS_EV = 510998.95;
constexpr double CLASSICAL_ELECTRON_RADIUS_CM = 2.8179403262e-13;
constexpr double kScatterFarCm = 1e5;      // how far a first leg is followed at most (or 4 x the detector's distance)
constexpr double kScatterMfpCap = 30.0;    // ... and how deep (the line's mean free paths)
constexpr double kScatterLogStep = 0.025;  // of the scattered energy's grid
// Edges of the polar-angle panels about the line from the source point to the detector.
constexpr double kPolarEdges[] = {0.0, PI / 32, PI / 16, PI / 8, PI / 4, 3 * PI / 8, PI / 2, 3 * PI / 4, PI};

// Klein-Nishina: the total cross section per electron, cm^2, at k = E / (m c^2).
double klein_nishina_total(double k) {
    const double l = std::log1p(2.0 * k);
    return 2.0 * PI * CLASSICAL_ELECTRON_RADIUS_CM * CLASSICAL_ELECTRON_RADIUS_CM *
           ((1.0 + k) / (k * k) * (2.0 * (1.0 + k) / (1.0 + 2.0 * k) - l / k) + l / (2.0 * k) -
            (1.0 + 3.0 * k) / ((1.0 + 2.0 * k) * (1.0 + 2.0 * k)));
}

// Klein-Nishina per electron and steradian, cm^2/sr, at k and cos(theta); `ratio` gets E'/E.
double klein_nishina_differential(double k, double cosine, double& ratio) {
    ratio = 1.0 / (1.0 + k * (1.0 - cosine));
    return 0.5 * CLASSICAL_ELECTRON_RADIUS_CM * CLASSICAL_ELECTRON_RADIUS_CM * ratio * ratio *
           (ratio + 1.0 / ratio - (1.0 - cosine * cosine));
}

}  // namespace

// The work of the single-scatter term: the directions about the source-detector line, each line's
// energy grid with its dose coefficients, the materials' coefficients at the line, the scatter
// points of one (source point, line) and their second legs.
struct ScatterWork {
    struct Direction {
        double cosine, sine, cos_phi, sin_phi, weight;  // weight: solid angle, sr
    };
    struct Grid {
        double low = 0.0, step = 0.0;      // energies low x exp(g step), g = 0 .. size - 1
        std::vector<double> coefficients;  // pSv cm^2 at each
    };
    struct MaterialAt {
        const void* identity;
        double noncoherent, incoherent;
    };
    struct Point {
        double weight;  // 1/cm: solid angle x length x exp(-tau) x mu_incoherent x KN share per sr
        double energy;
        std::size_t bin;
        double fraction;
    };
    std::vector<Direction> directions;
    std::vector<Grid> grids;  // per line
    std::vector<MaterialAt> materials;
    std::vector<Point> points;
    std::vector<std::vector<Layer>> legs;
    std::vector<std::size_t> order, starts;
    std::vector<Layer> first_leg;
};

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
    std::optional<ScatterWork> scatter;  // the single-scatter term, when asked for
};

namespace {

// Rays are traced a block at a time and every line then runs over the block: the build-up
// model's memo of per-(material, energy) work holds a few slots, which one line's materials fit
// in and all lines' materials of a many-line nuclide source would not.
constexpr std::size_t kBlock = 512;
constexpr double kFarthestCm = 1e100;
constexpr std::size_t kKernelsPerPoll = std::size_t{1} << 18;

// The scattered energies of a line: from the Compton edge E / (1 + 2k) (not below the GP tables'
// 15 keV for a line above it) to the line, with their dose coefficients.
Result<ScatterWork::Grid> scatter_grid(double energy_ev, std::string_view geometry) {
    const double k = energy_ev / ELECTRON_MASS_EV;
    const double low = std::max(energy_ev / (1.0 + 2.0 * k), std::min(energy_ev, GP_LOW_EV));
    const double span = std::log(energy_ev / low);
    const auto steps = static_cast<std::size_t>(std::max(1.0, std::ceil(span / kScatterLogStep)));
    ScatterWork::Grid grid;
    grid.low = low;
    grid.step = span / static_cast<double>(steps);
    for (std::size_t g = 0; g <= steps; ++g) {
        const double e = g == steps ? energy_ev : low * std::exp(grid.step * static_cast<double>(g));
        auto h = dose_coefficient(e, Particle::Photon, geometry);
        if (!h) return std::move(h.error());
        grid.coefficients.push_back(*h);
    }
    return grid;
}

Result<DoseContext> make_context(const std::vector<Shield>& shields, const std::optional<Material>& medium,
                                 const ExtendedSource& source, std::string_view geometry, const BuildupModel& model,
                                 const StopToken& stop, const std::optional<SingleScatter>& scatter = std::nullopt) {
    DoseContext context{shields, medium, source, model, stop, {}, dose_unit_of(geometry), {}, {}, {}, 0, 0, 0, {}};
    if (scatter && !(scatter->order >= 1 && scatter->order <= MAX_SCATTER_ORDER))
        return CalcError::invalid_shape("scatter order must be from 1 to " + std::to_string(MAX_SCATTER_ORDER) +
                                        ", got " + std::to_string(scatter->order));
    if (std::optional<Shield> body = source.body()) context.shields.insert(context.shields.begin(), std::move(*body));
    for (const PhotonLine& line : source.lines) {
        if (auto ok = check_buildup_source(model, line.energy_ev, Particle::Photon); !ok) return std::move(ok.error());
        auto h = dose_coefficient(line.energy_ev, Particle::Photon, geometry);
        if (!h) return std::move(h.error());
        context.coefficients.push_back(*h);
    }
    if (scatter) {
        ScatterWork work;
        const int n = scatter->order;
        const auto g = gauss_legendre(n);
        const int azimuths = 2 * n;
        for (std::size_t panel = 0; panel + 1 < std::size(kPolarEdges); ++panel) {
            const double a = kPolarEdges[panel], width = kPolarEdges[panel + 1] - a;
            for (const auto& [t, w] : g) {
                const double theta = a + t * width;
                for (int m = 0; m < azimuths; ++m) {
                    const double phi = 2.0 * PI * (m + 0.5) / azimuths;
                    work.directions.push_back({std::cos(theta), std::sin(theta), std::cos(phi), std::sin(phi),
                                               width * w * std::sin(theta) * 2.0 * PI / azimuths});
                }
            }
        }
        for (const PhotonLine& line : source.lines) {
            auto grid = scatter_grid(line.energy_ev, geometry);
            if (!grid) return std::move(grid.error());
            work.grids.push_back(std::move(*grid));
        }
        context.scatter = std::move(work);
    }
    return context;
}

// The first-leg coefficients of a material at the line's energy (w.materials holds the line's).
Result<const ScatterWork::MaterialAt*> scatter_material(ScatterWork& w, const Material& material, double energy_ev) {
    for (const auto& m : w.materials)
        if (m.identity == material.identity()) return &m;
    auto total = material_cross_section(material, energy_ev, Particle::Photon);
    if (!total) return std::move(total.error());
    auto coherent = coherent_attenuation(material, energy_ev);
    if (!coherent) return std::move(coherent.error());
    auto incoherent = incoherent_attenuation(material, energy_ev);
    if (!incoherent) return std::move(incoherent.error());
    w.materials.push_back({material.identity(), std::max(0.0, *total - *coherent), *incoherent});
    return &w.materials.back();
}

// The single-scatter flux and dose (pSv / (cm^2 x pSv cm^2) units as the coefficients give) of
// one line from one source point at the detector, per photon of the line.
struct ScatterTerm {
    double flux = 0.0;
    double dose = 0.0;  // flux x coefficient, pSv per photon
};

// The scatter points of one line from one source point (w.points, their second legs in w.legs).
Status collect_scatter_points(DoseContext& c, const Vec3& from, const Vec3& detector, std::size_t line_index) {
    ScatterWork& w = *c.scatter;
    const double energy = c.source.lines[line_index].energy_ev;
    const ScatterWork::Grid& grid = w.grids[line_index];
    const double k = energy / ELECTRON_MASS_EV;
    const double kn_total = klein_nishina_total(k);
    w.materials.clear();
    w.points.clear();
    std::size_t legs = 0;
    const Vec3 to_detector = detector - from;
    const double reach = norm(to_detector);
    const Vec3 axis = (1.0 / reach) * to_detector;
    const auto [e1, e2] = frame_about(axis);
    static const auto g4 = gauss_legendre(4);
    const std::size_t bins = grid.coefficients.size() - 1;
    for (const ScatterWork::Direction& d : w.directions) {
        const Vec3 omega = d.cosine * axis + (d.sine * d.cos_phi) * e1 + (d.sine * d.sin_phi) * e2;
        trace_ray(c.shields, c.medium, from, from + std::max(kScatterFarCm, 4.0 * reach) * omega, c.scratch,
                  w.first_leg);
        double s0 = 0.0, tau0 = 0.0;
        for (const Layer& layer : w.first_leg) {
            if (tau0 >= kScatterMfpCap) break;
            const double end = s0 + layer.thickness;
            if (!layer.material) {
                s0 = end;
                continue;
            }
            auto m = scatter_material(w, *layer.material, energy);
            if (!m) return std::move(m.error());
            const double mu = (*m)->noncoherent, mu_s = (*m)->incoherent;
            double a = s0;
            while (a < end && tau0 < kScatterMfpCap) {
                double h = std::min(end - a, 0.5 * (a + reach));
                if (mu > 0.0) h = std::min(h, 1.0 / mu);
                for (const auto& [t, wt] : g4) {
                    const double r = a + t * h;
                    const Vec3 q = from + r * omega;
                    const Vec3 out = detector - q;
                    const double r2 = norm(out);
                    if (!(r2 > 0.0)) continue;
                    const double cosine = std::clamp(dot(omega, out) / r2, -1.0, 1.0);
                    double ratio = 1.0;
                    const double share = klein_nishina_differential(k, cosine, ratio) / kn_total;
                    const double weight = d.weight * h * wt * std::exp(-(tau0 + mu * (r - a))) * mu_s * share;
                    if (!(weight > 0.0)) continue;
                    const double e = energy * ratio;
                    const double at = std::max(0.0, std::log(e / grid.low) / grid.step);
                    const std::size_t bin = std::min(bins - 1, static_cast<std::size_t>(at));
                    const double fraction = std::clamp(at - static_cast<double>(bin), 0.0, 1.0);
                    w.points.push_back({weight, e, bin, fraction});
                    if (w.legs.size() <= legs) w.legs.resize(legs + 1);
                    trace_ray(c.shields, c.medium, q, detector, c.scratch, w.legs[legs]);
                    ++legs;
                }
                tau0 += mu * h;
                a += h;
            }
            s0 = end;
        }
    }
    return Ok{};
}

Result<ScatterTerm> scatter_term(DoseContext& c, const Vec3& from, const Vec3& detector, std::size_t line_index) {
    if (auto ok = collect_scatter_points(c, from, detector, line_index); !ok) return std::move(ok.error());
    ScatterWork& w = *c.scatter;
    const double energy = c.source.lines[line_index].energy_ev;
    const ScatterWork::Grid& grid = w.grids[line_index];
    const std::size_t bins = grid.coefficients.size() - 1;
    // The points bin by bin (a counting sort), so that the build-up model's memo serves each
    // grid energy's materials while its bin is evaluated.
    w.starts.assign(bins + 1, 0);
    for (const auto& p : w.points) ++w.starts[p.bin + 1];
    for (std::size_t b = 0; b < bins; ++b) w.starts[b + 1] += w.starts[b];
    w.order.resize(w.points.size());
    {
        std::vector<std::size_t> next(w.starts.begin(), w.starts.end() - 1);
        for (std::size_t i = 0; i < w.points.size(); ++i) w.order[next[w.points[i].bin]++] = i;
    }
    auto grid_energy = [&](std::size_t g) {
        return g == bins ? energy : grid.low * std::exp(grid.step * static_cast<double>(g));
    };
    auto log_mix = [](double lo, double hi, double f) {
        if (lo > 0.0 && hi > 0.0) return std::exp((1.0 - f) * std::log(lo) + f * std::log(hi));
        return lo + f * (hi - lo);
    };
    ScatterTerm term;
    for (std::size_t b = 0; b < bins; ++b) {
        const double e_lo = grid_energy(b), e_hi = grid_energy(b + 1);
        for (std::size_t j = w.starts[b]; j < w.starts[b + 1]; ++j) {
            const std::size_t i = w.order[j];
            const ScatterWork::Point& p = w.points[i];
            c.kernels_since_poll += 2;
            if (c.kernels_since_poll >= kKernelsPerPoll) {
                c.kernels_since_poll = 0;
                // Progress stays in the direct kernels: the scatter points are not known beforehand.
                if (c.kernels_total > 0) c.stop.progress(std::min(c.kernels_done, c.kernels_total), c.kernels_total);
                if (c.stop.stop_requested()) return CalcError::interrupted();
            }
            auto lo = point_kernel_flux(w.legs[i], e_lo, Particle::Photon, c.model);
            if (!lo) return std::move(lo.error());
            auto hi = point_kernel_flux(w.legs[i], e_hi, Particle::Photon, c.model);
            if (!hi) return std::move(hi.error());
            const double flux = p.weight * log_mix(lo->flux, hi->flux, p.fraction);
            if (!std::isfinite(flux)) continue;  // a scatter point on the detector
            term.flux += flux;
            term.dose += flux * log_mix(grid.coefficients[b], grid.coefficients[b + 1], p.fraction);
        }
    }
    return term;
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
    // The single-scatter term's dose by line (pSv per unit time): its photons come at many energies.
    std::vector<double> scattered_dose(c.scatter ? source.lines.size() : 0, 0.0);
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
            static const BuildupModel uncollided = BuildupModel::none();
            const BuildupModel& direct_model = c.scatter ? uncollided : c.model;
            for (std::size_t k = 0; k < count; ++k) {
                auto kernel = point_kernel_flux(c.block[k], source.lines[i].energy_ev, Particle::Photon, direct_model);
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
                if (c.scatter) {
                    auto term = scatter_term(c, points[first + k].position, detector, i);
                    if (!term) return std::move(term.error());
                    line.flux += share * term->flux;
                    scattered_dose[i] += share * term->dose;
                }
            }
        }
        for (std::size_t k = 0; k < count; ++k) response.paths_beyond_buildup_range += c.deep[k];
    }
    for (std::size_t i = 0; i < source.lines.size(); ++i) {
        LineResponse& line = response.lines[i];
        line.energy_ev = source.lines[i].energy_ev;
        line.dose = c.scatter ? (c.coefficients[i] * line.uncollided_flux + scattered_dose[i]) * PSV_TO_SV
                              : c.coefficients[i] * line.flux * PSV_TO_SV;
        response.flux += line.flux;
        response.uncollided_flux += line.uncollided_flux;
        response.dose += line.dose;
    }
    return response;
}

}  // namespace

Result<std::vector<DetectorResponse>> extended_source_dose(
    const std::vector<Shield>& shields, const std::optional<Material>& medium, const ExtendedSource& source,
    const std::vector<Vec3>& detectors, std::string_view geometry, const BuildupModel& model, int order,
    const StopToken& stop, const std::optional<SingleScatter>& scatter) {
    auto points = source_points(source, order);
    if (!points) return std::move(points.error());
    auto context = make_context(shields, medium, source, geometry, model, stop, scatter);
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
                                                    const StopToken& stop,
                                                    const std::optional<SingleScatter>& scatter) {
    auto context = make_context(shields, medium, source, geometry, model, stop, scatter);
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
    double tolerance, const StopToken& stop, const std::optional<SingleScatter>& scatter) {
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
    auto context = make_context(shields, medium, source, geometry, model, stop, scatter);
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
