// Weight-window planning: Quantity, WeightWindowPlan, GridDiagnostics and the five planning
// functions (radial grid, importance estimate, energy bounds, plan, grid diagnostics).
#include <string>
#include <vector>

#include "bindings.hpp"
#include "planning/importance_model.hpp"
#include "planning/weight_window_plan.hpp"
#include "support/number_format.hpp"

namespace corvane::py {

namespace {

PyTypeObject* QuantityType = nullptr;
PyTypeObject* WeightWindowPlanType = nullptr;
PyTypeObject* GridDiagnosticsType = nullptr;

// ---------------------------------------------------------------------------------------------
// Quantity

PyObject* new_quantity(Quantity q) { return new_boxed(QuantityType, std::move(q)); }

PyObject* quantity_flux(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Quantity.flux"};
    if (!parse_args(sig, args, nargs, kwnames)) return nullptr;
    return new_quantity(Quantity::flux());
}

// The geometry is kept as given; it is checked only when an estimate is evaluated.
bool extract_geometry(const Signature<1>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      std::string& geometry) {
    Signature<1>::Args a;
    return parse_args(sig, args, nargs, kwnames, a) && extract_str(a[0], "geometry", geometry);
}

PyObject* quantity_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Quantity.dose", {"geometry"}, 1};
    std::string geometry;
    if (!extract_geometry(sig, args, nargs, kwnames, geometry)) return nullptr;
    return new_quantity(Quantity::dose(std::move(geometry)));
}

PyObject* quantity_secondary_photon_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Quantity.secondary_photon_dose", {"geometry"}, 1};
    std::string geometry;
    if (!extract_geometry(sig, args, nargs, kwnames, geometry)) return nullptr;
    return new_quantity(Quantity::secondary_photon_dose(std::move(geometry)));
}

PyObject* quantity_repr(PyObject* self) {
    const Quantity& q = value_of<Quantity>(self);
    switch (q.kind) {
        case QuantityKind::Flux:
            return new_str("Quantity.flux()");
        case QuantityKind::Dose:
            return new_str("Quantity.dose(" + quote_string(q.geometry) + ")");
        case QuantityKind::SecondaryPhotonDose:
            return new_str("Quantity.secondary_photon_dose(" + quote_string(q.geometry) + ")");
    }
    return new_str("Quantity.flux()");
}

PyMethodDef quantity_methods[] = {
    static_method<quantity_flux>("flux", "flux()\n--\n\n"),
    static_method<quantity_dose>("dose", "dose(geometry)\n--\n\n"),
    static_method<quantity_secondary_photon_dose>("secondary_photon_dose", "secondary_photon_dose(geometry)\n--\n\n"),
    {nullptr},
};

}  // namespace

const ClassDef QUANTITY_CLASS{"corvane_core.Quantity",
                              "Quantity()\n--\n\n"
                              "The tally quantity driving the WW map.\n\n"
                              "Construct via classmethods: Quantity.flux(), Quantity.dose(\"AP\"),\n"
                              "Quantity.secondary_photon_dose(\"AP\").",
                              &QuantityType,
                              make_boxed_type<Quantity>,
                              CORVANE_GUARD(quantity_repr),
                              nullptr,
                              quantity_methods};

namespace {

// ---------------------------------------------------------------------------------------------
// WeightWindowPlan

std::size_t bins_of(const std::vector<double>& edges) { return edges.empty() ? 0 : edges.size() - 1; }

PyObject* plan_repr(PyObject* self) {
    const WeightWindowPlan& p = value_of<WeightWindowPlan>(self);
    return new_str("WeightWindowPlan(n_r_bins=" + std::to_string(bins_of(p.r_grid)) + ", n_e_bins=" +
                   std::to_string(bins_of(p.energy_bounds)) + ", tau_total=" + format_fixed(p.tau_total, 3) + ")");
}

PyGetSetDef plan_getset[] = {
    field<&WeightWindowPlan::r_grid>("r_grid", "Radial bin edges (cm), strictly increasing, starting at 0."),
    field<&WeightWindowPlan::energy_bounds>("energy_bounds", "Energy bin edges (eV), strictly increasing."),
    field<&WeightWindowPlan::lower_bounds>(
        "lower_bounds", "Lower WW bounds, shape `(nE, nr)`. Python transposes to\n`(nr, 1, 1, nE)` for OpenMC."),
    field<&WeightWindowPlan::tau_total>("tau_total", "Effective \u03c4 across the shield (for diagnostics)."),
    {nullptr},
};

}  // namespace

