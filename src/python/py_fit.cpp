// BuildupFit: build-up factor fits over a set of Monte Carlo results, queried by axis values.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "fit/fit.hpp"
#include "fit/fit_quality.hpp"
#include "state.hpp"
#include "support/number_format.hpp"

namespace corvane::py {

namespace {

PyTypeObject* BuildupFitType = nullptr;

// Everything a fit needs after construction; no Python object is kept.
struct FitValue {
    FitSet set;
    std::vector<std::string> quantities;  // kept keys, byte-wise order
    std::optional<std::string> default_quantity;
    std::size_t n_points = 0;
    std::map<std::string, FitQuality> quality;  // residuals of each kept quantity at its points
    // What the fit was made from, which makes it again (its state, for pickling): the weighting,
    // the axes, the row-major coordinates and the samples of each kept quantity.
    bool relative = false;
    std::vector<std::string> axes;
    std::vector<double> values;
    KeptQuantities kept;
};

bool issue_warning(const std::string& message);

// A private list of the sequence's items, so that Python code run while converting
// (a value's __float__) cannot free them under us by mutating the caller's list.
bool owned_items(PyObject* o, const char* name, Ref& items) {
    Ref fast;
    if (!extract_sequence(o, name, fast)) return false;
    items = Ref::steal(PySequence_List(fast.get()));
    return static_cast<bool>(items);
}

// UTF-8 text of a str key; a key of another type is the standard conversion error for `name`.
bool key_text(PyObject* key, const char* name, std::string& out) {
    if (!PyUnicode_Check(key)) {
        set_cannot_convert(key, "PyString");
        return wrap_argument_error(name);
    }
    return utf8_text(key, out);
}

struct AxisValue {
    std::string name;
    Ref value;
};

bool by_name(const AxisValue& a, const AxisValue& b) { return a.name.compare(b.name) < 0; }  // byte-wise

// A point's entries in byte-wise name order, the values held so that conversion code cannot free them.
bool point_entries(PyObject* point, std::vector<AxisValue>& out) {
    out.clear();
    std::vector<Ref> keys;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(point, &pos, &key, &value)) {
        keys.push_back(Ref::borrow(key));
        out.push_back({std::string(), Ref::borrow(value)});
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!key_text(keys[i].get(), "points", out[i].name)) return false;
    std::stable_sort(out.begin(), out.end(), by_name);
    return true;
}

std::vector<std::string> names_of(const std::vector<AxisValue>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const AxisValue& e : entries) names.push_back(e.name);
    return names;
}

// The three dicts of a BuildupResult that the quantity selection reads.
struct ResultDicts {
    Ref buildup, pk, mc_std_dev;
};

// Each attribute must be a dict (it is, for the immutable BuildupResult class; checked all the same).
bool result_dict(PyObject* result, const char* name, Ref& out) {
    out = Ref::steal(PyObject_GetAttrString(result, name));
    if (!out) return false;
    if (PyDict_Check(out.get())) return true;
    set_cannot_convert(out.get(), "PyDict");
    return wrap_argument_error("results");
}

bool result_dicts(PyObject* result, ResultDicts& out) {
    return result_dict(result, "buildup", out.buildup) && result_dict(result, "pk", out.pk) &&
           result_dict(result, "mc_std_dev", out.mc_std_dev);
}

// ---------------------------------------------------------------------------------------------
// Constructor

// The fit of the kept quantities' samples at the n points (row-major `values` over the axes), as
// a new instance of `type`; with `warn`, a poor fit warns. `progress` (or nullptr) takes the
// quantities fitted; its exception ends the fit and is the one raised.
PyObject* make_fit(PyTypeObject* type, const std::vector<std::string>& axes, std::vector<double> values, std::size_t n,
                   KeptQuantities kept, bool relative, bool warn, PyObject* progress = nullptr) {
    const std::size_t d = axes.size();
    FitValue fit;
    for (const auto& entry : kept) fit.quantities.push_back(entry.first);
    sort_names(fit.quantities);
    if (fit.quantities.size() == 1) fit.default_quantity = fit.quantities[0];
    fit.n_points = n;
    // The fit works on its own copies of the samples: other threads of the interpreter run meanwhile.
    const KeptQuantities weighted = relative ? relative_weights(kept) : kept;
    FitResult<FitSet> set = without_gil(
        [&](const StopToken& stop) { return fit_quantities(axes, values, n, d, weighted, FitModel::Auto, stop); },
        progress);
    // KeyboardInterrupt, or the progress callback's exception (also from its last call, done == total).
    if (PyErr_Occurred()) return nullptr;
    if (!set) return raise(PyExc_ValueError, set.error());
    fit.set = std::move(set.value());
    // Quality against the Monte Carlo uncertainties themselves, whatever the weighting.
    fit.quality = fit_quality(fit.set, values, n, d, kept);
    if (const std::string message = poor_fit_message(fit.quality); warn && !message.empty() && !issue_warning(message))
        return nullptr;
    fit.relative = relative;
    fit.axes = axes;
    fit.values = std::move(values);
    fit.kept = std::move(kept);
    return new_boxed(type, std::move(fit));
}

