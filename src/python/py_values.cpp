// The states of the classes that box a core value (ValueOps, frame.hpp): each state lists the
// value's fields in the order of its struct, so that a value made again from its state is the same
// value bit for bit (pickles, copies, equality and hashing all go through it).
#include <cmath>

#include "kernel/dose.hpp"
#include "neutron/removal_diffusion.hpp"
#include "neutron/secondary_gamma.hpp"
#include "planning/uncollided_importance.hpp"
#include "planning/weight_window_plan.hpp"
#include "state.hpp"

namespace corvane::py {

namespace state {

// Each small value becomes a flat tuple of floats in its struct's field order, and the matching
// get below reads the same order back, so a round trip keeps every field.
PyObject* put(const PhotonLine& line) { return Py_BuildValue("(dd)", line.energy_ev, line.intensity); }
PyObject* put(const LineResponse& l) { return Py_BuildValue("(dddd)", l.energy_ev, l.flux, l.uncollided_flux, l.dose); }
// Fields go out as b, c, a, xk, d, the order the GpCoefficients get reads them in; swapping either
// side alone would silently scramble restored coefficients.
PyObject* put(const GpCoefficients& g) { return Py_BuildValue("(ddddd)", g.b, g.c, g.a, g.xk, g.d); }
// A mono energy is stored as a bare number and a spectrum in the spectrum's own form; the
// EnergySpec get tells them apart by whether the item is a Python float.
PyObject* put(const EnergySpec& energy) {
    if (energy.is_mono()) return put(energy.mono());
    return put(energy.spectrum());
}
bool get(PyObject* o, PhotonLine& out) {
    // Wrong type or arity fails here, before any field is touched, with a message naming the
    // expected tuple.
    if (!PyTuple_Check(o) || tuple_size(o) != 2) return bad("an (energy, intensity) tuple");
    // The && chain stops at the first field that fails to read, so on failure out may already hold
    // some new fields and must not be used.
    return get(tuple_item(o, 0), out.energy_ev) && get(tuple_item(o, 1), out.intensity);
}
bool get(PyObject* o, LineResponse& out) {
    if (!PyTuple_Check(o) || tuple_size(o) != 4) return bad("a 4-tuple");
    return get(tuple_item(o, 0), out.energy_ev) && get(tuple_item(o, 1), out.flux) &&
           get(tuple_item(o, 2), out.uncollided_flux) && get(tuple_item(o, 3), out.dose);
}
bool get(PyObject* o, GpCoefficients& out) {
    if (!PyTuple_Check(o) || tuple_size(o) != 5) return bad("a 5-tuple");
    return get(tuple_item(o, 0), out.b) && get(tuple_item(o, 1), out.c) && get(tuple_item(o, 2), out.a) &&
           get(tuple_item(o, 3), out.xk) && get(tuple_item(o, 4), out.d);
}
// A float is taken as a mono energy; anything else, including a Python int, goes to the spectrum
// reader and must parse as a spectrum or the read fails.
bool get(PyObject* o, EnergySpec& out) {
    if (PyFloat_Check(o)) {
        out.value = float_value(o);
        return true;
    }
    Spectrum spectrum;
    if (!get(o, spectrum)) return false;
    out.value = std::move(spectrum);
    return true;
}

}  // namespace state

namespace {

using state::Enum;
using state::read_state;
using state::state_tuple;

// Lets a restore build its value and read the state in one expression: std::move is only a cast,
// so the value is not moved until new_boxed runs, after read_state has filled it; on a failed read
// nothing is boxed and nullptr carries the error out.
template <class T>
PyObject* boxed_or_null(PyTypeObject* type, bool ok, T&& value) {
    if (!ok) return nullptr;
    return new_boxed(type, std::forward<T>(value));
}

// Material: (composition as (key, fraction) pairs in the user's order, fraction type, density).
PyObject* material_state(PyObject* self) {
    const Material& m = value_of<Material>(self);
    return state_tuple(m.composition(), m.fraction(), m.density());
}
// Reads the state back in the order material_state wrote it, then repeats the checks a new
// Material gets, so a state made by hand cannot box an invalid material.
PyObject* material_restore(PyTypeObject* type, PyObject* s) {
    Composition composition;
    std::string fraction;
    double density;
    if (!read_state(s, composition, fraction, density)) return nullptr;
    // Only the two fraction types are accepted; any other string, such as "Mass", is rejected.
    if (fraction != "mass" && fraction != "atom") return raise(PyExc_ValueError, "invalid state: fraction type");
    // The composition and density go through the same validation as a user-built material, and its
    // error is raised as a calculation error.
    if (Status valid = validate_material(composition, density); !valid) return raise_calc_error(valid.error());
    return new_boxed(type, Material(std::move(composition), std::move(fraction), density));
}

PyObject* layer_state(PyObject* self) {
    const Layer& l = value_of<Layer>(self);
    return state_tuple(l.material, l.thickness);
}
PyObject* layer_restore(PyTypeObject* type, PyObject* s) {
    Layer l;
    if (!read_state(s, l.material, l.thickness)) return nullptr;
    // A layer's material was already checked when its own state was read; only the thickness is
    // checked here.
    if (Status valid = validate_thickness(l.thickness); !valid) return raise_calc_error(valid.error());
    return new_boxed(type, std::move(l));
}

PyObject* source_state(PyObject* self) {
    const Source& src = value_of<Source>(self);
    return state_tuple(src.energy, src.particle);
}
PyObject* source_restore(PyTypeObject* type, PyObject* s) {
    Source src;
    // A source has no checks beyond what read_state does for each field; particle is read through
    // Enum<2>, as enum fields are in the other restores.
    return boxed_or_null(type, read_state(s, src.energy, Enum<2>(src.particle)), std::move(src));
}

PyObject* model_state(PyObject* self) {
    const BuildupModel& m = value_of<BuildupModel>(self);
    return state_tuple(m.kind, m.a, m.alpha1, m.alpha2, m.coeffs, m.gp, m.medium, m.material, m.rule);
}
PyObject* model_restore(PyTypeObject* type, PyObject* s) {
    BuildupModel m;
    if (!read_state(s, Enum<7>(m.kind), m.a, m.alpha1, m.alpha2, m.coeffs, m.gp, m.medium, m.material, Enum<3>(m.rule)))
        return nullptr;
    // The memo is left out of the state, so a restored Ans643 model gets a fresh, empty GpMemo of
    // its own; other kinds keep the default memo.
    if (m.kind == BuildupModel::Kind::Ans643) m.memo = std::make_shared<GpMemo>();
    return new_boxed(type, std::move(m));
}

PyObject* quantity_state(PyObject* self) {
    const Quantity& q = value_of<Quantity>(self);
    return state_tuple(q.kind, q.geometry);
}
PyObject* quantity_restore(PyTypeObject* type, PyObject* s) {
    Quantity q;
    return boxed_or_null(type, read_state(s, Enum<3>(q.kind), q.geometry), std::move(q));
}

PyObject* shield_state(PyObject* self) {
    const Shield& v = value_of<Shield>(self);
    return state_tuple(v.shape, v.material, v.low, v.high, v.start, v.axis, v.length, v.radius, v.inner_radius);
}
// What the constructors of the shapes check, for a state made elsewhere than by __reduce__.
bool valid_shield(const Shield& v) {
    const bool finite = is_finite(v.low) && is_finite(v.high) && is_finite(v.start) && is_finite(v.axis) &&
                        std::isfinite(v.length) && std::isfinite(v.radius) && std::isfinite(v.inner_radius);
    // For example radius 5 with inner_radius 0 passes, and inner_radius 5 fails because the hollow
    // must be strictly smaller than the outer radius.
    const bool round = v.radius > 0.0 && v.inner_radius >= 0.0 && v.inner_radius < v.radius;
    switch (v.shape) {
        case Shield::Shape::Slab:
            // A slab is bounded along x only, so y and z of low and high are not compared.
            return finite && v.low.x < v.high.x;
        case Shield::Shape::Box:
            return finite && v.low.x < v.high.x && v.low.y < v.high.y && v.low.z < v.high.z;
        case Shield::Shape::Sphere:
            return finite && round;
        case Shield::Shape::Cylinder:
            // The axis must be of unit length within 1e-9: (0, 0, 1) passes, while (0, 0, 2) fails
            // rather than being normalised.
            return finite && round && v.length > 0.0 && std::fabs(norm(v.axis) - 1.0) < 1e-9;
    }
    // Reached only when shape holds a value outside the four cases, which a hand-made state could
    // give.
    return false;
}

PyObject* shield_restore(PyTypeObject* type, PyObject* s) {
    Shield v;
    if (!read_state(s, Enum<4>(v.shape), v.material, v.low, v.high, v.start, v.axis, v.length, v.radius,
                    v.inner_radius))
        return nullptr;
    if (!valid_shield(v)) return raise(PyExc_ValueError, "invalid state: not a shield's dimensions");
    return new_boxed(type, std::move(v));
}

PyObject* extended_source_state(PyObject* self) {
    const ExtendedSource& v = value_of<ExtendedSource>(self);
    return state_tuple(v.shape, v.origin, v.u, v.v, v.radius, v.lines, v.strength, v.material);
}
// Like valid_shield, this stands in for the constructor's checks when a state comes from outside
// __reduce__.
bool valid_source(const ExtendedSource& v) {
    // A source needs at least one line and a finite, positive strength; written as !(finite && >
    // 0) so that NaN, for which every comparison is false, is refused too.
    if (!is_finite(v.origin) || !is_finite(v.u) || !is_finite(v.v) || !std::isfinite(v.radius) || v.lines.empty() ||
        !(std::isfinite(v.strength) && v.strength > 0.0))
        return false;
    for (const PhotonLine& line : v.lines)
        if (!(std::isfinite(line.energy_ev) && line.energy_ev > 0.0 && std::isfinite(line.intensity) &&
              line.intensity > 0.0))
            return false;
    using Shape = ExtendedSource::Shape;
    switch (v.shape) {
        case Shape::Point:
            return true;
        case Shape::Line:
            return norm(v.u) > 0.0;
        case Shape::Rectangle:
            // u and v must span a real rectangle: a zero vector or two parallel vectors give a
            // zero cross product and fail.
            return norm(cross(v.u, v.v)) > 0.0;
        case Shape::Box:
            // Here u holds the far corner, which must be strictly above origin on every axis;
            // origin (0, 0, 0) with u (1, 1, 0) fails on z.
            return v.origin.x < v.u.x && v.origin.y < v.u.y && v.origin.z < v.u.z;
        case Shape::Disk:
            // A disk needs a positive radius and a u of unit length within 1e-9, with no
            // normalising.
            return v.radius > 0.0 && std::fabs(norm(v.u) - 1.0) < 1e-9;
        case Shape::Cylinder:
            // A cylinder's u only has to be nonzero, unlike a disk's.
            return v.radius > 0.0 && norm(v.u) > 0.0;
        case Shape::Sphere:
            return v.radius > 0.0;
    }
    return false;
}

PyObject* extended_source_restore(PyTypeObject* type, PyObject* s) {
    ExtendedSource v;
    if (!read_state(s, Enum<7>(v.shape), v.origin, v.u, v.v, v.radius, v.lines, v.strength, v.material)) return nullptr;
    // A failed read has already set its own error; this branch covers states that read cleanly but
    // describe no valid source.
    if (!valid_source(v)) return raise(PyExc_ValueError, "invalid state: not a source's dimensions and lines");
    return new_boxed(type, std::move(v));
}

PyObject* calc_state(PyObject* self) {
    const FluxResult& r = value_of<FluxResult>(self);
    return state_tuple(r.dose, r.dose_unit, r.flux, r.optical_thickness, r.transmission_fraction, r.buildup_factor,
                       r.total_distance_cm, r.source_strength, r.paths_beyond_buildup_range);
}
// Result values are restored as read with no range checks, so a hand-made state can give results
// no calculation produced.
PyObject* calc_restore(PyTypeObject* type, PyObject* s) {
    FluxResult r;
    return boxed_or_null(
        type,
        read_state(s, r.dose, Enum<3>(r.dose_unit), r.flux, r.optical_thickness, r.transmission_fraction,
                   r.buildup_factor, r.total_distance_cm, r.source_strength, r.paths_beyond_buildup_range),
        std::move(r));
}

PyObject* gamma_state(PyObject* self) {
    const SecondaryGammaDose& r = value_of<SecondaryGammaDose>(self);
    return state_tuple(r.neutron_dose, r.secondary_photon_dose, r.total_dose, r.total_distance_cm, r.source_strength);
}
PyObject* gamma_restore(PyTypeObject* type, PyObject* s) {
    SecondaryGammaDose r;
    return boxed_or_null(
        type,
        read_state(s, r.neutron_dose, r.secondary_photon_dose, r.total_dose, r.total_distance_cm, r.source_strength),
        std::move(r));
}

PyObject* coupled_state(PyObject* self) {
    const CoupledDose& r = value_of<CoupledDose>(self);
    return state_tuple(r.neutron_dose, r.capture_photon_dose, r.inelastic_photon_dose, r.photon_dose, r.total_dose,
                       r.total_distance_cm, r.source_strength, r.nuclides_without_photons, r.capture_emission,
                       r.photon_paths_beyond_buildup_range);
}
// Ten fields in exactly the order coupled_state writes them; adding a field to CoupledDose means
// adding it at the same position on both sides.
PyObject* coupled_restore(PyTypeObject* type, PyObject* s) {
    CoupledDose r;
    return boxed_or_null(type,
                         read_state(s, r.neutron_dose, r.capture_photon_dose, r.inelastic_photon_dose, r.photon_dose,
                                    r.total_dose, r.total_distance_cm, r.source_strength, r.nuclides_without_photons,
                                    r.capture_emission, r.photon_paths_beyond_buildup_range),
                         std::move(r));
}

PyObject* plan_state(PyObject* self) {
    const WeightWindowPlan& p = value_of<WeightWindowPlan>(self);
    return state_tuple(p.r_grid, p.energy_bounds, p.lower_bounds, p.tau_total);
}
PyObject* plan_restore(PyTypeObject* type, PyObject* s) {
    WeightWindowPlan p;
    // A plan's grids and bounds are not checked for matching sizes here; whatever read_state
    // accepts is boxed.
    return boxed_or_null(type, read_state(s, p.r_grid, p.energy_bounds, p.lower_bounds, p.tau_total), std::move(p));
}

PyObject* grid_state(PyObject* self) {
    const GridDiagnostics& g = value_of<GridDiagnostics>(self);
    return state_tuple(g.n_bins, g.min_bin_width_cm, g.max_bin_width_cm, g.bins_in_voids, g.total_thickness_cm);
}
PyObject* grid_restore(PyTypeObject* type, PyObject* s) {
    GridDiagnostics g;
    return boxed_or_null(
        type, read_state(s, g.n_bins, g.min_bin_width_cm, g.max_bin_width_cm, g.bins_in_voids, g.total_thickness_cm),
        std::move(g));
}

PyObject* detector_state(PyObject* self) {
    const DetectorResponse& r = value_of<DetectorResponse>(self);
    return state_tuple(r.position, r.flux, r.uncollided_flux, r.dose, r.dose_unit, r.lines,
                       r.paths_beyond_buildup_range, r.paths, r.source_strength, r.order, r.converged,
                       r.relative_change);
}
// dose_unit is the only field read through Enum here; the rest read as their plain types.
PyObject* detector_restore(PyTypeObject* type, PyObject* s) {
    DetectorResponse r;
    return boxed_or_null(
        type,
        read_state(s, r.position, r.flux, r.uncollided_flux, r.dose, Enum<3>(r.dose_unit), r.lines,
                   r.paths_beyond_buildup_range, r.paths, r.source_strength, r.order, r.converged, r.relative_change),
        std::move(r));
}

}  // namespace

// Pairs each boxed class with its state and restore functions; a class left out here gets no ops
// from this file.
void set_core_value_ops() {
    set_value_ops(MATERIAL_CLASS, {material_state, material_restore});
    set_value_ops(LAYER_CLASS, {layer_state, layer_restore});
    set_value_ops(SOURCE_CLASS, {source_state, source_restore});
    set_value_ops(BUILDUP_MODEL_CLASS, {model_state, model_restore});
    set_value_ops(QUANTITY_CLASS, {quantity_state, quantity_restore});
    set_value_ops(SHIELD_CLASS, {shield_state, shield_restore});
    set_value_ops(EXTENDED_SOURCE_CLASS, {extended_source_state, extended_source_restore});
    set_value_ops(CALC_RESULT_CLASS, {calc_state, calc_restore});
    set_value_ops(SECONDARY_GAMMA_RESULT_CLASS, {gamma_state, gamma_restore});
    set_value_ops(COUPLED_DOSE_RESULT_CLASS, {coupled_state, coupled_restore});
    set_value_ops(WEIGHT_WINDOW_PLAN_CLASS, {plan_state, plan_restore});
    set_value_ops(GRID_DIAGNOSTICS_CLASS, {grid_state, grid_restore});
    set_value_ops(DETECTOR_DOSE_CLASS, {detector_state, detector_restore});
}

}  // namespace corvane::py
