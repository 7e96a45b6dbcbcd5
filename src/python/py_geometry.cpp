// Shields in three dimensions, extended photon sources, their per-detector results, and the
// calculation that joins them (Shield, ExtendedSource, DetectorDose, calculate_extended_dose).
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

#include "bindings.hpp"
#include "geometry/dose_map.hpp"
#include "geometry/extended_source.hpp"
#include "geometry/geometry.hpp"
#include "geometry/radionuclide.hpp"
#include "support/number_format.hpp"

namespace corvane {

// A point as (x, y, z); a photon line as (energy_eV, intensity).
PyObject* to_python(Vec3 v) { return Py_BuildValue("(ddd)", v.x, v.y, v.z); }
PyObject* to_python(const PhotonLine& line) { return Py_BuildValue("(dd)", line.energy_ev, line.intensity); }

}  // namespace corvane

namespace corvane::py {

namespace {

PyTypeObject* ShieldType = nullptr;
PyTypeObject* ExtendedSourceType = nullptr;
PyTypeObject* DetectorDoseType = nullptr;

// ---------------------------------------------------------------------------------------------
// Argument conversions

// A point or vector: any sequence of three floats.
bool extract_vec3(PyObject* o, const char* name, Vec3& out) {
    Ref fast;
    if (!extract_sequence(o, name, fast)) return false;
    if (sequence_size(fast.get()) != 3) {
        raise(PyExc_ValueError, std::string("argument '") + name + "': expected 3 coordinates (x, y, z) in cm");
        return false;
    }
    double c[3];
    for (Py_ssize_t i = 0; i < 3; ++i) {
        if (!extract_double(sequence_item(fast.get(), i), name, c[i])) return false;
    }
    out = {c[0], c[1], c[2]};
    return true;
}

// Material or None.
bool extract_fill(PyObject* o, const char* name, std::optional<Material>& out) {
    if (!o || o == Py_None) {
        out.reset();
        return true;
    }
    if (!extract_instance(o, MaterialType, name)) return false;
    out = value_of<Material>(o);
    return true;
}

bool extract_order(PyObject* o, int& out) {
    if (!o || o == Py_None) {
        out = DEFAULT_QUADRATURE_ORDER;
        return true;
    }
    if (PyBool_Check(o) || !PyLong_Check(o)) {
        set_cannot_convert(o, "int");
        return wrap_argument_error("order");
    }
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || v < 1 || v > MAX_QUADRATURE_ORDER) {
        raise(PyExc_ValueError,
              "order must be from 1 to " + std::to_string(MAX_QUADRATURE_ORDER) + ", got " + repr_of(o, "?"));
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// None (a fixed order) or a relative tolerance, finite and > 0. A bool is refused: it would
// read as 1.0, which nearly any pair of orders meets.
// `scatter`: None (the point kernel along the ray) or "single" (the single-scatter dose);
// `scatter_order`: None (DEFAULT_SCATTER_ORDER) or an int from 1 to MAX_SCATTER_ORDER, with "single" only.
bool extract_scatter(PyObject* o, PyObject* order_arg, std::optional<SingleScatter>& out) {
    out.reset();
    const bool has_order = order_arg && order_arg != Py_None;
    if (!o || o == Py_None) {
        if (!has_order) return true;
        raise(PyExc_ValueError, "scatter_order needs scatter='single'");
        return false;
    }
    std::string name;
    if (!extract_str(o, "scatter", name)) return false;
    if (name != "single") {
        raise(PyExc_ValueError, "scatter must be None or 'single', got " + repr_of(o, "?"));
        return false;
    }
    SingleScatter scatter;
    if (has_order) {
        if (PyBool_Check(order_arg) || !PyLong_Check(order_arg)) {
            set_cannot_convert(order_arg, "int");
            return wrap_argument_error("scatter_order");
        }
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(order_arg, &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        if (overflow != 0 || v < 1 || v > MAX_SCATTER_ORDER) {
            raise(PyExc_ValueError, "scatter_order must be from 1 to " + std::to_string(MAX_SCATTER_ORDER) + ", got " +
                                        repr_of(order_arg, "?"));
            return false;
        }
        scatter.order = static_cast<int>(v);
    }
    out = scatter;
    return true;
}

bool extract_tolerance(PyObject* o, std::optional<double>& out) {
    out.reset();
    if (!o || o == Py_None) return true;
    double v;
    if (PyBool_Check(o)) {
        set_cannot_convert(o, "float");
        return wrap_argument_error("tolerance");
    }
    if (!extract_double(o, "tolerance", v)) return false;
    if (!(std::isfinite(v) && v > 0.0)) {
        raise(PyExc_ValueError, "tolerance must be finite and > 0, got " + repr_of(o, "?"));
        return false;
    }
    out = v;
    return true;
}

const char LINES_MESSAGE[] =
    "lines must be an energy in eV (float) or a non-empty list of (energy_eV, intensity) tuples";

// A photon line below 1 keV is most likely an energy in keV or MeV: UnitWarning, value kept.
bool warn_line_unit_slip(const std::vector<PhotonLine>& lines) {
    for (const PhotonLine& line : lines) {
        if (line.energy_ev > 0.0 && line.energy_ev < 1e3) {
            const std::string e = format_plain(line.energy_ev);
            return warn_unit_slip("photon energy " + e + " eV is below 1 keV: energies are in eV (" + e + " MeV is " +
                                  format_plain(line.energy_ev * 1e6) + " eV)");
        }
    }
    return true;
}

// A single energy (intensity 1) or a list of (energy_eV, photons per source particle) pairs.
bool extract_lines(PyObject* o, std::vector<PhotonLine>& out) {
    double mono;
    if (!PyUnicode_Check(o) && to_double(o, mono)) {
        out = {{mono, 1.0}};
        return warn_line_unit_slip(out);
    }
    PyErr_Clear();
    std::vector<std::pair<double, double>> pairs;
    if (float_pairs(o, pairs) && !pairs.empty()) {
        out.clear();
        for (const auto& [energy_ev, intensity] : pairs) out.push_back({energy_ev, intensity});
        return warn_line_unit_slip(out);
    }
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, LINES_MESSAGE);
    return false;
}

std::string vec3_text(Vec3 v) {
    std::string text(1, '(');
    text += format_plain(v.x);
    text += ", ";
    text += format_plain(v.y);
    text += ", ";
    text += format_plain(v.z);
    text += ')';
    return text;
}

// ---------------------------------------------------------------------------------------------
// Shield

PyObject* box_shield(Result<Shield> made) {
    if (!made) return raise_calc_error(made.error());
    return new_boxed(ShieldType, std::move(*made));
}

// Constructors of shapes: Shield.slab to Shield.cylinder and ExtendedSource.line to sphere. Their
// dimensions are points and vectors (Vec3) and lengths (double), each named as its parameter.
bool extract_dimension(PyObject* o, const char* name, Vec3& out) { return extract_vec3(o, name, out); }
bool extract_dimension(PyObject* o, const char* name, double& out) { return extract_double(o, name, out); }

// The dimensions from argument `First` on; an absent (optional) one keeps its value, 0.
template <std::size_t First, std::size_t N, class... Dims, std::size_t... I>
bool extract_dimensions(const Signature<N>& sig, const typename Signature<N>::Args& a, std::tuple<Dims...>& dims,
                        std::index_sequence<I...>) {
    return ((!a[First + I] || extract_dimension(a[First + I], sig.params[First + I], std::get<I>(dims))) && ...);
}

// A shield: `material` (Material or None), then the dimensions of make (Shield::slab, ...).
template <std::size_t N, class Make, class... Dims, std::size_t... I>
PyObject* make_shield(const Signature<N>& sig, Make make, std::tuple<Dims...> dims, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, std::index_sequence<I...> each) {
    typename Signature<N>::Args a;
    std::optional<Material> fill;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_fill(a[0], "material", fill) ||
        !extract_dimensions<1>(sig, a, dims, each))
        return nullptr;
    return box_shield(make(std::move(fill), std::get<I>(dims)...));
}

template <const auto& Sig, auto Make, class... Dims>
PyObject* shield_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return make_shield(Sig, Make, std::tuple<Dims...>{}, args, nargs, kwnames, std::index_sequence_for<Dims...>{});
}

constexpr Signature SHIELD_SLAB{"Shield.slab", {"material", "x_min", "x_max"}, 3};
constexpr Signature SHIELD_BOX{"Shield.box", {"material", "low", "high"}, 3};
constexpr Signature SHIELD_SPHERE{"Shield.sphere", {"material", "centre", "radius", "inner_radius"}, 3};
constexpr Signature SHIELD_CYLINDER{"Shield.cylinder", {"material", "start", "end", "radius", "inner_radius"}, 4};

const char* shield_shape_name(Shield::Shape shape) {
    switch (shape) {
        case Shield::Shape::Slab:
            return "slab";
        case Shield::Shape::Box:
            return "box";
        case Shield::Shape::Sphere:
            return "sphere";
        case Shield::Shape::Cylinder:
            return "cylinder";
    }
    return "slab";
}

PyObject* shield_shape(PyObject* self, void*) { return new_str(shield_shape_name(value_of<Shield>(self).shape)); }

PyObject* shield_repr(PyObject* self) {
    const Shield& s = value_of<Shield>(self);
    std::string text = std::string("Shield.") + shield_shape_name(s.shape) + "(";
    switch (s.shape) {
        case Shield::Shape::Slab:
            text += "x_min=" + format_plain(s.low.x) + ", x_max=" + format_plain(s.high.x);
            break;
        case Shield::Shape::Box:
            text += "low=" + vec3_text(s.low) + ", high=" + vec3_text(s.high);
            break;
        case Shield::Shape::Sphere:
            text += "centre=" + vec3_text(s.start) + ", radius=" + format_plain(s.radius);
            if (s.inner_radius > 0.0) text += ", inner_radius=" + format_plain(s.inner_radius);
            break;
        case Shield::Shape::Cylinder:
            text += "start=" + vec3_text(s.start) + ", end=" + vec3_text(s.start + s.length * s.axis) +
                    ", radius=" + format_plain(s.radius);
            if (s.inner_radius > 0.0) text += ", inner_radius=" + format_plain(s.inner_radius);
            break;
    }
    return new_str(text + (s.material ? ", material=...)" : ", void)"));
}

PyGetSetDef shield_getset[] = {
    readonly<shield_shape>("shape", "The shape: \"slab\", \"box\", \"sphere\" or \"cylinder\"."),
    field<&Shield::material>("material", "The material filling the shield (None for void)."),
    field<&Shield::volume>("volume_cm3", "Volume in cm\u00b3 (inf for a slab)."),
    {nullptr},
};

PyMethodDef shield_methods[] = {
    static_method<shield_method<SHIELD_SLAB, Shield::slab, double, double>>(
        "slab",
        "slab(material, x_min, x_max)\n--\n\n"
        "An infinite slab between the planes x = x_min and x = x_max (cm). material: Material or None."),
    static_method<shield_method<SHIELD_BOX, Shield::box, Vec3, Vec3>>(
        "box",
        "box(material, low, high)\n--\n\n"
        "An axis-aligned box between the corners low = (x, y, z) and high (cm)."),
    static_method<shield_method<SHIELD_SPHERE, Shield::sphere, Vec3, double, double>>(
        "sphere",
        "sphere(material, centre, radius, inner_radius=0.0)\n--\n\n"
        "A sphere about centre = (x, y, z), or a spherical shell when inner_radius > 0 (cm)."),
    static_method<shield_method<SHIELD_CYLINDER, Shield::cylinder, Vec3, Vec3, double, double>>(
        "cylinder",
        "cylinder(material, start, end, radius, inner_radius=0.0)\n--\n\n"
        "A finite cylinder whose axis runs from start to end (points, cm; any direction), or an\n"
        "annular cylinder (a pipe, a tank wall) when inner_radius > 0."),
    {nullptr},
};

}  // namespace

