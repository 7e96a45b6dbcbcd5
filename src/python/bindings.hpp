// The Python classes and module functions, as the module definition registers them, and the
// conversions that several bindings share.
#pragma once

#include <string>
#include <vector>

#include "engine.hpp"
#include "frame.hpp"
#include "quantity_key.hpp"

namespace corvane::py {

// Type objects, created once at import; used for instance checks across bindings.
extern PyTypeObject* MaterialType;
extern PyTypeObject* LayerType;
extern PyTypeObject* CalcResultType;
extern PyTypeObject* BuildupModelType;
extern PyTypeObject* SecondaryGammaResultType;
extern PyTypeObject* SourceType;
extern PyTypeObject* BuildupResultType;
extern PyTypeObject* InterpolationResultType;

PyTypeObject* make_material_type();
PyTypeObject* make_layer_type();
PyTypeObject* make_calc_result_type();
PyTypeObject* make_buildup_model_type();
PyTypeObject* make_secondary_gamma_result_type();
PyTypeObject* make_source_type();
PyTypeObject* make_buildup_result_type();
PyTypeObject* make_interpolation_result_type();

// Shared argument conversions (false with the Python error set).
// `layers`: any sequence but a str whose items are all Layer instances, copied in order.
bool extract_layers(PyObject* o, const char* name, std::vector<Layer>& out);
// `source`: a Source instance, copied.
bool extract_source(PyObject* o, const char* name, Source& out);
// The exact (case-sensitive) geometry check of the calculation functions:
// ValueError "invalid geometry {geometry}: must be one of [...]".
bool check_geometry_name(const std::string& geometry);
// The `buildup` argument of calculate_flux, calculate_dose and calculate_secondary_photon_dose:
// None, BuildupModel, InterpolationResult (its value) or BuildupResult (looked up under key).
bool resolve_buildup(PyObject* argument, const std::string& key, BuildupModel& out);

// Module functions, in their public order.
PyObject* calculate_neutron_transmission_fraction(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_photon_transmission_fraction(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_neutron_uncollided_flux(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_photon_uncollided_flux(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_neutron_dose_rate(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_photon_dose_rate(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_secondary_photon_dose(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_transmission(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_flux(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* calculate_dose(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

extern const char calculate_neutron_transmission_fraction_doc[];
extern const char calculate_photon_transmission_fraction_doc[];
extern const char calculate_neutron_uncollided_flux_doc[];
extern const char calculate_photon_uncollided_flux_doc[];
extern const char calculate_neutron_dose_rate_doc[];
extern const char calculate_photon_dose_rate_doc[];
extern const char calculate_secondary_photon_dose_doc[];
extern const char calculate_transmission_doc[];
extern const char calculate_flux_doc[];
extern const char calculate_dose_doc[];

// Curves of flux and dose over one variable (py_scan.cpp), registered after the specified functions.
PyObject* scan_dose(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
extern const char scan_dose_doc[];

}  // namespace corvane::py

// Build-up fits and weight-window planning.
namespace corvane::py {

extern PyTypeObject* BuildupFitType;
extern PyTypeObject* QuantityType;
extern PyTypeObject* WeightWindowPlanType;
extern PyTypeObject* GridDiagnosticsType;

PyTypeObject* make_buildup_fit_type();
PyTypeObject* make_quantity_type();
PyTypeObject* make_weight_window_plan_type();
PyTypeObject* make_grid_diagnostics_type();

PyObject* build_radial_grid(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* importance_at(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* auto_energy_bounds(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* build_weight_windows_maybe(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* grid_diagnostics(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

extern const char build_radial_grid_doc[];
extern const char importance_at_doc[];
extern const char auto_energy_bounds_doc[];
extern const char build_weight_windows_maybe_doc[];
extern const char grid_diagnostics_doc[];

}  // namespace corvane::py

// The removal-diffusion coupled dose, registered after the classes and functions above.
namespace corvane::py {

extern PyTypeObject* CoupledDoseResultType;
PyTypeObject* make_coupled_dose_result_type();
PyObject* calculate_coupled_dose(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
extern const char calculate_coupled_dose_doc[];

}  // namespace corvane::py

// Shields in three dimensions and extended photon sources.
namespace corvane::py {

extern PyTypeObject* ShieldType;
extern PyTypeObject* ExtendedSourceType;
extern PyTypeObject* DetectorDoseType;

PyTypeObject* make_shield_type();
PyTypeObject* make_extended_source_type();
PyTypeObject* make_detector_dose_type();

PyObject* calculate_extended_dose(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
extern const char calculate_extended_dose_doc[];
PyObject* decay_photon_lines(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
extern const char decay_photon_lines_doc[];

}  // namespace corvane::py