const ClassDef WEIGHT_WINDOW_PLAN_CLASS{"corvane_core.WeightWindowPlan",
                                        "WeightWindowPlan()\n--\n\n"
                                        "Concrete, ready-to-attach WW plan returned by `build_weight_windows_maybe`.",
                                        &WeightWindowPlanType,
                                        make_boxed_type<WeightWindowPlan>,
                                        CORVANE_GUARD(plan_repr),
                                        plan_getset};

namespace {

// ---------------------------------------------------------------------------------------------
// GridDiagnostics

PyObject* diag_repr(PyObject* self) {
    const GridDiagnostics& d = value_of<GridDiagnostics>(self);
    return new_str("GridDiagnostics(n_bins=" + std::to_string(d.n_bins) + ", min_bin_width_cm=" +
                   format_plain(d.min_bin_width_cm) + ", max_bin_width_cm=" + format_plain(d.max_bin_width_cm) +
                   ", bins_in_voids=" + std::to_string(d.bins_in_voids) +
                   ", total_thickness_cm=" + format_plain(d.total_thickness_cm) + ")");
}

PyGetSetDef diag_getset[] = {
    field<&GridDiagnostics::n_bins>("n_bins", nullptr),
    field<&GridDiagnostics::min_bin_width_cm>("min_bin_width_cm", nullptr),
    field<&GridDiagnostics::max_bin_width_cm>("max_bin_width_cm", nullptr),
    field<&GridDiagnostics::bins_in_voids>("bins_in_voids", nullptr),
    field<&GridDiagnostics::total_thickness_cm>("total_thickness_cm", nullptr),
    {nullptr},
};

}  // namespace

const ClassDef GRID_DIAGNOSTICS_CLASS{"corvane_core.GridDiagnostics", "GridDiagnostics()\n--\n\n",
                                      &GridDiagnosticsType,           make_boxed_type<GridDiagnostics>,
                                      CORVANE_GUARD(diag_repr),       diag_getset};

namespace {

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

// Exactly "uncollided" (the default), "buildup" or "coupled"; anything else is a ValueError.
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
    raise(PyExc_ValueError,
          "model must be 'uncollided', 'buildup', 'coupled', 'adjoint' or 'fw_cadis', got '" + text + "'");
    return false;
}

bool extract_target_particle(PyObject* o, Particle& out) {
    std::string text;
    return extract_str(o, "target_particle", text) && parse_particle(text, "target_particle", out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module functions

PyObject* build_radial_grid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{
        "build_radial_grid", {"layers", "source", "quantity", "log_ratio_per_bin", "min_bin_width_cm"}, 3};
    decltype(sig)::Args a;
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;
    double log_ratio_per_bin, min_bin_width_cm;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers_and_source(a.data(), layers, source) ||
        !extract_quantity(a[2], "quantity", quantity) ||
        !extract_optional_double(a[3], "log_ratio_per_bin", 1.0, log_ratio_per_bin) ||
        !extract_optional_double(a[4], "min_bin_width_cm", 0.5, min_bin_width_cm))
        return nullptr;
    auto edges =
        corvane::build_radial_grid(layers, source, quantity, log_ratio_per_bin, min_bin_width_cm, python_stop_token());
    if (!edges) return raise_calc_error(edges.error());
    return new_float_list(*edges);
}

PyObject* importance_at(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"importance_at", {"layers", "source", "quantity", "r_cm"}, 4};
    decltype(sig)::Args a;
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;
    double r_cm;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers_and_source(a.data(), layers, source) ||
        !extract_quantity(a[2], "quantity", quantity) || !extract_double(a[3], "r_cm", r_cm))
        return nullptr;
    auto value = corvane::importance_at(layers, source, quantity, r_cm);
    if (!value) return raise_calc_error(value.error());
    return new_float(*value);
}

PyObject* auto_energy_bounds(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"auto_energy_bounds", {"source", "target_particle"}, 2};
    decltype(sig)::Args a;
    Source source;
    Particle target;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_source(a[0], "source", source) ||
        !extract_target_particle(a[1], target))
        return nullptr;
    return new_float_list(corvane::auto_energy_bounds(source, target));
}