const ClassDef SHIELD_CLASS{"corvane_core.Shield",
                            "Shield()\n--\n\n"
                            "A region of a shielding geometry filled with a material or void.\n\n"
                            "Made by Shield.slab, Shield.box, Shield.sphere and Shield.cylinder; coordinates in cm.\n"
                            "Where shields overlap, the one listed first in a calculation holds the point; outside\n"
                            "every shield is the calculation's medium.",
                            &ShieldType,
                            make_boxed_type<Shield>,
                            CORVANE_GUARD(shield_repr),
                            shield_getset,
                            shield_methods};

namespace {

// ---------------------------------------------------------------------------------------------
// ExtendedSource

// The strength arguments: at most one of strength (particles per unit time from the whole
// source) and density (per cm, cm^2 or cm^3 of the source); neither gives 1.
bool extract_strength_or_density(PyObject* strength_arg, PyObject* density_arg, double& strength, bool& per_size,
                                 const char* shape) {
    const bool has_strength = strength_arg && strength_arg != Py_None;
    const bool has_density = density_arg && density_arg != Py_None;
    if (has_strength && has_density) {
        raise(PyExc_ValueError, std::string(shape) + " source takes strength or density, not both");
        return false;
    }
    strength = 1.0;
    per_size = has_density;
    if (has_strength) return extract_double(strength_arg, "strength", strength);
    if (has_density) return extract_double(density_arg, "density", strength);
    return true;
}

PyObject* box_source(Result<ExtendedSource> made, bool per_size, double density) {
    if (!made) return raise_calc_error(made.error());
    if (per_size) {
        made->strength = density * made->size();
        if (!(std::isfinite(made->strength) && made->strength > 0.0))
            return raise_calc_error(CalcError::invalid_source_strength(made->strength));
    }
    return new_boxed(ExtendedSourceType, std::move(*made));
}

PyObject* source_point(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"ExtendedSource.point", {"position", "lines", "strength"}, 2};
    decltype(sig)::Args a;
    Vec3 p;
    std::vector<PhotonLine> lines;
    double strength = 1.0;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_vec3(a[0], "position", p) ||
        !extract_lines(a[1], lines) || (a[2] && a[2] != Py_None && !extract_double(a[2], "strength", strength)))
        return nullptr;
    return box_source(ExtendedSource::point(p, std::move(lines), strength), false, 0.0);
}

