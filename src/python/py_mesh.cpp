// Weight-window planning: Quantity, WeightWindowPlan, GridDiagnostics and the five planning
// functions (radial grid, importance estimate, energy bounds, plan, grid diagnostics).
#include <string>
#include <vector>

#include "bindings.hpp"
#include "importance_model.hpp"
#include "mesh.hpp"
#include "number_format.hpp"

namespace corvane::py {

PyTypeObject* QuantityType = nullptr;
PyTypeObject* WeightWindowPlanType = nullptr;
PyTypeObject* GridDiagnosticsType = nullptr;

namespace {

// ---------------------------------------------------------------------------------------------
// Quantity

PyObject* new_quantity(Quantity q) { return new_boxed(QuantityType, std::move(q)); }

PyObject* quantity_flux(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"Quantity.flux", {}, 0};
    if (!parse_args(sig, args, nargs, kwnames, nullptr)) return nullptr;
    return new_quantity(Quantity::flux());
}

// The geometry is kept as given; it is checked only when an estimate is evaluated.
bool extract_geometry(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      std::string& geometry) {
    PyObject* a[1];
    return parse_args(sig, args, nargs, kwnames, a) && extract_str(a[0], "geometry", geometry);
}

PyObject* quantity_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"Quantity.dose", {"geometry"}, 1};
    std::string geometry;
    if (!extract_geometry(sig, args, nargs, kwnames, geometry)) return nullptr;
    return new_quantity(Quantity::dose(std::move(geometry)));
}

PyObject* quantity_secondary_photon_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"Quantity.secondary_photon_dose", {"geometry"}, 1};
    std::string geometry;
    if (!extract_geometry(sig, args, nargs, kwnames, geometry)) return nullptr;
    return new_quantity(Quantity::secondary_photon_dose(std::move(geometry)));
}

PyObject* quantity_repr(PyObject* self) {
    const Quantity& q = value_of<Quantity>(self);
    switch (q.kind) {
        case QuantityKind::Flux: return new_str("Quantity.flux()");
        case QuantityKind::Dose: return new_str("Quantity.dose(" + quote_string(q.geometry) + ")");
        case QuantityKind::SecondaryPhotonDose:
            return new_str("Quantity.secondary_photon_dose(" + quote_string(q.geometry) + ")");
    }
    return new_str("Quantity.flux()");
}

PyMethodDef quantity_methods[] = {
    {"flux", CORVANE_FASTCALL(quantity_flux), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "flux()\n--\n\n"},
    {"dose", CORVANE_FASTCALL(quantity_dose), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "dose(geometry)\n--\n\n"},
    {"secondary_photon_dose", CORVANE_FASTCALL(quantity_secondary_photon_dose),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "secondary_photon_dose(geometry)\n--\n\n"},
    {nullptr},
};

const char quantity_doc[] =
    "Quantity()\n--\n\n"
    "The tally quantity driving the WW map.\n\n"
    "Construct via classmethods: Quantity.flux(), Quantity.dose(\"AP\"),\n"
    "Quantity.secondary_photon_dose(\"AP\").";

// ---------------------------------------------------------------------------------------------
// WeightWindowPlan

PyObject* plan_r_grid(PyObject* self, void*) { return new_float_list(value_of<WeightWindowPlan>(self).r_grid); }
PyObject* plan_energy_bounds(PyObject* self, void*) {
    return new_float_list(value_of<WeightWindowPlan>(self).energy_bounds);
}
PyObject* plan_tau_total(PyObject* self, void*) { return new_float(value_of<WeightWindowPlan>(self).tau_total); }

PyObject* plan_lower_bounds(PyObject* self, void*) {
    const auto& rows = value_of<WeightWindowPlan>(self).lower_bounds;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return nullptr;
    for (std::size_t g = 0; g < rows.size(); ++g) {
        PyObject* row = new_float_list(rows[g]);
        if (!row) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(g), row);
    }
    return list.release();
}

std::size_t bins_of(const std::vector<double>& edges) { return edges.empty() ? 0 : edges.size() - 1; }

PyObject* plan_repr(PyObject* self) {
    const WeightWindowPlan& p = value_of<WeightWindowPlan>(self);
    return new_str("WeightWindowPlan(n_r_bins=" + std::to_string(bins_of(p.r_grid)) +
                   ", n_e_bins=" + std::to_string(bins_of(p.energy_bounds)) +
                   ", tau_total=" + format_fixed(p.tau_total, 3) + ")");
}