// The constructor and BuildupFit.relative_weighted: `relative` weights every point by its relative
// instead of its absolute uncertainty.
PyObject* build_fit(const std::array<PyObject*, 3>& a, bool relative) {
    Ref points, results;
    if (!owned_items(a[0], "points", points)) return nullptr;
    const Py_ssize_t n_points = list_size(points.get());
    for (Py_ssize_t i = 0; i < n_points; ++i)
        if (!extract_dict(list_item(points.get(), i), "points")) return nullptr;
    if (!owned_items(a[1], "results", results)) return nullptr;
    const Py_ssize_t n_results = list_size(results.get());
    for (Py_ssize_t i = 0; i < n_results; ++i)
        if (!extract_instance(list_item(results.get(), i), BuildupResultType, "results")) return nullptr;

    if (n_points != n_results)
        return raise(PyExc_ValueError, "points (" + std::to_string(n_points) + ") and results (" +
                                           std::to_string(n_results) + ") must have same length");
    if (n_points < 2) return raise(PyExc_ValueError, "Need at least 2 data points for interpolation");
    const std::size_t n = static_cast<std::size_t>(n_points);

    // Axes and the flat row-major coordinate array, refused before it is allocated when the fit
    // could not be held.
    std::vector<AxisValue> entries;
    if (!point_entries(list_item(points.get(), 0), entries)) return nullptr;
    const std::vector<std::string> axes = names_of(entries);
    const std::size_t d = axes.size();
    if (std::optional<std::string> too_large = check_fit_size(n, d, FitModel::Auto))
        return raise(PyExc_ValueError, *too_large);
    std::vector<double> values;
    values.reserve(n * d);
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && !point_entries(list_item(points.get(), static_cast<Py_ssize_t>(k)), entries)) return nullptr;
        std::vector<std::string> keys = names_of(entries);
        if (keys != axes)
            return raise(PyExc_ValueError, "All points must have the same axes. Expected " + format_string_list(axes) +
                                               ", got " + format_string_list(keys));
        for (const AxisValue& e : entries) {
            double v;
            if (!extract_double(e.value.get(), "points", v)) return nullptr;
            values.push_back(v);
        }
    }

    // Candidate quantities: the keys of the first result's build-up dict present in every result.
    std::vector<ResultDicts> dicts(n);
    for (std::size_t k = 0; k < n; ++k)
        if (!result_dicts(list_item(results.get(), static_cast<Py_ssize_t>(k)), dicts[k])) return nullptr;
    std::map<std::string, Ref> key_objects;  // candidate text -> the str object to look up with
    {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        std::vector<Ref> keys;
        while (PyDict_Next(dicts[0].buildup.get(), &pos, &key, &value)) keys.push_back(Ref::borrow(key));
        for (const Ref& key_ref : keys) {
            std::string text;
            if (!key_text(key_ref.get(), "results", text)) return nullptr;
            key_objects.emplace(std::move(text), key_ref);
        }
    }
    // Each result's keys among the first one's, asked in the order of the first one's keys and, per
    // key, of the results, up to the first that lacks it: enough for candidate_quantities to keep
    // exactly the keys present everywhere.
    std::vector<std::vector<std::string>> keys_per_result(n);
    for (const auto& [text, key_ref] : key_objects) {
        keys_per_result[0].push_back(text);
        for (std::size_t k = 1; k < n; ++k) {
            const int has = PyDict_Contains(dicts[k].buildup.get(), key_ref.get());
            if (has < 0) return nullptr;
            if (has == 0) break;
            keys_per_result[k].push_back(text);
        }
    }
    const std::vector<std::string> candidates = candidate_quantities(keys_per_result);

    const SampleLookup lookup = [&](std::size_t k, const std::string& key, SampleField field, double& out) {
        const ResultDicts& r = dicts[k];
        PyObject* dict = field == SampleField::Buildup       ? r.buildup.get()
                         : field == SampleField::PointKernel ? r.pk.get()
                                                             : r.mc_std_dev.get();
        PyObject* item = PyDict_GetItemWithError(dict, key_objects.at(key).get());
        if (!item) return PyErr_Occurred() ? LookupStatus::Failed : LookupStatus::Absent;
        Ref hold = Ref::borrow(item);
        return to_double(item, out) ? LookupStatus::Found : LookupStatus::Failed;
    };
    std::optional<KeptQuantities> kept = select_quantities(candidates, n, lookup);
    if (!kept) return nullptr;
    if (kept->empty()) return raise(PyExc_ValueError, NO_NONZERO_QUANTITY_MESSAGE);
    PyObject* progress;
    if (!check_progress(a[2], progress)) return nullptr;

    return make_fit(BuildupFitType, axes, std::move(values), n, std::move(*kept), relative, true, progress);
}