// An extended source: the dimensions of make (ExtendedSource::line, ...), `lines`, then `strength`
// or `density`, and for a volume its body's `material`; errors name the shape as the method does.
template <std::size_t N, class Make, class... Dims, std::size_t... I>
PyObject* make_extended_source(const Signature<N>& sig, Make make, std::tuple<Dims...> dims, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames, std::index_sequence<I...> each) {
    constexpr std::size_t D = sizeof...(Dims);
    constexpr bool has_body = N == D + 4;
    static_assert(N == D + 3 || has_body);
    typename Signature<N>::Args a;
    std::vector<PhotonLine> lines;
    double strength;
    bool per_size;
    std::optional<Material> body;
    const char* shape = std::strchr(sig.function, '.') + 1;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_dimensions<0>(sig, a, dims, each) ||
        !extract_lines(a[D], lines) || !extract_strength_or_density(a[D + 1], a[D + 2], strength, per_size, shape))
        return nullptr;
    if constexpr (has_body) {
        if (!extract_fill(a[D + 3], "material", body)) return nullptr;
    }
    Result<ExtendedSource> made = make(std::get<I>(dims)..., std::move(lines), per_size ? 1.0 : strength);
    if (made) made->material = std::move(body);
    return box_source(std::move(made), per_size, strength);
}

template <const auto& Sig, auto Make, class... Dims>
PyObject* source_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return make_extended_source(Sig, Make, std::tuple<Dims...>{}, args, nargs, kwnames,
                                std::index_sequence_for<Dims...>{});
}

constexpr Signature SOURCE_LINE{"ExtendedSource.line", {"start", "end", "lines", "strength", "density"}, 3};
constexpr Signature SOURCE_DISK{
    "ExtendedSource.disk", {"centre", "normal", "radius", "lines", "strength", "density"}, 4};
constexpr Signature SOURCE_RECTANGLE{
    "ExtendedSource.rectangle", {"corner", "edge_u", "edge_v", "lines", "strength", "density"}, 4};
constexpr Signature SOURCE_CYLINDER{
    "ExtendedSource.cylinder", {"start", "end", "radius", "lines", "strength", "density", "material"}, 4};
constexpr Signature SOURCE_BOX{"ExtendedSource.box", {"low", "high", "lines", "strength", "density", "material"}, 3};
constexpr Signature SOURCE_SPHERE{
    "ExtendedSource.sphere", {"centre", "radius", "lines", "strength", "density", "material"}, 3};

const char* source_shape_name(ExtendedSource::Shape shape) {
    using Shape = ExtendedSource::Shape;
    switch (shape) {
        case Shape::Point:
            return "point";
        case Shape::Line:
            return "line";
        case Shape::Disk:
            return "disk";
        case Shape::Rectangle:
            return "rectangle";
        case Shape::Cylinder:
            return "cylinder";
        case Shape::Box:
            return "box";
        case Shape::Sphere:
            return "sphere";
    }
    return "point";
}

PyObject* esource_shape(PyObject* self, void*) {
    return new_str(source_shape_name(value_of<ExtendedSource>(self).shape));
}

PyObject* esource_repr(PyObject* self) {
    const ExtendedSource& s = value_of<ExtendedSource>(self);
    return new_str(std::string("ExtendedSource.") + source_shape_name(s.shape) +
                   "(lines=" + std::to_string(s.lines.size()) + ", strength=" + format_sci3(s.strength) +
                   (s.material ? ", material=...)" : ")"));
}

PyGetSetDef esource_getset[] = {
    readonly<esource_shape>(
        "shape", "The shape: \"point\", \"line\", \"disk\", \"rectangle\", \"cylinder\", \"box\" or \"sphere\"."),
    field<&ExtendedSource::lines>("lines", "The photon lines: list of (energy_eV, photons per source particle)."),
    field<&ExtendedSource::strength>("strength",
                                     "Source particles per unit time (e.g. decays/s, Bq) from the whole source."),
    field<&ExtendedSource::size>("size",
                                 "Length (cm), area (cm\u00b2) or volume (cm\u00b3) of the source; 1 for a point."),
    field<&ExtendedSource::material>("material",
                                     "The material of a volume source's own body, or None (see the constructors)."),
    {nullptr},
};

