// scan_dose: flux and dose curves over a layer's thickness, the detector distance or the energy.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "kernel/scan.hpp"
#include "support/number_format.hpp"

namespace corvane::py {

bool is_native_double_format(const char* format) {
    if (format == nullptr) return false;  // no format means unsigned bytes
    if (format[0] == '@' || format[0] == '=' || (format[0] == '<' && std::endian::native == std::endian::little))
        ++format;
    return std::strcmp(format, "d") == 0;
}

// array.array('d') holding the values: a buffer any array library reads without a copy, and no
// dependency of the module on numpy.
PyObject* new_double_array(const std::vector<double>& values) {
    Ref module = Ref::steal(PyImport_ImportModule("array"));
    if (!module) return nullptr;
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                                     static_cast<Py_ssize_t>(values.size() * sizeof(double))));
    if (!bytes) return nullptr;
    return PyObject_CallMethod(module.get(), "array", "sO", "d", bytes.get());
}

namespace {

// `values`: a one-dimensional contiguous buffer of C doubles (a float64 numpy array,
// array.array('d')) is copied directly; any other sequence but a str item by item with float().
bool extract_values(PyObject* o, const char* name, std::vector<double>& out) {
    if (PyObject_CheckBuffer(o)) {
        Py_buffer view;
        if (PyObject_GetBuffer(o, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0) {
            const bool doubles =
                view.ndim == 1 && view.itemsize == sizeof(double) && is_native_double_format(view.format);
            if (doubles) {
                const auto* data = static_cast<const double*>(view.buf);
                out.assign(data, data + view.len / static_cast<Py_ssize_t>(sizeof(double)));
            }
            PyBuffer_Release(&view);
            if (doubles) return true;
        } else {
            PyErr_Clear();  // not a plain buffer of doubles: read it as a sequence
        }
    }
    return extract_float_list(o, name, out);
}

bool extract_index(PyObject* o, const char* name, Py_ssize_t& out) {
    Ref index = Ref::steal(PyNumber_Index(o));
    if (!index) return wrap_argument_error(name);
    out = PyLong_AsSsize_t(index.get());
    if (out == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        out = PY_SSIZE_T_MAX;  // out of range of any layer list
    }
    return true;
}

bool scan_variable(const std::string& name, ScanVariable& out) {
    auto variable = scan_variable_named(name);
    if (!variable) {
        raise(PyExc_ValueError, variable.error());
        return false;
    }
    out = *variable;
    return true;
}

// The curve: a tuple (flux, dose) that also says how many of its points took a GP build-up
// factor at the tables' last depth (a struct sequence with two tuple fields, like os.stat_result).
PyStructSequence_Field CURVE_FIELDS[] = {
    {"flux", "Flux per source particle at each value, 1/cm\u00b2 (array.array('d'))."},
    {"dose", "Dose per source particle at each value, Sv (array.array('d'))."},
    {"points_beyond_buildup_range",
     "Values at which a GP build-up path (BuildupModel.ans643) is deeper than the\n"
     "tables reach (40 mean free paths): its factor is the one at 40. 0 otherwise."},
    {nullptr, nullptr},
};
PyStructSequence_Desc CURVE_DESC = {
    "corvane_core.DoseCurve",
    "The (flux, dose) curve of scan_dose, with points_beyond_buildup_range.",
    CURVE_FIELDS,
    2,
};

PyTypeObject* curve_type = nullptr;  // made with the module, kept for the process

PyObject* new_curve(PyObject* flux, PyObject* dose, std::size_t beyond) {
    PyTypeObject* type = curve_type;
    if (!type) return raise(PyExc_RuntimeError, "internal error: no curve type");
    Ref curve = Ref::steal(PyStructSequence_New(type));
    if (!curve) return nullptr;
    PyObject* count = PyLong_FromSize_t(beyond);
    if (!count) return nullptr;
    PyStructSequence_SetItem(curve.get(), 0, Py_NewRef(flux));
    PyStructSequence_SetItem(curve.get(), 1, Py_NewRef(dose));
    PyStructSequence_SetItem(curve.get(), 2, count);
    return curve.release();
}

}  // namespace

PyObject* make_curve_type() {
    if (!curve_type && !(curve_type = PyStructSequence_NewType(&CURVE_DESC))) return nullptr;
    // Pickle finds the class by this name in the module (its repr keeps "corvane_core.DoseCurve").
    Ref name = Ref::steal(PyUnicode_FromString("_DoseCurve"));
    if (!name || PyObject_SetAttrString(reinterpret_cast<PyObject*>(curve_type), "__qualname__", name.get()) < 0)
        return nullptr;
    return Py_NewRef(reinterpret_cast<PyObject*>(curve_type));
}

PyObject* scan_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{
        "scan_dose", {"layers", "source", "geometry", "values", "vary", "layer", "buildup"}, 4};
    decltype(sig)::Args a;
    std::vector<Layer> layers;
    Source source;
    std::string geometry, vary_name = "thickness";
    std::vector<double> values;
    Py_ssize_t layer = -1;
    BuildupModel model;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers_and_source(a.data(), layers, source) ||
        !extract_str(a[2], "geometry", geometry) || !extract_values(a[3], "values", values) ||
        (a[4] && !extract_str(a[4], "vary", vary_name)) || (a[5] && !extract_index(a[5], "layer", layer)))
        return nullptr;
    ScanVariable vary;
    if (!check_geometry_name(geometry) || !scan_variable(vary_name, vary)) return nullptr;

    std::size_t scanned = 0;
    if (vary == ScanVariable::Thickness) {
        const auto n = static_cast<Py_ssize_t>(layers.size());
        const Py_ssize_t index = layer < 0 ? layer + n : layer;
        if (index < 0 || index >= n) {
            return raise(PyExc_IndexError,
                         "layer " + std::to_string(layer) + " out of range for " + std::to_string(n) + " layers");
        }
        scanned = static_cast<std::size_t>(index);
    }
    bool standard = false;
    if (!resolve_standard_buildup(a[6], dose_key(geometry, source.particle), source.particle, model, standard))
        return nullptr;
    if (vary == ScanVariable::Distance) {
        const double radius = shield_outer_radius(layers);
        for (const double distance : values) {
            if (!(distance - radius > 0.0)) {
                return raise(PyExc_ValueError, "invalid distance: " + format_plain(distance) + " cm (must be > " +
                                                   format_plain(radius) + ", the outer radius of the shield)");
            }
        }
    }

    // The curve is computed on copies of the arguments: other threads of the interpreter run meanwhile.
    auto curve = without_gil([&](const StopToken& stop) {
        return corvane::scan_dose(layers, source, geometry, model, vary, scanned, values, stop);
    });
    if (!curve) return raise_standard_buildup_error(curve.error(), standard, "buildup");
    Ref flux = Ref::steal(new_double_array(curve->flux));
    if (!flux) return nullptr;
    Ref dose = Ref::steal(new_double_array(curve->dose));
    if (!dose) return nullptr;
    return new_curve(flux.get(), dose.get(), curve->points_beyond_buildup_range);
}