PyObject* bf_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"BuildupFit.__new__", {"points", "results", "progress"}, 2, false, 2};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, kwargs, a)) return nullptr;
    return build_fit(a, false);
}

PyObject* bf_relative_weighted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupFit.relative_weighted", {"points", "results", "progress"}, 2, false, 2};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    return build_fit(a, true);
}

// ---------------------------------------------------------------------------------------------
// interpolate

// warnings.warn(message, UserWarning), the category taken from builtins; false with the
// machinery's exception set (for example when warnings are errors).
bool issue_warning(const std::string& message) {
    Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
    if (!warnings) return false;
    Ref warn = Ref::steal(PyObject_GetAttrString(warnings.get(), "warn"));
    if (!warn) return false;
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return false;
    Ref category = Ref::steal(PyObject_GetAttrString(builtins.get(), "UserWarning"));
    if (!category) return false;
    Ref text = Ref::steal(new_str(message));
    if (!text) return false;
    Ref done = Ref::steal(PyObject_CallFunctionObjArgs(warn.get(), text.get(), category.get(), nullptr));
    return static_cast<bool>(done);
}

PyObject* new_range_tuple(double value, double lo, double hi) { return Py_BuildValue("(ddd)", value, lo, hi); }

PyObject* bf_interpolate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupFit.interpolate", {"quantity", "warn"}, 0, true};
    decltype(sig)::Args a;
    Ref extra;
    if (!parse_args(sig, args, nargs, kwnames, a, &extra)) return nullptr;
    std::optional<std::string> requested;
    if (a[0] && a[0] != Py_None) {
        std::string q;
        if (!extract_str(a[0], "quantity", q)) return nullptr;
        requested = std::move(q);
    }
    bool warn = true;
    if (a[1] && !extract_bool(a[1], "warn", warn)) return nullptr;

    const FitValue& fit = value_of<FitValue>(self);
    FitResult<std::string> quantity = resolve_quantity(fit.quantities, requested);
    if (!quantity) return raise(PyExc_ValueError, quantity.error());

    // The query: keyword names in byte-wise order must be the axes.
    std::vector<AxisValue> entries;
    if (extra) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(extra.get(), &pos, &key, &value)) {
            std::string name;
            if (!utf8_text(key, name)) return nullptr;
            entries.push_back({std::move(name), Ref::borrow(value)});
        }
        std::stable_sort(entries.begin(), entries.end(), by_name);
    }
    // A query without keywords is refused even for a fit over no axes.
    bool same = !entries.empty() && entries.size() == fit.set.axes.size();
    for (std::size_t j = 0; same && j < entries.size(); ++j) same = entries[j].name == fit.set.axes[j];
    if (!same) {
        std::optional<std::string> mismatch = check_query_axes(fit.set.axes, names_of(entries));
        return raise(PyExc_ValueError, mismatch ? *mismatch : std::string("Expected axes"));
    }

    constexpr std::size_t STACK_AXES = 8;
    double stack_query[STACK_AXES];
    std::vector<double> heap_query;
    double* query = stack_query;
    if (entries.size() > STACK_AXES) {
        heap_query.resize(entries.size());
        query = heap_query.data();
    }
    for (std::size_t j = 0; j < entries.size(); ++j)
        if (!to_double(entries[j].value.get(), query[j])) return nullptr;
    const std::span<const double> point(query, entries.size());

    const std::vector<ExtrapolationRecord> records = extrapolation_records(fit.set, point);
    if (!records.empty() && warn && !issue_warning(extrapolation_message(records))) return nullptr;

    const std::optional<double> value = evaluate_quantity(fit.set, *quantity, point);
    if (!value) return raise(PyExc_ValueError, "Quantity '" + *quantity + "' not in fits");

    Ref axes = Ref::steal(PyDict_New());
    if (!axes) return nullptr;
    for (const ExtrapolationRecord& r : records) {
        Ref name = Ref::steal(new_str(r.axis));
        Ref range = Ref::steal(new_range_tuple(r.value, r.lo, r.hi));
        if (!name || !range || PyDict_SetItem(axes.get(), name.get(), range.get()) < 0) return nullptr;
    }
    Ref v = Ref::steal(PyFloat_FromDouble(*value));
    Ref sigma = Ref::steal(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
    if (!v || !sigma) return nullptr;
    PyObject* flag = records.empty() ? Py_False : Py_True;
    Ref call = Ref::steal(PyTuple_Pack(4, v.get(), sigma.get(), flag, axes.get()));
    if (!call) return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject*>(InterpolationResultType), call.get(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Properties and repr

PyObject* bf_axis_names(PyObject* self, void*) { return new_str_list(value_of<FitValue>(self).set.axes); }

PyObject* bf_axis_ranges(PyObject* self, void*) {
    const FitSet& set = value_of<FitValue>(self).set;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t j = 0; j < set.axes.size() && j < set.ranges.size(); ++j) {
        Ref name = Ref::steal(new_str(set.axes[j]));
        Ref range = Ref::steal(Py_BuildValue("(dd)", set.ranges[j].lo, set.ranges[j].hi));
        if (!name || !range || PyDict_SetItem(dict.get(), name.get(), range.get()) < 0) return nullptr;
    }
    return dict.release();
}

// {quantity: {"max_abs_z", "rms_z", "max_relative_error", "poor_points", "points": [(y, s, fitted, z)]}}
PyObject* bf_fit_quality(PyObject* self, void*) {
    const FitValue& fit = value_of<FitValue>(self);
    Ref out = Ref::steal(PyDict_New());
    if (!out) return nullptr;
    for (const std::string& key : fit.quantities) {
        const auto found = fit.quality.find(key);
        if (found == fit.quality.end()) continue;
        const FitQuality& q = found->second;
        Ref points = Ref::steal(PyList_New(static_cast<Py_ssize_t>(q.points.size())));
        if (!points) return nullptr;
        for (std::size_t i = 0; i < q.points.size(); ++i) {
            const PointResidual& p = q.points[i];
            PyObject* item = Py_BuildValue("(dddd)", p.y, p.s, p.fitted, p.z);
            if (!item) return nullptr;
            list_set_item(points.get(), static_cast<Py_ssize_t>(i), item);
        }
        Ref entry = Ref::steal(Py_BuildValue("{s:d,s:d,s:d,s:n,s:O}", "max_abs_z", q.max_abs_z, "rms_z", q.rms_z,
                                             "max_relative_error", q.max_relative_error, "poor_points",
                                             static_cast<Py_ssize_t>(q.poor_points), "points", points.get()));
        if (!entry) return nullptr;
        Ref name = Ref::steal(new_str(key));
        if (!name || PyDict_SetItem(out.get(), name.get(), entry.get()) < 0) return nullptr;
    }
    return out.release();
}

PyObject* bf_repr(PyObject* self) {
    const FitValue& fit = value_of<FitValue>(self);
    return new_str(buildup_fit_repr(fit.set.axes, fit.n_points, fit.quantities, fit.set.constant_axes));
}

PyObject* bf_constant_axes(PyObject* self, void*) { return new_str_list(value_of<FitValue>(self).set.constant_axes); }

PyGetSetDef bf_getset[] = {
    readonly<bf_axis_names>("axis_names", "Axis names, sorted."),
    field<&FitValue::quantities>("available_quantities", "Quantity keys that have a fit, sorted."),
    readonly<bf_axis_ranges>("axis_ranges", "Axis name -> (lowest, highest) simulated value."),
    readonly<bf_constant_axes>("constant_axes",
                               "Axes held at one value by every training point, sorted. The thin-plate\n"
                               "spline leaves them out (they carry no information), so its prediction does\n"
                               "not vary along them."),
    readonly<bf_fit_quality>("fit_quality",
                             "How each quantity's fit reproduces its training points.\n\n"
                             "Quantity -> dict with max_abs_z, rms_z, max_relative_error, poor_points and\n"
                             "points, a list of (mc_buildup, mc_sigma, fitted, z) in point order, where\n"
                             "z = (fitted - mc_buildup) / mc_sigma and mc_sigma = mc_std_dev / pk. A point\n"
                             "is poor when |z| > 5 and the fit is off by more than 2 %; construction\n"
                             "warns (UserWarning) when any quantity has poor points."),
    {nullptr},
};

PyMethodDef bf_methods[] = {
    static_method<bf_relative_weighted>("relative_weighted",
                                        "relative_weighted(points, results, *, progress=None)\n--\n\n"
                                        "A BuildupFit whose 1D fits weight every point by its relative rather than\n"
                                        "its absolute Monte Carlo uncertainty (sigma_i proportional to B_i, scaled by\n"
                                        "the mean relative uncertainty of the quantity), so that deep points with a\n"
                                        "large build-up factor and a large absolute sigma are not ignored. Arguments\n"
                                        "and checks as for BuildupFit(points, results); fit_quality still measures\n"
                                        "the residuals against the Monte Carlo uncertainties."),
    method<bf_interpolate>("interpolate",
                           "interpolate($self, quantity=None, warn=True, **kwargs)\n--\n\n"
                           "Predict the build-up factor at the query point.\n\n"
                           "`quantity` selects which fit to use; it is required if multiple quantities\n"
                           "are available. Axis names must match those given at construction (passed\n"
                           "as keyword arguments)."),
    {nullptr},
};

// The state: (relative, axes, coordinates, [(quantity, values, uncertainties), ...], points); the
// fit is made again from it, as the constructor made it (without its warning).
PyObject* bf_state(PyObject* self) {
    const FitValue& f = value_of<FitValue>(self);
    std::vector<std::pair<std::string, std::pair<std::vector<double>, std::vector<double>>>> kept;
    for (const auto& [key, samples] : f.kept) kept.push_back({key, {samples.y, samples.s}});
    return state::state_tuple(f.relative, f.axes, f.values, kept, f.n_points);
}

PyObject* bf_restore(PyTypeObject* type, PyObject* s) {
    bool relative;
    std::vector<std::string> axes;
    std::vector<double> values;
    std::vector<std::pair<std::string, std::pair<std::vector<double>, std::vector<double>>>> kept;
    std::size_t n;
    if (!state::read_state(s, relative, axes, values, kept, n)) return nullptr;
    KeptQuantities samples;
    for (auto& [key, ys] : kept) {
        if (ys.first.size() != n || ys.second.size() != n) return raise(PyExc_ValueError, "invalid state: samples");
        samples[key] = {std::move(ys.first), std::move(ys.second)};
    }
    if (n < 2 || values.size() != n * axes.size() || samples.empty())
        return raise(PyExc_ValueError, "invalid state: points");
    return make_fit(type, axes, std::move(values), n, std::move(samples), relative, false);
}

}  // namespace