#define BODY_DOC                                                                                  \
    "\nmaterial: None (default), or the Material of the source's own body (tank water, a waste\n" \
    "matrix): the body then attenuates its own photons, and builds them up, as a Shield of its\n" \
    "shape listed before the calculation's shields would (no matching Shield is needed; one\n"    \
    "given anyway changes nothing inside the body)."

#define STRENGTH_DOC                                                                          \
    "lines: an energy in eV, or a list of (energy_eV, photons per source particle) tuples.\n" \
    "strength: source particles per unit time from the whole source (default 1), or\n"        \
    "density: the same per unit of its size (cm, cm\u00b2 or cm\u00b3); not both."

PyMethodDef esource_methods[] = {
    static_method<source_point>(
        "point",
        "point(position, lines, strength=None)\n--\n\n"
        "An isotropic point source at position = (x, y, z), cm.\n\n"
        "lines: an energy in eV, or a list of (energy_eV, photons per source particle) tuples.\n"
        "strength: source particles per unit time (default 1)."),
    static_method<source_method<SOURCE_LINE, ExtendedSource::line, Vec3, Vec3>>(
        "line",
        "line(start, end, lines, strength=None, density=None)\n--\n\n"
        "A uniform line source from start to end (points, cm).\n\n" STRENGTH_DOC),
    static_method<source_method<SOURCE_DISK, ExtendedSource::disk, Vec3, Vec3, double>>(
        "disk",
        "disk(centre, normal, radius, lines, strength=None, density=None)\n--\n\n"
        "A uniform disk source about centre, perpendicular to normal, of radius cm.\n\n" STRENGTH_DOC),
    static_method<source_method<SOURCE_RECTANGLE, ExtendedSource::rectangle, Vec3, Vec3, Vec3>>(
        "rectangle",
        "rectangle(corner, edge_u, edge_v, lines, strength=None, density=None)\n--\n\n"
        "A uniform parallelogram source spanned by the edge vectors from corner (cm); a rectangle\n"
        "when they are perpendicular.\n\n" STRENGTH_DOC),
    static_method<source_method<SOURCE_CYLINDER, ExtendedSource::cylinder, Vec3, Vec3, double>>(
        "cylinder",
        "cylinder(start, end, radius, lines, strength=None, density=None, material=None)\n--\n\n"
        "A uniform cylindrical volume source whose axis runs from start to end (cm).\n\n" STRENGTH_DOC BODY_DOC),
    static_method<source_method<SOURCE_BOX, ExtendedSource::box, Vec3, Vec3>>(
        "box",
        "box(low, high, lines, strength=None, density=None, material=None)\n--\n\n"
        "A uniform axis-aligned box volume source between the corners low and high (cm).\n\n" STRENGTH_DOC BODY_DOC),
    static_method<source_method<SOURCE_SPHERE, ExtendedSource::sphere, Vec3, double>>(
        "sphere",
        "sphere(centre, radius, lines, strength=None, density=None, material=None)\n--\n\n"
        "A uniform spherical volume source (cm).\n\n" STRENGTH_DOC BODY_DOC),
    {nullptr},
};

}  // namespace

const ClassDef EXTENDED_SOURCE_CLASS{
    "corvane_core.ExtendedSource",
    "ExtendedSource()\n--\n\n"
    "An isotropic photon source: a point, a line, a disk or rectangle, or a cylinder, box or\n"
    "sphere volume with a uniform source density, emitting one or more photon lines.\n\n"
    "Made by the static methods; coordinates in cm. The material of a volume source's body (tank\n"
    "water, waste matrix) is given as its `material`, or as a Shield of the calculation; either way\n"
    "self-absorption is counted.\n"
    "Neutron sources are served by the spherical point-source functions only.",
    &ExtendedSourceType,
    make_boxed_type<ExtendedSource>,
    CORVANE_GUARD(esource_repr),
    esource_getset,
    esource_methods};

namespace {

// ---------------------------------------------------------------------------------------------
// DetectorDose

PyObject* new_detector_dose(DetectorResponse r) { return new_boxed(DetectorDoseType, std::move(r)); }

std::vector<double> line_values(const DetectorResponse& r, double LineResponse::*field, double factor = 1.0) {
    std::vector<double> out;
    for (const LineResponse& line : r.lines) out.push_back(line.*field * factor);
    return out;
}

PyObject* det_buildup(PyObject* self, void*) {
    const DetectorResponse& r = value_of<DetectorResponse>(self);
    return new_float(r.uncollided_flux > 0.0 ? r.flux / r.uncollided_flux : 1.0);
}
// One value of each line: det_lines<&LineResponse::dose>.
template <double LineResponse::*Field>
PyObject* det_lines(PyObject* self, void*) {
    return new_float_list(line_values(value_of<DetectorResponse>(self), Field));
}

PyObject* det_scale(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"DetectorDose.scale", {"strength"}, 1};
    return scaled_copy<DetectorResponse>(sig, self, args, nargs, kwnames, DetectorDoseType,
                                         [](DetectorResponse& r, double factor) {
                                             r.flux *= factor;
                                             r.uncollided_flux *= factor;
                                             r.dose *= factor;
                                             for (LineResponse& line : r.lines) {
                                                 line.flux *= factor;
                                                 line.uncollided_flux *= factor;
                                                 line.dose *= factor;
                                             }
                                         });
}

PyObject* det_dose_rate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"DetectorDose.dose_rate", {"unit"}, 0};
    decltype(sig)::Args a;
    double factor;
    if (!parse_args(sig, args, nargs, kwnames, a) ||
        !dose_rate_unit_factor(a[0], value_of<DetectorResponse>(self).dose_unit, factor))
        return nullptr;
    return new_float(value_of<DetectorResponse>(self).dose * factor);
}

PyObject* det_line_dose_rates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"DetectorDose.line_dose_rates", {"unit"}, 0};
    decltype(sig)::Args a;
    double factor;
    if (!parse_args(sig, args, nargs, kwnames, a) ||
        !dose_rate_unit_factor(a[0], value_of<DetectorResponse>(self).dose_unit, factor))
        return nullptr;
    return new_float_list(line_values(value_of<DetectorResponse>(self), &LineResponse::dose, factor));
}

