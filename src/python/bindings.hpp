// The Python classes and module functions, as the module definition registers them, and the
// type objects and conversions that several bindings share.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.hpp"
#include "frame.hpp"
#include "geometry/extended_source.hpp"
#include "kernel/quantity_key.hpp"
#include "neutron/hydrogen_binding.hpp"

// The Python values of core types, beside the frame's (found from its templates by argument-dependent
// lookup): a Material instance, the particle's name, a float or a list of (energy_eV, weight).
namespace corvane {
PyObject* to_python(const Material& m);
PyObject* to_python(Particle p);
PyObject* to_python(const EnergySpec& energy);
}  // namespace corvane

namespace corvane::py {

// Type objects, created once at import; used for instance checks across bindings.
inline PyTypeObject* MaterialType = nullptr;
inline PyTypeObject* BuildupResultType = nullptr;
inline PyTypeObject* InterpolationResultType = nullptr;

// The classes of the module, each defined beside its bindings, and the module functions with their
// docstrings (fn and fn_doc); module.cpp adds them in this, their public, order (classes first).
extern const ClassDef MATERIAL_CLASS, LAYER_CLASS, CALC_RESULT_CLASS, BUILDUP_MODEL_CLASS, SECONDARY_GAMMA_RESULT_CLASS,
    SOURCE_CLASS, BUILDUP_RESULT_CLASS, INTERPOLATION_RESULT_CLASS, BUILDUP_FIT_CLASS, QUANTITY_CLASS,
    WEIGHT_WINDOW_PLAN_CLASS, GRID_DIAGNOSTICS_CLASS, COUPLED_DOSE_RESULT_CLASS, SHIELD_CLASS, EXTENDED_SOURCE_CLASS,
    DETECTOR_DOSE_CLASS;
// py_mesh_windows.cpp: weight windows on a mesh over an extended-source problem.
FastFunction build_mesh_weight_windows, build_cylindrical_mesh_weight_windows;
extern const char build_mesh_weight_windows_doc[], build_cylindrical_mesh_weight_windows_doc[];
FastFunction calculate_neutron_transmission_fraction, calculate_photon_transmission_fraction,
    calculate_neutron_uncollided_flux, calculate_photon_uncollided_flux, calculate_neutron_dose_rate,
    calculate_photon_dose_rate, calculate_secondary_photon_dose, calculate_transmission, calculate_flux, calculate_dose,
    build_radial_grid, importance_at, auto_energy_bounds, build_weight_windows_maybe, grid_diagnostics,
    calculate_coupled_dose, scan_dose, calculate_extended_dose, decay_photon_lines, dose_response_table,
    calculate_dose_map;
extern const char calculate_neutron_transmission_fraction_doc[], calculate_photon_transmission_fraction_doc[],
    calculate_neutron_uncollided_flux_doc[], calculate_photon_uncollided_flux_doc[], calculate_neutron_dose_rate_doc[],
    calculate_photon_dose_rate_doc[], calculate_secondary_photon_dose_doc[], calculate_transmission_doc[],
    calculate_flux_doc[], calculate_dose_doc[], build_radial_grid_doc[], importance_at_doc[], auto_energy_bounds_doc[],
    build_weight_windows_maybe_doc[], grid_diagnostics_doc[], calculate_coupled_dose_doc[], scan_dose_doc[],
    calculate_extended_dose_doc[], decay_photon_lines_doc[], dose_response_table_doc[], calculate_dose_map_doc[];

PyObject* new_material(Material m);  // py_material.cpp

// Values as data (ValueOps, frame.hpp): the classes that box a core value (py_values.cpp) and the
// build-up results (py_buildup.cpp) and fits (py_fit.cpp); called once before the types are made.
void set_core_value_ops();
void set_buildup_value_ops();
void set_fit_value_ops();

// py_scan.cpp: whether a buffer's format is the native C double ("d", "@d", "=d", or "<d" on a
// little-endian machine), and a new array.array('d') of the values.
bool is_native_double_format(const char* format);
PyObject* new_double_array(const std::vector<double>& values);
// The class of scan_dose's curves (a struct sequence), made once; the module holds it as
// _DoseCurve so that curves pickle.
PyObject* make_curve_type();

// "Name(label=value, ...)", each value as format_sci3 writes it: the repr of the dose results.
PyObject* sci3_repr(std::string_view name, std::initializer_list<std::pair<const char*, double>> fields);

// Exactly "neutron" or "photon"; anything else is ValueError
// "{what} must be 'neutron' or 'photon', got '{text}'".
bool parse_particle(const std::string& text, const char* what, Particle& out);

// Shared argument conversions (false with the Python error set).
// `layers`: any sequence but a str whose items are all Layer instances, copied in order.
bool extract_layers(PyObject* o, const char* name, std::vector<Layer>& out);
// `source`: a Source instance, copied.
bool extract_source(PyObject* o, const char* name, Source& out);
// `layers` and `source`, the first two arguments (a[0], a[1]) of most calculations.
bool extract_layers_and_source(PyObject* const* a, std::vector<Layer>& layers, Source& source);
// The first three arguments of the dose calculations: `layers`, `source` and `geometry` (checked as
// check_geometry_name does). With `neutron_only` (the function's name) a photon source is
// ValueError "{neutron_only} requires a neutron source".
struct DoseArguments {
    std::vector<Layer> layers;
    Source source;
    std::string geometry;
};
bool extract_dose_arguments(PyObject* const* a, DoseArguments& out, const char* neutron_only = nullptr);
// The keyword `hydrogen_binding` of the removal-diffusion model's entries: exactly "bound" (the
// default, also when absent) or "free"; any other str is ValueError "hydrogen_binding must be
// 'bound' or 'free', got '{value}'", any other type TypeError.
bool extract_hydrogen_binding(PyObject* o, HydrogenBinding& out);
// The exact (case-sensitive) geometry check of the calculation functions, which also take the
// responses "H*(10)", "air-kerma" and "exposure": the core's check_dose_name, its message as
// ValueError "invalid geometry {geometry}: must be one of [...]" (the six geometries).
bool check_geometry_name(const std::string& geometry);
// The `unit` argument of the dose_rate methods: a str (dose_rate_factor) or None, the dose's own
// unit per hour ("Sv/h", "Gy/h", "R/h"). The factor from the dose per second to that unit;
// ValueError with the core's message for an unknown unit or one of the other kind of dose.
bool dose_rate_unit_factor(PyObject* unit, DoseUnit dose_unit, double& factor);
// The `buildup` argument of calculate_flux, calculate_dose and calculate_secondary_photon_dose:
// None, BuildupModel, InterpolationResult (its value) or BuildupResult (looked up under key).
bool resolve_buildup(PyObject* argument, const std::string& key, BuildupModel& out);
// The build-up argument of the functions beyond the fifteen (scan_dose, calculate_extended_dose,
// calculate_coupled_dose's photon_buildup): absent or the string "standard" gives the standard
// photon build-up, BuildupModel.ans643(rule="broder"), for a photon `particle` and none for
// neutrons; None gives none (the uncollided dose); anything else is resolve_buildup's.
// `standard` says whether the standard model was taken.
bool resolve_standard_buildup(PyObject* argument, const std::string& key, Particle particle, BuildupModel& out,
                              bool& standard);
// A calculation error; for a BuildupEnergyRange error of the standard model, with a second line
// that says so and how to ask for the uncollided dose.
PyObject* raise_standard_buildup_error(const CalcError& error, bool standard, const char* argument);

// py_geometry.cpp: a point, any sequence of three floats (cm); and the arguments every
// extended-source calculation takes, as calculate_extended_dose reads them, from seven argument
// slots: shields, source, detectors, geometry (default "AP"), buildup (default 'standard'),
// medium (default None) and order (default 16).
struct ExtendedProblem {
    std::vector<Shield> shields;
    ExtendedSource source;
    std::vector<Vec3> detectors;
    std::string geometry;
    BuildupModel model;
    bool standard = false;
    std::optional<Material> medium;
    int order = DEFAULT_QUADRATURE_ORDER;
};
bool extract_point(PyObject* o, const char* name, Vec3& out);
bool extract_extended_problem(PyObject* const* a, ExtendedProblem& out);

}  // namespace corvane::py