PyGetSetDef plan_getset[] = {
    {"r_grid", CORVANE_GUARD(plan_r_grid), CORVANE_GUARD(deny_delete_or_readonly), "Radial bin edges (cm), strictly increasing, starting at 0.",
     const_cast<char*>("r_grid")},
    {"energy_bounds", CORVANE_GUARD(plan_energy_bounds), CORVANE_GUARD(deny_delete_or_readonly), "Energy bin edges (eV), strictly increasing.",
     const_cast<char*>("energy_bounds")},
    {"lower_bounds", CORVANE_GUARD(plan_lower_bounds), CORVANE_GUARD(deny_delete_or_readonly),
     "Lower WW bounds, shape `(nE, nr)`. Python transposes to\n`(nr, 1, 1, nE)` for OpenMC.",
     const_cast<char*>("lower_bounds")},
    {"tau_total", CORVANE_GUARD(plan_tau_total), CORVANE_GUARD(deny_delete_or_readonly), "Effective \u03c4 across the shield (for diagnostics).",
     const_cast<char*>("tau_total")},
    {nullptr},
};

const char plan_doc[] =
    "WeightWindowPlan()\n--\n\n"
    "Concrete, ready-to-attach WW plan returned by `build_weight_windows_maybe`.";

// ---------------------------------------------------------------------------------------------
// GridDiagnostics

PyObject* diag_n_bins(PyObject* self, void*) { return PyLong_FromSize_t(value_of<GridDiagnostics>(self).n_bins); }
PyObject* diag_min_bin_width_cm(PyObject* self, void*) {
    return new_float(value_of<GridDiagnostics>(self).min_bin_width_cm);
}
PyObject* diag_max_bin_width_cm(PyObject* self, void*) {
    return new_float(value_of<GridDiagnostics>(self).max_bin_width_cm);
}
PyObject* diag_bins_in_voids(PyObject* self, void*) {
    return PyLong_FromSize_t(value_of<GridDiagnostics>(self).bins_in_voids);
}
PyObject* diag_total_thickness_cm(PyObject* self, void*) {
    return new_float(value_of<GridDiagnostics>(self).total_thickness_cm);
}

PyObject* diag_repr(PyObject* self) {
    const GridDiagnostics& d = value_of<GridDiagnostics>(self);
    return new_str("GridDiagnostics(n_bins=" + std::to_string(d.n_bins) +
                   ", min_bin_width_cm=" + format_plain(d.min_bin_width_cm) +
                   ", max_bin_width_cm=" + format_plain(d.max_bin_width_cm) +
                   ", bins_in_voids=" + std::to_string(d.bins_in_voids) +
                   ", total_thickness_cm=" + format_plain(d.total_thickness_cm) + ")");
}

PyGetSetDef diag_getset[] = {
    {"n_bins", CORVANE_GUARD(diag_n_bins), CORVANE_GUARD(deny_delete_or_readonly), nullptr, const_cast<char*>("n_bins")},
    {"min_bin_width_cm", CORVANE_GUARD(diag_min_bin_width_cm), CORVANE_GUARD(deny_delete_or_readonly), nullptr,
     const_cast<char*>("min_bin_width_cm")},
    {"max_bin_width_cm", CORVANE_GUARD(diag_max_bin_width_cm), CORVANE_GUARD(deny_delete_or_readonly), nullptr,
     const_cast<char*>("max_bin_width_cm")},
    {"bins_in_voids", CORVANE_GUARD(diag_bins_in_voids), CORVANE_GUARD(deny_delete_or_readonly), nullptr, const_cast<char*>("bins_in_voids")},
    {"total_thickness_cm", CORVANE_GUARD(diag_total_thickness_cm), CORVANE_GUARD(deny_delete_or_readonly), nullptr,
     const_cast<char*>("total_thickness_cm")},
    {nullptr},
};

const char diag_doc[] = "GridDiagnostics()\n--\n\n";

// ---------------------------------------------------------------------------------------------
// Argument helpers

bool extract_quantity(PyObject* o, const char* name, Quantity& out) {
    if (!extract_instance(o, QuantityType, name)) return false;
    out = value_of<Quantity>(o);
    return true;
}