PyObject* det_repr(PyObject* self) {
    const DetectorResponse& r = value_of<DetectorResponse>(self);
    std::string text = "DetectorDose(position=" + vec3_text(r.position) + ", dose=" + format_sci3(r.dose) +
                       ", flux=" + format_sci3(r.flux) + ", lines=" + std::to_string(r.lines.size()) +
                       ", source_strength=" + format_sci3(r.source_strength) + ", order=" + std::to_string(r.order);
    if (r.converged) text += *r.converged ? ", converged=True" : ", converged=False";
    return new_str(text + ")");
}

PyObject* det_order(PyObject* self, void*) { return PyLong_FromLong(value_of<DetectorResponse>(self).order); }

PyObject* det_converged(PyObject* self, void*) {
    const DetectorResponse& r = value_of<DetectorResponse>(self);
    if (!r.converged) Py_RETURN_NONE;
    return PyBool_FromLong(*r.converged ? 1 : 0);
}

PyObject* det_relative_change(PyObject* self, void*) {
    const DetectorResponse& r = value_of<DetectorResponse>(self);
    if (!r.converged || std::isnan(r.relative_change)) Py_RETURN_NONE;
    return new_float(r.relative_change);
}

PyGetSetDef det_getset[] = {
    field<&DetectorResponse::position>("position", "The detector point (x, y, z), cm."),
    field<&DetectorResponse::dose>(
        "dose",
        "Dose per unit time with build-up, in the response's unit (Sv for the geometries and\n"
        "H*(10), Gy for air-kerma, R for exposure): Sv/s when the strength is per second."),
    field<&DetectorResponse::flux>("flux", "Photon flux with build-up, 1/cm\u00b2 per unit time."),
    field<&DetectorResponse::uncollided_flux>("uncollided_flux",
                                              "Photon flux without build-up, 1/cm\u00b2 per unit time."),
    readonly<det_buildup>("buildup_factor", "flux / uncollided_flux: the source's effective build-up factor."),
    readonly<det_lines<&LineResponse::energy_ev>>("line_energies_ev", "The source's line energies, eV."),
    readonly<det_lines<&LineResponse::dose>>("line_doses", "Dose of each line, in the source's line order."),
    readonly<det_lines<&LineResponse::flux>>("line_fluxes", "Flux of each line, with build-up."),
    readonly<det_lines<&LineResponse::uncollided_flux>>("line_uncollided_fluxes",
                                                        "Flux of each line, without build-up."),
    field<&DetectorResponse::paths>("paths", "The number of source points integrated."),
    field<&DetectorResponse::paths_beyond_buildup_range>(
        "paths_beyond_buildup_range",
        "Paths on which a line is deeper than the GP tables reach (40 mean free paths): for\n"
        "that line the path takes the build-up factor at 40, a lower bound of the GP factor\n"
        "(its uncollided flux is below exp(-40) of its share)."),
    field<&DetectorResponse::source_strength>("source_strength", "The source strength baked into the results."),
    readonly<det_order>("order",
                        "Quadrature points per dimension of this result (the last order tried\n"
                        "when a tolerance was given)."),
    readonly<det_converged>("converged",
                            "With a tolerance: True when the last doubling of the order changed the dose by less than\n"
                            "it, False when the largest order was reached first (the result is then the finest one).\n"
                            "None for a fixed order."),
    readonly<det_relative_change>(
        "relative_change",
        "With a tolerance: |D(order) - D(order / 2)| / |D(order)|, the change the last doubling\n"
        "made (0 for a point source; None when the starting order could not double). None for a\n"
        "fixed order."),
    {nullptr},
};

PyMethodDef det_methods[] = {
    method<det_scale>("scale",
                      "scale($self, strength)\n--\n\n"
                      "Return a copy for another source strength (replaces the stored strength, does not compound)."),
    method<det_dose_rate>("dose_rate",
                          "dose_rate($self, unit=None)\n--\n\n"
                          "The dose rate in unit, \"[prefix]unit/time\": unit Sv or rem (the geometries and\n"
                          "\"H*(10)\"), Gy, rad or R (\"air-kerma\" and \"exposure\"; 1 R = 8.764 mGy of air kerma),\n"
                          "prefix p, n, \u00b5 (or u), m or none, time s or h: \"mSv/h\", \"\u00b5Sv/h\", \"mR/h\".\n"
                          "None: the dose's own unit per hour (Sv/h, Gy/h or R/h).\n"
                          "Assumes the source strength is per second (Bq, photons/s)."),
    method<det_line_dose_rates>("line_dose_rates",
                                "line_dose_rates($self, unit=None)\n--\n\n"
                                "The dose rate of each line in unit (as dose_rate), in the source's line order."),
    {nullptr},
};

}  // namespace

const ClassDef DETECTOR_DOSE_CLASS{
    "corvane_core.DetectorDose",
    "DetectorDose()\n--\n\nDose and flux at one detector point, in total and per photon line.",
    &DetectorDoseType,
    make_boxed_type<DetectorResponse>,
    CORVANE_GUARD(det_repr),
    det_getset,
    det_methods};

// ---------------------------------------------------------------------------------------------
// calculate_extended_dose

namespace {

// `shields`: a sequence (not a str) of Shield, copied in order.
bool extract_shields(PyObject* o, std::vector<Shield>& out) {
    Ref list;
    if (!extract_sequence(o, "shields", list)) return false;
    out.clear();
    for (Py_ssize_t i = 0; i < sequence_size(list.get()); ++i) {
        PyObject* item = sequence_item(list.get(), i);
        if (!extract_instance(item, ShieldType, "shields")) return false;
        out.push_back(value_of<Shield>(item));
    }
    return true;
}

// The geometry (default "AP") and the photon build-up of an extended source's dose, as
// calculate_extended_dose and calculate_dose_map take them.
bool extract_geometry_and_buildup(PyObject* geometry_arg, PyObject* buildup_arg, std::string& geometry,
                                  BuildupModel& model, bool& standard) {
    geometry = "AP";
    if (geometry_arg && !extract_str(geometry_arg, "geometry", geometry)) return false;
    if (!check_geometry_name(geometry)) return false;
    return resolve_standard_buildup(buildup_arg, dose_key(geometry, Particle::Photon), Particle::Photon, model,
                                    standard);
}

}  // namespace