const char scan_dose_doc[] =
    "scan_dose(layers, source, geometry, values, vary=\"thickness\", layer=-1, buildup=\"standard\")\n--\n\n"
    "Calculate flux and dose per source particle along a curve of one variable.\n\n"
    "Point k is what `calculate_dose` gives for the shield with the variable set to\n"
    "values[k], bit for bit, but the cross sections and dose coefficients are looked\n"
    "up once for the whole curve.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\"), or a response:\n"
    "        \"H*(10)\" (Sv), \"air-kerma\" (Gy) or \"exposure\" (R), the last two for photons.\n"
    "    values: The values of the variable: a float64 numpy array, an\n"
    "        array.array('d'), or any sequence of floats.\n"
    "    vary: \"thickness\": thicknesses (cm) of layers[layer], its material kept;\n"
    "        \"distance\": distances (cm) from the source to the detector, beyond the\n"
    "        shield (a void layer is added outside it);\n"
    "        \"energy\": energies (eV) of a monoenergetic source of the source's\n"
    "        particle (the source's own energy is not used).\n"
    "    layer: Index of the layer whose thickness varies (negative counts from the\n"
    "        outermost, -1); used only with vary=\"thickness\".\n"
    "    buildup: \"standard\" (the default): for photons the GP build-up of\n"
    "        ANSI/ANS-6.4.3, BuildupModel.ans643(rule=\"broder\"), for neutrons none;\n"
    "        None: no build-up (the uncollided dose, too low behind thick shields);\n"
    "        or a BuildupModel, BuildupResult, or InterpolationResult. GP paths deeper\n"
    "        than 40 mean free paths take the factor at 40 (counted below).\n\n"
    "Returns:\n"
    "    (flux, dose): two array.array('d') of len(values); numpy.asarray(flux)\n"
    "    views one without a copy. The pair also has the attributes flux, dose and\n"
    "    points_beyond_buildup_range (values at which a GP path went beyond the\n"
    "    tables' 40 mean free paths).\n\n"
    "Raises:\n"
    "    ValueError: a thickness not > 0 or a distance not beyond the shield (every\n"
    "        value is checked before the calculation), then the errors of\n"
    "        calculate_dose at the first value that fails.\n"
    "    IndexError: layer out of range.";

}  // namespace corvane::py