// An optional float argument with its default.
bool extract_optional_double(PyObject* o, const char* name, double fallback, double& out) {
    if (!o) {
        out = fallback;
        return true;
    }
    return extract_double(o, name, out);
}

// Exactly "neutron" or "photon"; anything else is a ValueError naming the string as given.
bool parse_target_particle(const std::string& text, Particle& out) {
    if (text == "neutron") {
        out = Particle::Neutron;
        return true;
    }
    if (text == "photon") {
        out = Particle::Photon;
        return true;
    }
    raise(PyExc_ValueError, "target_particle must be 'neutron' or 'photon', got '" + text + "'");
    return false;
}

// Exactly "uncollided" (the default) or "buildup"; anything else is a ValueError.
bool extract_importance_model(PyObject* o, ImportanceModel& out) {
    if (!o) {
        out = ImportanceModel::Uncollided;
        return true;
    }
    std::string text;
    if (!extract_str(o, "model", text)) return false;
    if (auto model = parse_importance_model(text)) {
        out = *model;
        return true;
    }
    raise(PyExc_ValueError, "model must be 'uncollided' or 'buildup', got '" + text + "'");
    return false;
}

bool extract_target_particle(PyObject* o, Particle& out) {
    std::string text;
    return extract_str(o, "target_particle", text) && parse_target_particle(text, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module functions

PyObject* build_radial_grid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{
        "build_radial_grid", {"layers", "source", "quantity", "log_ratio_per_bin", "min_bin_width_cm"}, 3};
    PyObject* a[5];
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;
    double log_ratio_per_bin, min_bin_width_cm;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers(a[0], "layers", layers) ||
        !extract_source(a[1], "source", source) || !extract_quantity(a[2], "quantity", quantity) ||
        !extract_optional_double(a[3], "log_ratio_per_bin", 1.0, log_ratio_per_bin) ||
        !extract_optional_double(a[4], "min_bin_width_cm", 0.5, min_bin_width_cm))
        return nullptr;
    auto edges = corvane::build_radial_grid(layers, source, quantity, log_ratio_per_bin, min_bin_width_cm,
                                            python_stop_token());
    if (!edges) return raise_calc_error(edges.error());
    return new_float_list(*edges);
}

PyObject* importance_at(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"importance_at", {"layers", "source", "quantity", "r_cm"}, 4};
    PyObject* a[4];
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;
    double r_cm;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers(a[0], "layers", layers) ||
        !extract_source(a[1], "source", source) || !extract_quantity(a[2], "quantity", quantity) ||
        !extract_double(a[3], "r_cm", r_cm))
        return nullptr;
    auto value = corvane::importance_at(layers, source, quantity, r_cm);
    if (!value) return raise_calc_error(value.error());
    return new_float(*value);
}

PyObject* auto_energy_bounds(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"auto_energy_bounds", {"source", "target_particle"}, 2};
    PyObject* a[2];
    Source source;
    Particle target;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_source(a[0], "source", source) ||
        !extract_target_particle(a[1], target))
        return nullptr;
    return new_float_list(corvane::auto_energy_bounds(source, target));
}

PyObject* build_weight_windows_maybe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"build_weight_windows_maybe",
                               {"layers", "source", "quantity", "target_particle", "log_ratio_per_bin",
                                "min_bin_width_cm", "model"},
                               4};
    PyObject* a[7];
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;
    std::string target_text;
    double log_ratio_per_bin, min_bin_width_cm;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers(a[0], "layers", layers) ||
        !extract_source(a[1], "source", source) || !extract_quantity(a[2], "quantity", quantity) ||
        !extract_str(a[3], "target_particle", target_text) ||
        !extract_optional_double(a[4], "log_ratio_per_bin", 1.0, log_ratio_per_bin) ||
        !extract_optional_double(a[5], "min_bin_width_cm", 0.5, min_bin_width_cm))
        return nullptr;
    Particle target;
    if (!parse_target_particle(target_text, target)) return nullptr;
    ImportanceModel model;
    if (!extract_importance_model(a[6], model)) return nullptr;
    auto plan = corvane::build_weight_windows_maybe(layers, source, quantity, target, log_ratio_per_bin,
                                                    min_bin_width_cm, model, python_stop_token());
    if (!plan) return raise_calc_error(plan.error());
    if (!*plan) Py_RETURN_NONE;
    return new_boxed(WeightWindowPlanType, std::move(**plan));
}