PyObject* calculate_extended_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"calculate_extended_dose",
                                   {"shields", "source", "detectors", "geometry", "buildup", "order", "medium",
                                    "tolerance", "progress", "scatter", "scatter_order"},
                                   3};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    Ref detector_list;
    std::vector<Shield> shields;
    if (!extract_shields(a[0], shields)) return nullptr;
    if (!extract_instance(a[1], ExtendedSourceType, "source")) return nullptr;
    const ExtendedSource& source = value_of<ExtendedSource>(a[1]);
    if (!extract_sequence(a[2], "detectors", detector_list)) return nullptr;
    std::vector<Vec3> detectors;
    for (Py_ssize_t i = 0; i < sequence_size(detector_list.get()); ++i) {
        Vec3 p;
        if (!extract_vec3(sequence_item(detector_list.get(), i), "detectors", p)) return nullptr;
        detectors.push_back(p);
    }
    std::string geometry;
    BuildupModel model;
    bool standard = false;
    if (!extract_geometry_and_buildup(a[3], a[4], geometry, model, standard)) return nullptr;
    int order = DEFAULT_QUADRATURE_ORDER;
    std::optional<Material> medium;
    std::optional<double> tolerance;
    PyObject* progress;
    std::optional<SingleScatter> scatter;
    if (!extract_order(a[5], order) || !extract_fill(a[6], "medium", medium) || !extract_tolerance(a[7], tolerance) ||
        !check_progress(a[8], progress) || !extract_scatter(a[9], a[10], scatter))
        return nullptr;
    ProgressReporter reporter(progress);
    auto result = tolerance ? extended_source_dose_adaptive(shields, medium, source, detectors, geometry, model, order,
                                                            *tolerance, reporter.stop_token(), scatter)
                            : extended_source_dose(shields, medium, source, detectors, geometry, model, order,
                                                   reporter.stop_token(), scatter);
    if (!result) return raise_standard_buildup_error(result.error(), standard, "buildup");
    return new_list(*result, [](const DetectorResponse& r) { return new_detector_dose(r); });
}

const char calculate_extended_dose_doc[] =
    "calculate_extended_dose(shields, source, detectors, geometry='AP', buildup='standard', order=None,\n"
    "                        medium=None, tolerance=None, progress=None, scatter=None,\n"
    "                        scatter_order=None)\n"
    "--\n\n"
    "Photon flux and effective dose of an extended source at detector points behind shields.\n\n"
    "The source is integrated by Gauss-Legendre quadrature, `order` points per dimension\n"
    "(default 16; polar for a disk, cylindrical for a cylinder, spherical for a sphere).\n"
    "16 points reach 1 % when the detector stands farther from the source than about its\n"
    "size / 16; closer, the 1/R^2 kernel is sharply peaked and needs a higher order (a detector\n"
    "2 cm from a 2 m line source is 70 % low at 16 points, 43 % low at 32).\n"
    "With `tolerance`, each detector is integrated at `order` (the starting order), then at\n"
    "twice that, and so on, until its dose changes by less than the tolerance between two\n"
    "successive orders, or until the largest order (256 for a line or a surface, 128 for a\n"
    "volume) is reached: DetectorDose.order, .converged and .relative_change say which. The\n"
    "change between two orders overstates the error of the finer one (2 cm from a 2 m line,\n"
    "orders 128 and 256 differ by 1.2 % and 256 is within 1e-4): a tolerance of 0.01 leaves\n"
    "that detector at 256, not converged, with the better answer.\n"
    "From each source point the straight ray to each detector is traced through the shields,\n"
    "and the point kernel exp(-tau) B / (4 pi R^2) is applied along it, B from the build-up\n"
    "model on the traced stack of materials in the order the ray meets them (source first; for\n"
    "BuildupModel.ans643 its multilayer rule, e.g. the default last material before the\n"
    "detector, the medium included; with an air medium prefer rule='broder', which weighs\n"
    "each material by the depth it adds). Doses use the coefficients of `geometry`.\n"
    "Behind a slab that factor is the infinite medium's at the ray's slant depth: against\n"
    "OpenMC 1.1 to 1.4 times the dose up to 45 degrees off the slab's normal, but low where\n"
    "rays leave it at grazing angles, since photons scattered near its exit face reach the\n"
    "detector by far shorter paths (75 degrees: 0.01 to 1.1; the README says where to\n"
    "distrust it).\n\n"
    "Args:\n"
    "    shields: List of Shield; where they overlap, the first listed holds the point.\n"
    "    source: ExtendedSource (photons).\n"
    "    detectors: List of (x, y, z) points, cm.\n"
    "    geometry: \"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\" or \"ISO\" (ICRP 116 effective dose, Sv), or\n"
    "        \"H*(10)\" (ICRP 74 ambient dose equivalent, Sv), \"air-kerma\" (Gy) or \"exposure\" (R).\n"
    "    buildup: 'standard' (the default): BuildupModel.ans643(rule='broder'), the GP\n"
    "        build-up of ANSI/ANS-6.4.3; None: no build-up (the uncollided dose, too low\n"
    "        behind thick shields); or a BuildupModel, InterpolationResult or BuildupResult\n"
    "        (key \"dose-{geometry}-photon\"). A GP path deeper than 40 mean free paths\n"
    "        takes the factor at 40 (DetectorDose.paths_beyond_buildup_range counts them).\n"
    "    order: Quadrature points per dimension, 1 to 256 (default 16); with a tolerance, the\n"
    "        order to start from.\n"
    "    medium: Material filling the space outside every shield (e.g. air), or None (void).\n"
    "    tolerance: None (integrate at `order` only) or the relative change of each detector's\n"
    "        dose between two successive orders that ends the doubling (float, finite, > 0;\n"
    "        e.g. 0.01). Not converged at the largest order: the finest result is returned with\n"
    "        converged False, never an error.\n"
    "    progress: None, or a callable progress(done, total) called on this thread a few times a\n"
    "        second and once at the end (done == total): in point kernels (source points x lines\n"
    "        x detectors) for a fixed order, in detectors with a tolerance. An exception it\n"
    "        raises stops the calculation and propagates (corvane.progress_bar() draws a bar).\n"
    "    scatter: None (the default: the build-up factor along each straight ray) or 'single':\n"
    "        the uncollided dose of the ray plus the photons' first Compton scattering\n"
    "        integrated over every material they cross (Klein-Nishina), each carried from its\n"
    "        scatter point to the detector at its scattered energy by the point kernel with\n"
    "        `buildup` (the single-scatter method with build-up on the second leg of the G33-GP\n"
    "        code; buildup=None gives the once-scattered photons alone). It follows photons\n"
    "        that leave a slab near its exit face towards a detector at a grazing angle.\n"
    "        About 10^4 second legs per source point and line: meant for point, line and\n"
    "        surface sources or a low order.\n"
    "    scatter_order: With scatter='single': directions per polar panel (8 panels; twice\n"
    "        as many azimuths) about each source point's line to the detector, 1 to 64\n"
    "        (default 8: 1024 directions).\n\n"
    "Returns:\n"
    "    List of DetectorDose, one per detector, in order.\n\n"
    "Raises:\n"
    "    ValueError: a detector on a source point or so close to one that the 1/R^2\n"
    "        kernel overflows, or a detector coordinate beyond 1e100 cm; the errors of\n"
    "        the materials and the build-up model.";