PyObject* build_weight_windows_maybe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"build_weight_windows_maybe",
                                   {"layers", "source", "quantity", "target_particle", "log_ratio_per_bin",
                                    "min_bin_width_cm", "model", "hydrogen_binding"},
                                   4,
                                   false,
                                   7};
    decltype(sig)::Args a;
    std::vector<Layer> layers;
    Source source;
    Quantity quantity;
    std::string target_text;
    double log_ratio_per_bin, min_bin_width_cm;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers_and_source(a.data(), layers, source) ||
        !extract_quantity(a[2], "quantity", quantity) || !extract_str(a[3], "target_particle", target_text) ||
        !extract_optional_double(a[4], "log_ratio_per_bin", 1.0, log_ratio_per_bin) ||
        !extract_optional_double(a[5], "min_bin_width_cm", 0.5, min_bin_width_cm))
        return nullptr;
    Particle target;
    if (!parse_particle(target_text, "target_particle", target)) return nullptr;
    ImportanceModel model;
    if (!extract_importance_model(a[6], model)) return nullptr;
    HydrogenBinding hydrogen;
    if (!extract_hydrogen_binding(a[7], hydrogen)) return nullptr;
    auto plan = corvane::build_weight_windows_maybe(layers, source, quantity, target, log_ratio_per_bin,
                                                    min_bin_width_cm, model, python_stop_token(), hydrogen);
    if (!plan) return raise_calc_error(plan.error());
    if (!*plan) Py_RETURN_NONE;
    return new_boxed(WeightWindowPlanType, std::move(**plan));
}

PyObject* grid_diagnostics(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"grid_diagnostics", {"r_grid", "layers"}, 2};
    decltype(sig)::Args a;
    std::vector<double> r_grid;
    std::vector<Layer> layers;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_float_list(a[0], "r_grid", r_grid) ||
        !extract_layers(a[1], "layers", layers))
        return nullptr;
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
    "min_bin_width_cm=0.5, model='uncollided', *, hydrogen_binding='bound')\n--\n\n"
    "Top-level plan builder \u2014 returns None if the geometry is too thin to\n"
    "benefit from WW (skip-gate, \u00a75).\n\n"
    "model='uncollided' follows the uncollided flux or dose; model='buildup'\n"
    "follows photons with the ANSI/ANS-6.4.3 GP build-up at the depth without\n"
    "coherent scattering, neutrons with the removal-diffusion flux or dose. The\n"
    "secondary photon dose is planned with the photons' own importance (the\n"
    "dose at R of a capture or prompt photon born at r), with or without\n"
    "build-up, so thick coupled shields get photon windows. With 'buildup', photon\n"
    "plans have energy groups: lower energies get higher bounds.\n\n"
    "model='coupled' plans the total dose of a neutron source (Quantity.dose):\n"
    "the neutron windows follow the neutron dose importance plus that of the\n"
    "capture photons the neutron will make (the coupled adjoint, scaled so that\n"
    "each part at the source is the removal-diffusion model's neutron or photon\n"
    "dose), and the photon windows the secondary photons' own importance with\n"
    "build-up. For other sources and quantities it is model='buildup'.\n\n"
    "model='adjoint' plans the neutron windows of a neutron source's flux or\n"
    "dose by CADIS: one energy bin per group of the removal-diffusion model,\n"
    "bounds R / phi+(r, g) from the model's adjoint with the quantity at the\n"
    "outer surface as its source. model='fw_cadis' weights that adjoint source\n"
    "group by group by the inverse forward flux leaking out (FW-CADIS). For\n"
    "other sources, targets and quantities both are model='buildup'.\n\n"
    "hydrogen_binding (keyword only) sets the thermal scattering of hydrogen in\n"
    "the removal-diffusion model that the neutron plans of 'buildup',\n"
    "'coupled', 'adjoint' and 'fw_cadis' follow, as in calculate_coupled_dose:\n"
    "'bound' (the default) or 'free'; any other value is a ValueError.";

const char grid_diagnostics_doc[] =
    "grid_diagnostics(r_grid, layers)\n--\n\n"
    "Diagnostics on a grid. `r_grid` is a list of bin edges; `layers` is the\n"
    "original layer list (used to count void bins).";

// ---------------------------------------------------------------------------------------------
// Type objects

}  // namespace corvane::py
