// The module definition: one registration table for the classes and functions, in their
// public order (classes first), single-phase initialisation, one interpreter only.
#include "bindings.hpp"

namespace corvane::py {
namespace {

struct ClassEntry {
    const char* name;
    PyTypeObject* (*make)();
    PyTypeObject** slot;
};

const ClassEntry CLASSES[] = {
    {"Material", make_material_type, &MaterialType},
    {"Layer", make_layer_type, &LayerType},
    {"CalcResult", make_calc_result_type, &CalcResultType},
    {"BuildupModel", make_buildup_model_type, &BuildupModelType},
    {"SecondaryGammaResult", make_secondary_gamma_result_type, &SecondaryGammaResultType},
    {"Source", make_source_type, &SourceType},
    {"BuildupResult", make_buildup_result_type, &BuildupResultType},
    {"InterpolationResult", make_interpolation_result_type, &InterpolationResultType},
    {"BuildupFit", make_buildup_fit_type, &BuildupFitType},
    {"Quantity", make_quantity_type, &QuantityType},
    {"WeightWindowPlan", make_weight_window_plan_type, &WeightWindowPlanType},
    {"GridDiagnostics", make_grid_diagnostics_type, &GridDiagnosticsType},
    {"CoupledDoseResult", make_coupled_dose_result_type, &CoupledDoseResultType},
    {"Shield", make_shield_type, &ShieldType},
    {"ExtendedSource", make_extended_source_type, &ExtendedSourceType},
    {"DetectorDose", make_detector_dose_type, &DetectorDoseType},
};

#define FUNCTION(name) {#name, CORVANE_FASTCALL(name), METH_FASTCALL | METH_KEYWORDS, name##_doc}

PyMethodDef FUNCTIONS[] = {
    FUNCTION(calculate_neutron_transmission_fraction),
    FUNCTION(calculate_photon_transmission_fraction),
    FUNCTION(calculate_neutron_uncollided_flux),
    FUNCTION(calculate_photon_uncollided_flux),
    FUNCTION(calculate_neutron_dose_rate),
    FUNCTION(calculate_photon_dose_rate),
    FUNCTION(calculate_secondary_photon_dose),
    FUNCTION(calculate_transmission),
    FUNCTION(calculate_flux),
    FUNCTION(calculate_dose),
    FUNCTION(build_radial_grid),
    FUNCTION(importance_at),
    FUNCTION(auto_energy_bounds),
    FUNCTION(build_weight_windows_maybe),
    FUNCTION(grid_diagnostics),
    // Beyond the fifteen functions above, in the order they were added.
    FUNCTION(calculate_coupled_dose),
    FUNCTION(scan_dose),
    FUNCTION(calculate_extended_dose),
    FUNCTION(decay_photon_lines),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "corvane_core",
    "",
    0,  // re-initialisation calls the init function, which hands back the first module
    nullptr,
};

PyObject* the_module = nullptr;

PyObject* create_module() {
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    for (const ClassEntry& entry : CLASSES) {
        PyTypeObject* type = entry.make();
        if (!type) return nullptr;
        *entry.slot = type;  // the slot keeps the creation reference for the life of the process
        if (PyModule_AddObjectRef(module.get(), entry.name, reinterpret_cast<PyObject*>(type)) < 0) return nullptr;
    }
    if (PyModule_AddFunctions(module.get(), FUNCTIONS) < 0) return nullptr;
    return module.release();
}

}  // namespace
}  // namespace corvane::py

PyMODINIT_FUNC PyInit_corvane_core(void) {
    using namespace corvane::py;
    // The module lives in the main interpreter only. A sub-interpreter is refused whether or not
    // the main interpreter has imported the module yet, so that one importing first cannot keep
    // the main interpreter from importing it afterwards.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "corvane_core cannot be imported into a second interpreter of the same process");
        return nullptr;
    }
    if (the_module) {
        Py_INCREF(the_module);
        return the_module;
    }
    PyObject* module = CORVANE_GUARD(create_module)();
    if (!module) return nullptr;
    the_module = module;
    Py_INCREF(the_module);  // kept for re-initialisation
    return module;
}