// ---------------------------------------------------------------------------------------------
// calculate_dose_map

namespace {

// `points`: a C-contiguous (N, 3) buffer of C doubles (a float64 numpy array) copied directly, or
// any sequence (not a str) of (x, y, z) sequences.
bool extract_points(PyObject* o, std::vector<Vec3>& out) {
    out.clear();
    if (PyObject_CheckBuffer(o)) {
        Py_buffer view;
        if (PyObject_GetBuffer(o, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0) {
            const bool doubles = view.ndim == 2 && view.shape[1] == 3 && view.itemsize == sizeof(double) &&
                                 is_native_double_format(view.format);
            if (doubles) {
                const auto* data = static_cast<const double*>(view.buf);
                const auto rows = static_cast<std::size_t>(view.shape[0]);
                out.reserve(rows);
                for (std::size_t i = 0; i < rows; ++i) out.push_back({data[3 * i], data[3 * i + 1], data[3 * i + 2]});
            }
            PyBuffer_Release(&view);
            if (doubles) return true;
        } else {
            PyErr_Clear();  // not a plain buffer of doubles: read it as a sequence
        }
    }
    Ref list;
    if (!extract_sequence(o, "points", list)) return false;
    const Py_ssize_t n = sequence_size(list.get());
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Vec3 p;
        if (!extract_vec3(sequence_item(list.get(), i), "points", p)) return false;
        out.push_back(p);
    }
    return true;
}

// `threads`: None (the cores available) or an int from 1 to 1024.
bool extract_threads(PyObject* o, unsigned& out) {
    if (!o || o == Py_None) {
        out = available_cores();
        return true;
    }
    if (PyBool_Check(o) || !PyLong_Check(o)) {
        set_cannot_convert(o, "int");
        return wrap_argument_error("threads");
    }
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || v < 1 || v > 1024) {
        raise(PyExc_ValueError, "threads must be from 1 to 1024, got " + repr_of(o, "?"));
        return false;
    }
    out = static_cast<unsigned>(v);
    return true;
}

}  // namespace

PyObject* calculate_dose_map(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{
        "calculate_dose_map",
        {"shields", "source", "points", "geometry", "buildup", "medium", "threads", "order", "progress"},
        3};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    std::vector<Shield> shields;
    std::vector<Vec3> points;
    if (!extract_shields(a[0], shields) || !extract_instance(a[1], ExtendedSourceType, "source")) return nullptr;
    const ExtendedSource source = value_of<ExtendedSource>(a[1]);
    if (!extract_points(a[2], points)) return nullptr;
    std::string geometry;
    BuildupModel model;
    bool standard = false;
    if (!extract_geometry_and_buildup(a[3], a[4], geometry, model, standard)) return nullptr;
    std::optional<Material> medium;
    unsigned threads = 1;
    int order = DEFAULT_QUADRATURE_ORDER;
    if (!extract_fill(a[5], "medium", medium) || !extract_threads(a[6], threads) || !extract_order(a[7], order))
        return nullptr;
    PyObject* progress;
    if (!check_progress(a[8], progress)) return nullptr;

    // The workers run without the interpreter lock; this thread takes it back at each report to
    // run the signal handlers (Ctrl-C) and the progress callback, whose exception ends the map.
    Result<std::vector<double>> doses = std::vector<double>{};
    {
        ReleasedLock released;
        MapMonitor monitor;
        monitor.poll = [&](std::size_t done, std::size_t total) {
            return released.with_lock([&] {
                if (PyErr_CheckSignals() != 0) return true;
                if (!progress) return false;
                Ref answer = Ref::steal(PyObject_CallFunction(progress, "nn", static_cast<Py_ssize_t>(done),
                                                              static_cast<Py_ssize_t>(total)));
                return !answer;
            });
        };
        doses = dose_map(shields, medium, source, points, geometry, model, order, threads, monitor);
    }
    if (!doses) return raise_standard_buildup_error(doses.error(), standard, "buildup");
    return new_double_array(*doses);
}

const char calculate_dose_map_doc[] =
    "calculate_dose_map(shields, source, points, geometry='AP', buildup='standard', medium=None,\n"
    "                   threads=None, order=None, progress=None)\n"
    "--\n\n"
    "Effective dose of an extended source at many points (a map), on several threads.\n\n"
    "Point k's dose is calculate_extended_dose(shields, source, [points[k]], geometry, buildup,\n"
    "order, medium)[0].dose, bit for bit, whatever the number of threads. The points are\n"
    "shared among `threads` threads, which run without the interpreter lock (other Python\n"
    "threads go on meanwhile); Ctrl-C stops them within about 0.1 s.\n\n"
    "Args:\n"
    "    shields: List of Shield; where they overlap, the first listed holds the point.\n"
    "    source: ExtendedSource (photons).\n"
    "    points: The detector points, cm: a float64 numpy array of shape (N, 3), or any\n"
    "        sequence of (x, y, z).\n"
    "    geometry: As calculate_extended_dose: \"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", \"ISO\",\n"
    "        \"H*(10)\", \"air-kerma\" or \"exposure\".\n"
    "    buildup: As calculate_extended_dose: 'standard' (the default,\n"
    "        BuildupModel.ans643(rule='broder')), None (uncollided), or a BuildupModel,\n"
    "        InterpolationResult or BuildupResult.\n"
    "    medium: Material filling the space outside every shield (e.g. air), or None (void).\n"
    "    threads: Threads to use, 1 to 1024; None: the cores this process may use (its CPU\n"
    "        affinity and its control group's CPU quota). In a pool of processes, give 1.\n"
    "    order: Quadrature points per dimension, 1 to 256 (default 16).\n"
    "    progress: None, or a callable progress(done, total) (points), called on the calling\n"
    "        thread about ten times a second and once at the end; an exception it raises stops\n"
    "        the map and propagates (corvane.progress_bar() makes a text bar).\n\n"
    "Returns:\n"
    "    array.array('d') of len(points): the dose at each point per unit time, in the\n"
    "    response's unit (Sv/s for the geometries when the strength is per second);\n"
    "    numpy.asarray(doses) views it without a copy.\n\n"
    "Raises:\n"
    "    ValueError: the errors of calculate_extended_dose, at the first point (in order)\n"
    "        that fails; threads out of range.\n"
    "    KeyboardInterrupt: Ctrl-C.";