const ClassDef BUILDUP_FIT_CLASS{"corvane_core.BuildupFit",
                                 "BuildupFit(points, results, *, progress=None)\n--\n\n"
                                 "Analytical-form fit of build-up factor across a set of MC points.\n\n"
                                 "Supports 1D (single layer thickness) and multi-D (multi-layer thicknesses)\n"
                                 "inputs. The form is chosen automatically from the dimensionality:\n"
                                 "Shin-Ishii double-exponential in 1D, thin-plate-spline RBF in multi-D.\n\n"
                                 "Per-point MC uncertainties are taken from each result's\n"
                                 "`mc_std_dev[quantity] / pk[quantity]` and used as weights in the Shin-Ishii\n"
                                 "weighted least-squares fit (low-sigma points pull harder).\n\n"
                                 "`fit_quality` reports how each fit reproduces its training points;\n"
                                 "construction warns when a fit misses them by far more than their Monte\n"
                                 "Carlo uncertainty. BuildupFit.relative_weighted(points, results) weights\n"
                                 "by relative instead of absolute uncertainty.\n\n"
                                 "progress: None, or a callable progress(done, total) (quantities fitted),\n"
                                 "called on the calling thread before each quantity and once at the end; an\n"
                                 "exception it raises stops the fit and propagates (corvane.progress_bar()\n"
                                 "makes a text bar).",
                                 &BuildupFitType,
                                 make_boxed_type<FitValue>,
                                 CORVANE_GUARD(bf_repr),
                                 bf_getset,
                                 bf_methods,
                                 CORVANE_GUARD(bf_new)};

void set_fit_value_ops() { set_value_ops(BUILDUP_FIT_CLASS, {bf_state, bf_restore}); }

}  // namespace corvane::py