PyObject* grid_diagnostics(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"grid_diagnostics", {"r_grid", "layers"}, 2};
    PyObject* a[2];
    Ref fast;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_sequence(a[0], "r_grid", fast)) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    std::vector<double> r_grid(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!extract_double(PySequence_Fast_GET_ITEM(fast.get(), i), "r_grid", r_grid[static_cast<std::size_t>(i)]))
            return nullptr;
    }
    std::vector<Layer> layers;
    if (!extract_layers(a[1], "layers", layers)) return nullptr;
    return new_boxed(GridDiagnosticsType, corvane::grid_diagnostics(r_grid, layers));
}

// ---------------------------------------------------------------------------------------------
// Docstrings of the module functions

const char build_radial_grid_doc[] =
    "build_radial_grid(layers, source, quantity, log_ratio_per_bin=1.0, min_bin_width_cm=0.5)\n--\n\n"
    "Build the radial mesh only.";

const char importance_at_doc[] =
    "importance_at(layers, source, quantity, r_cm)\n--\n\n"
    "Evaluate the importance function at a single radius (for debugging /\n"
    "diagnostics).";

const char auto_energy_bounds_doc[] =
    "auto_energy_bounds(source, target_particle)\n--\n\n"
    "Auto energy bounds \u2014 see `corvane/ww-plan.md \u00a73`.";

const char build_weight_windows_maybe_doc[] =
    "build_weight_windows_maybe(layers, source, quantity, target_particle, log_ratio_per_bin=1.0, "
    "min_bin_width_cm=0.5, model='uncollided')\n--\n\n"
    "Top-level plan builder \u2014 returns None if the geometry is too thin to\n"
    "benefit from WW (skip-gate, \u00a75).\n\n"
    "model='uncollided' follows the uncollided flux or dose; model='buildup'\n"
    "follows photons with the ANSI/ANS-6.4.3 GP build-up at the depth without\n"
    "coherent scattering, neutrons with the removal-diffusion flux or dose. The\n"
    "secondary photon dose is planned with the photons' own importance (the\n"
    "dose at R of a capture or prompt photon born at r), with or without\n"
    "build-up, so thick coupled shields get photon windows. With 'buildup', photon\n"
    "plans have energy groups: lower energies get higher bounds.";

const char grid_diagnostics_doc[] =
    "grid_diagnostics(r_grid, layers)\n--\n\n"
    "Diagnostics on a grid. `r_grid` is a list of bin edges; `layers` is the\n"
    "original layer list (used to count void bins).";

// ---------------------------------------------------------------------------------------------
// Type objects

PyTypeObject* make_quantity_type() {
    return make_type("corvane_core.Quantity", sizeof(Box<Quantity>), Py_TPFLAGS_DEFAULT,
                     {{Py_tp_new, CORVANE_SLOT(no_constructor)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<Quantity>)},
                      {Py_tp_repr, CORVANE_SLOT(quantity_repr)},
                      {Py_tp_doc, const_cast<char*>(quantity_doc)},
                      {Py_tp_methods, quantity_methods}});
}

PyTypeObject* make_weight_window_plan_type() {
    return make_type("corvane_core.WeightWindowPlan", sizeof(Box<WeightWindowPlan>), Py_TPFLAGS_DEFAULT,
                     {{Py_tp_new, CORVANE_SLOT(no_constructor)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<WeightWindowPlan>)},
                      {Py_tp_repr, CORVANE_SLOT(plan_repr)},
                      {Py_tp_doc, const_cast<char*>(plan_doc)},
                      {Py_tp_getset, plan_getset}});
}

PyTypeObject* make_grid_diagnostics_type() {
    return make_type("corvane_core.GridDiagnostics", sizeof(Box<GridDiagnostics>), Py_TPFLAGS_DEFAULT,
                     {{Py_tp_new, CORVANE_SLOT(no_constructor)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<GridDiagnostics>)},
                      {Py_tp_repr, CORVANE_SLOT(diag_repr)},
                      {Py_tp_doc, const_cast<char*>(diag_doc)},
                      {Py_tp_getset, diag_getset}});
}

}  // namespace corvane::py