// ---------------------------------------------------------------------------------------------
// decay_photon_lines

PyObject* decay_photon_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"decay_photon_lines", {"activities", "progeny", "unit", "decay_time_s"}, 1};
    decltype(sig)::Args a;
    bool progeny = false;
    std::string unit = "Bq";
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_dict(a[0], "activities") ||
        (a[1] && !extract_bool(a[1], "progeny", progeny)) || (a[2] && !extract_str(a[2], "unit", unit)))
        return nullptr;
    if (unit != "Bq" && unit != "Ci")
        return raise(PyExc_ValueError, "unknown activity unit: " + unit + " (expected Bq or Ci)");
    const double bq_per_unit = unit == "Ci" ? BECQUERELS_PER_CURIE : 1.0;
    std::optional<double> decay_time;
    if (a[3] && a[3] != Py_None) {
        double t;
        if (!extract_double(a[3], "decay_time_s", t)) return nullptr;
        if (!(std::isfinite(t) && t >= 0.0))
            return raise(PyExc_ValueError, "invalid decay time: " + format_plain(t) + " s (must be finite and >= 0)");
        decay_time = t;
    }
    std::vector<std::pair<std::string, double>> activities;
    // A snapshot of the items: an activity's __float__ cannot change what is iterated.
    Ref items = Ref::steal(PyDict_Items(a[0]));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < list_size(items.get()); ++i) {
        PyObject* pair = list_item(items.get(), i);
        std::string name;
        double activity;
        if (!extract_str(tuple_item(pair, 0), "activities", name) ||
            !extract_double(tuple_item(pair, 1), "activities", activity))
            return nullptr;
        activities.emplace_back(std::move(name), activity * bq_per_unit);
    }
    auto lines = corvane::decay_photon_lines(activities, progeny, decay_time);
    if (!lines) {
        if (lines.error().kind != CalcError::Kind::UnknownNuclide) return raise_calc_error(lines.error());
        std::vector<std::string> closest;
        for (std::string_view n : closest_radionuclide_names(lines.error().name, 5)) closest.emplace_back(n);
        return raise(PyExc_ValueError,
                     "unknown radionuclide: " + lines.error().name + " (closest: " + format_string_list(closest) + ")");
    }
    return to_python(*lines);
}

const char decay_photon_lines_doc[] =
    "decay_photon_lines(activities, progeny=False, unit='Bq', decay_time_s=None)\n--\n\n"
    "Photon lines of radionuclides from ICRP Publication 107 decay data (all 1,252 nuclides).\n\n"
    "Pass the result as the `lines` of an ExtendedSource with the default strength 1: doses then\n"
    "come out per second (Sv/s; DetectorDose.dose_rate converts).\n\n"
    "Args:\n"
    "    activities: dict of nuclide name to activity. Names as usually written: \"Co60\",\n"
    "        \"Co-60\", \"co-60\", \"60Co\", \"Tc99m\", \"Tc-99m\", \"Ba137m\"; an unknown name raises\n"
    "        ValueError naming the closest ones.\n"
    "    progeny: Add the descendants in the equilibrium the nuclide's decay holds them in\n"
    "        (secular where it outlives them by far: Cs137 brings Ba137m at 0.94399; transient\n"
    "        otherwise: Mo99 brings Tc99m at 0.8773 x 1.10). Descendants that outlive the\n"
    "        nuclide (and the chain below them) are left out. Cs137 alone gives no 662 keV line:\n"
    "        the photon is Ba137m's.\n"
    "    unit: \"Bq\" (default) or \"Ci\" (3.7e10 Bq) for the activities.\n"
    "    decay_time_s: None, or the lines after this many seconds of decay and ingrowth along\n"
    "        every chain (Bateman's solution), the activities given (with their equilibrium\n"
    "        progeny when progeny is True) being those at time 0.\n\n"
    "Returns:\n"
    "    List of (energy_eV, photons per second), ascending in energy: every gamma, X-ray and\n"
    "    annihilation photon of 15 keV and more (the lower end of the GP build-up tables).";

// ---------------------------------------------------------------------------------------------
// The arguments of the extended-source calculations, for bindings in other files

bool extract_point(PyObject* o, const char* name, Vec3& out) { return extract_vec3(o, name, out); }

bool extract_extended_problem(PyObject* const* a, ExtendedProblem& out) {
    if (!extract_shields(a[0], out.shields) || !extract_instance(a[1], ExtendedSourceType, "source")) return false;
    out.source = value_of<ExtendedSource>(a[1]);
    Ref detector_list;
    if (!extract_sequence(a[2], "detectors", detector_list)) return false;
    out.detectors.clear();
    for (Py_ssize_t i = 0; i < sequence_size(detector_list.get()); ++i) {
        Vec3 p;
        if (!extract_vec3(sequence_item(detector_list.get(), i), "detectors", p)) return false;
        out.detectors.push_back(p);
    }
    return extract_geometry_and_buildup(a[3], a[4], out.geometry, out.model, out.standard) &&
           extract_fill(a[5], "medium", out.medium) && extract_order(a[6], out.order);
}

// ---------------------------------------------------------------------------------------------
// Types

}  // namespace corvane::py
