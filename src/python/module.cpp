// The module definition: one registration table for the classes and functions, in their
// public order (classes first), single-phase initialisation, one interpreter only.
#include "bindings.hpp"

namespace corvane::py {
namespace {

const ClassDef* const CLASSES[] = {
    &MATERIAL_CLASS,
    &LAYER_CLASS,
    &CALC_RESULT_CLASS,
    &BUILDUP_MODEL_CLASS,
    &SECONDARY_GAMMA_RESULT_CLASS,
    &SOURCE_CLASS,
    &BUILDUP_RESULT_CLASS,
    &INTERPOLATION_RESULT_CLASS,
    &BUILDUP_FIT_CLASS,
    &QUANTITY_CLASS,
    &WEIGHT_WINDOW_PLAN_CLASS,
    &GRID_DIAGNOSTICS_CLASS,
    &COUPLED_DOSE_RESULT_CLASS,
    &SHIELD_CLASS,
    &EXTENDED_SOURCE_CLASS,
    &DETECTOR_DOSE_CLASS,
};

PyMethodDef FUNCTIONS[] = {
    CORVANE_FUNCTION(calculate_neutron_transmission_fraction),
    CORVANE_FUNCTION(calculate_photon_transmission_fraction),
    CORVANE_FUNCTION(calculate_neutron_uncollided_flux),
    CORVANE_FUNCTION(calculate_photon_uncollided_flux),
    CORVANE_FUNCTION(calculate_neutron_dose_rate),
    CORVANE_FUNCTION(calculate_photon_dose_rate),
    CORVANE_FUNCTION(calculate_secondary_photon_dose),
    CORVANE_FUNCTION(calculate_transmission),
    CORVANE_FUNCTION(calculate_flux),
    CORVANE_FUNCTION(calculate_dose),
    CORVANE_FUNCTION(build_radial_grid),
    CORVANE_FUNCTION(importance_at),
    CORVANE_FUNCTION(auto_energy_bounds),
    CORVANE_FUNCTION(build_weight_windows_maybe),
    CORVANE_FUNCTION(grid_diagnostics),
    // Beyond the fifteen functions above, in the order they were added.
    CORVANE_FUNCTION(calculate_coupled_dose),
    CORVANE_FUNCTION(scan_dose),
    CORVANE_FUNCTION(calculate_extended_dose),
    CORVANE_FUNCTION(decay_photon_lines),
    CORVANE_FUNCTION(dose_response_table),
    CORVANE_FUNCTION(calculate_dose_map),
    CORVANE_FUNCTION(build_mesh_weight_windows),
    CORVANE_FUNCTION(build_cylindrical_mesh_weight_windows),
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
    set_core_value_ops();
    set_buildup_value_ops();
    set_fit_value_ops();
    for (const ClassDef* cls : CLASSES) {
        PyTypeObject* type = cls->make(*cls);
        if (!type) return nullptr;
        *cls->type = type;  // keeps the creation reference for the life of the process
        if (PyModule_AddObjectRef(module.get(), short_type_name(type).c_str(), reinterpret_cast<PyObject*>(type)) < 0)
            return nullptr;
    }
    if (PyModule_AddFunctions(module.get(), FUNCTIONS) < 0) return nullptr;
    // The distribution's version, given by the build (pyproject.toml).
    if (PyModule_AddStringConstant(module.get(), "__version__", CORVANE_VERSION) < 0) return nullptr;
    // Beyond the classes and functions: the warning category of likely unit slips.
    Ref unit_warning = Ref::steal(make_unit_warning());
    if (!unit_warning || PyModule_AddObjectRef(module.get(), "UnitWarning", unit_warning.get()) < 0) return nullptr;
    // A private name: the class of scan_dose's curves, where pickle looks for it.
    Ref curve_type = Ref::steal(make_curve_type());
    if (!curve_type || PyModule_AddObjectRef(module.get(), "_DoseCurve", curve_type.get()) < 0) return nullptr;
    return module.release();
}

}  // namespace
}  // namespace corvane::py

PyMODINIT_FUNC PyInit_corvane_core(void) {
    using namespace corvane::py;
    // The module lives in the main interpreter only. A sub-interpreter is refused whether or not
    // the main interpreter has imported the module yet, so that one importing first cannot keep
    // the main interpreter from importing it afterwards.
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {  // the main interpreter's id is 0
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
