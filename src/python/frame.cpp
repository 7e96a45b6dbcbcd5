/*
 * Implements the binding frame's helpers. Calls are checked against a SignatureView and raise
 * TypeErrors phrased like CPython's. Each argument is then converted, and a failed conversion's
 * TypeError is rewrapped with the argument's name. Core errors and C++ exceptions become Python
 * exceptions. Stop tokens run the signal handlers and hand progress to a callable, retaking the
 * interpreter lock when a ReleasedLock has dropped it. Value classes are registered by
 * set_value_ops before make_type builds their heap type; make_type then records the type, and the
 * pickle, comparison, hash and to_dict slots find their operations by looking up that type.
 */
#include "frame.hpp"

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

namespace corvane::py {
namespace {

// 'a', 'a' and 'b', 'a', 'b', and 'c'
std::string quoted_names(const std::vector<const char*>& names) {
    std::string out;
    const std::size_t n = names.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A separator goes before every name but the first. With more than two names it starts
        // with a comma, and before the last name it is " and ". Two names give "'a' and 'b'";
        // three give "'a', 'b', and 'c'".
        if (i != 0) {
            if (n > 2) out += ',';
            out += (i == n - 1) ? " and " : " ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

std::string full_name(const SignatureView& sig) { return std::string(sig.function) + "()"; }

bool too_many_positional(const SignatureView& sig, Py_ssize_t given) {
    const char* verb = given == 1 ? "was" : "were";
    std::string msg = full_name(sig);
    // With required 1 and positional 3, four arguments give "f() takes from 1 to 3 positional
    // arguments but 4 were given". When both counts are equal, the range collapses to one number.
    if (sig.required != sig.positional) {
        msg += " takes from " + std::to_string(sig.required) + " to " + std::to_string(sig.positional);
    } else {
        msg += " takes " + std::to_string(sig.positional);
    }
    msg += " positional arguments but " + std::to_string(given) + " " + verb + " given";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

// Places one keyword argument; shared by the fast-call and the tuple/dict forms.
bool place_keyword(const SignatureView& sig, PyObject* key, PyObject* value, Py_ssize_t nargs, PyObject** out,
                   Ref* extra) {
    std::string_view kw;
    // A key that is not a str, or a str that cannot be viewed as UTF-8 (for example one holding a
    // lone surrogate), gets the same TypeError; any encoding error is cleared first.
    if (!PyUnicode_Check(key) || !utf8_view(key, kw)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, (full_name(sig) + " keywords must be strings").c_str());
        return false;
    }
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (kw == sig.params[i]) {
            // A name already filled by position (an index below nargs) or by an earlier keyword
            // counts as a second value for it.
            if (static_cast<Py_ssize_t>(i) < nargs || out[i] != nullptr) {
                std::string msg = full_name(sig) + " got multiple values for argument '" + std::string(kw) + "'";
                PyErr_SetString(PyExc_TypeError, msg.c_str());
                return false;
            }
            out[i] = value;
            return true;
        }
    }
    // Only keywords that match no parameter reach this point. They are collected only when the
    // signature takes extra keywords and the caller passed somewhere to put them, so the
    // tuple/dict form, which passes nullptr, rejects them. The dict is created on the first such
    // keyword, so *extra stays empty when there are none.
    if (sig.varkw && extra) {
        if (!*extra) {
            *extra = Ref::steal(PyDict_New());
            if (!*extra) return false;
        }
        return PyDict_SetItem(extra->get(), key, value) == 0;
    }
    std::string msg = full_name(sig) + " got an unexpected keyword argument '" + std::string(kw) + "'";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

bool check_missing(const SignatureView& sig, PyObject** out) {
    std::vector<const char*> missing;
    // Only the leading `required` parameters are checked, and absent optional ones stay nullptr.
    // Two gaps give "f() missing 2 required positional arguments: 'a' and 'b'".
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (out[i] == nullptr) missing.push_back(sig.params[i]);
    }
    if (missing.empty()) return true;
    std::string msg = full_name(sig) + " missing " + std::to_string(missing.size()) + " required positional " +
                      (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_names(missing);
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

}  // namespace

bool parse_args(const SignatureView& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out,
                Ref* extra) {
    // Clearing every slot first makes nullptr mean "not given", which place_keyword's duplicate
    // check and check_missing both rely on. With count 0, out may be nullptr because nothing is
    // written.
    for (std::size_t i = 0; i < sig.count; ++i) out[i] = nullptr;
    // The count is checked before anything is copied, so at most sig.positional values are written
    // by position.
    if (nargs > static_cast<Py_ssize_t>(sig.positional)) return too_many_positional(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames) {
        const Py_ssize_t nkw = tuple_size(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            // In the fast-call layout the keyword values follow the positional ones in args, so
            // the name kwnames[j] pairs with args[nargs + j].
            if (!place_keyword(sig, tuple_item(kwnames, j), args[nargs + j], nargs, out, extra)) return false;
        }
    }
    return check_missing(sig, out);
}

bool parse_args(const SignatureView& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    for (std::size_t i = 0; i < sig.count; ++i) out[i] = nullptr;
    // A null args tuple means no positional arguments. The items stay borrowed from the tuple, and
    // keywords are placed in the dict's iteration order.
    const Py_ssize_t nargs = args ? tuple_size(args) : 0;
    if (nargs > static_cast<Py_ssize_t>(sig.positional)) return too_many_positional(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = tuple_item(args, i);
    if (kwargs) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!place_keyword(sig, key, value, nargs, out, nullptr)) return false;
        }
    }
    return check_missing(sig, out);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The text of a new name object, or `fallback` when there is none that reads as text.
std::string name_or(PyObject* name, const char* fallback) {
    // `name` is a new reference or nullptr from a failed lookup; in the failed case the pending
    // error is dropped and the fallback text is returned.
    if (!name) {
        PyErr_Clear();
        return fallback;
    }
    Ref holder = Ref::steal(name);
    std::string_view view;
    if (!utf8_view(name, view)) {
        PyErr_Clear();
        return fallback;
    }
    // The copy is made while holder still keeps `name` alive, because `view` points into its UTF-8
    // buffer.
    return std::string(view);
}

}  // namespace

std::string full_type_name(PyTypeObject* type) {
    std::string name = name_or(PyType_GetQualName(type), "<unknown>");
    Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    std::string_view module_name;
    // A type whose __module__ is "numpy" and whose qualname is "bool_" gives "numpy.bool_", while
    // int gives just "int". A missing or non-text __module__ leaves the qualname alone, with the
    // lookup error cleared.
    if (module && PyUnicode_Check(module.get()) && utf8_view(module.get(), module_name)) {
        if (module_name != "builtins") return std::string(module_name) + "." + name;
        return name;
    }
    PyErr_Clear();
    return name;
}

std::string type_name(PyObject* o) {
    PyObject* qualname = PyType_GetQualName(Py_TYPE(o));
    if (!qualname) PyErr_Clear();
    Ref holder = Ref::steal(qualname);
    std::string_view view;
    // An unreadable qualname falls back to full_type_name, which itself falls back to "<unknown>".
    if (qualname && utf8_view(qualname, view)) return std::string(view);
    PyErr_Clear();
    return full_type_name(Py_TYPE(o));
}

std::string type_short_name(PyObject* o) { return name_or(PyType_GetName(Py_TYPE(o)), "<unknown>"); }

std::string short_type_name(PyTypeObject* type) { return name_or(PyType_GetName(type), "<unknown>"); }

std::string repr_of(PyObject* o, const char* fallback) {
    Ref r = Ref::steal(PyObject_Repr(o));
    std::string_view view;
    // A failing or unencodable repr yields `fallback` with the error cleared, so this can be used
    // while building another error's message.
    if (!r || !utf8_view(r.get(), view)) {
        PyErr_Clear();
        return fallback;
    }
    return std::string(view);
}

void set_cannot_convert(PyObject* o, const char* class_name) {
    // An int given where a bool is wanted gives "'int' object cannot be converted to 'PyBool'".
    std::string msg = "'" + type_name(o) + "' object cannot be converted to '" + class_name + "'";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
}

void set_str_to_vec() { PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`"); }

bool wrap_argument_error(const char* name) {
    // Errors other than TypeError, such as an OverflowError from a float conversion, stay pending
    // unchanged. Every path returns false, so callers can `return wrap_argument_error(name)`
    // directly.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalizing makes `type` the exception's actual class and `value` an instance, so the
    // identity test and str() below work even if the error was set as a plain string.
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t = Ref::steal(type), v = Ref::steal(value), trace = Ref::steal(tb);
    // Only a plain TypeError is rewrapped; subclasses pass unchanged.
    if (t.get() != PyExc_TypeError) {
        PyErr_Restore(t.release(), v.release(), trace.release());
        return false;
    }
    Ref text = Ref::steal(PyObject_Str(v.get()));
    std::string_view reason;
    // If str() of the exception fails, the reason is left empty and that failure is dropped.
    if (!text || !utf8_view(text.get(), reason)) {
        PyErr_Clear();
        reason = "";
    }
    // A reason "'int' object cannot be converted to 'PyString'" for argument "label" becomes
    // "argument 'label': 'int' object cannot be converted to 'PyString'".
    std::string msg = std::string("argument '") + name + "': " + std::string(reason);
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

bool to_double(PyObject* o, double& out) {
    // An exact float is read directly. Subclasses and other objects go through PyFloat_AsDouble,
    // which may call their __float__ or __index__.
    if (PyFloat_CheckExact(o)) {
        out = float_value(o);
        return true;
    }
    double v = PyFloat_AsDouble(o);
    // -1.0 is also a legitimate result, so only a pending error marks failure.
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool utf8_view(PyObject* str, std::string_view& out) {
    Py_ssize_t size = 0;
    // The view points into the str's own UTF-8 buffer and is valid only while the str is alive.
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (!data) return false;
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

bool utf8_text(PyObject* str, std::string& out) {
    std::string_view view;
    if (utf8_view(str, view)) {
        out.assign(view);
        return true;
    }
    // Strict UTF-8 encoding fails on a lone surrogate with UnicodeEncodeError. Only that case is
    // retried, and any other failure stays pending.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    // surrogatepass writes each surrogate as its three-byte form instead of failing.
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    if (!bytes) return false;
    out.assign(bytes_data(bytes.get()), static_cast<std::size_t>(bytes_size(bytes.get())));
    return true;
}

bool extract_double(PyObject* o, const char* name, double& out) {
    // Conversion TypeErrors gain the argument's name; other errors pass through unchanged.
    if (to_double(o, out)) return true;
    return wrap_argument_error(name);
}

bool extract_str(PyObject* o, const char* name, std::string& out) {
    // A str subclass is accepted. Anything else gets a cannot-convert TypeError naming PyString,
    // which is then prefixed with the argument name.
    if (!PyUnicode_Check(o)) {
        set_cannot_convert(o, "PyString");
        return wrap_argument_error(name);
    }
    if (!utf8_text(o, out)) return wrap_argument_error(name);
    return true;
}

bool extract_bool(PyObject* o, const char* name, bool& out) {
    if (PyBool_Check(o)) {
        out = (o == Py_True);
        return true;
    }
    // NumPy's boolean scalar is accepted as a bool.
    const std::string tp = full_type_name(Py_TYPE(o));
    // The type is matched by its full name, so NumPy does not have to be imported here. A failing
    // truth test is wrapped like any other conversion error.
    if (tp == "numpy.bool_" || tp == "numpy.bool") {
        int truth = PyObject_IsTrue(o);
        if (truth < 0) return wrap_argument_error(name);
        out = truth != 0;
        return true;
    }
    set_cannot_convert(o, "PyBool");
    return wrap_argument_error(name);
}

bool extract_dict(PyObject* o, const char* name) {
    if (PyDict_Check(o)) return true;
    set_cannot_convert(o, "PyDict");
    return wrap_argument_error(name);
}

bool extract_instance(PyObject* o, PyTypeObject* type, const char* name) {
    // Instances of subclasses of `type` are accepted too.
    if (PyObject_TypeCheck(o, type)) return true;
    set_cannot_convert(o, short_type_name(type).c_str());
    return wrap_argument_error(name);
}

bool extract_sequence(PyObject* o, const char* name, Ref& fast) {
    // A str is a sequence, so it must be rejected before the generic sequence path would turn it
    // into a list of characters.
    if (PyUnicode_Check(o)) {
        set_str_to_vec();
        return wrap_argument_error(name);
    }
    // A tuple cannot change, so it is used as is with an added reference.
    if (PyTuple_Check(o)) {
        fast = Ref::borrow(o);
        return true;
    }
    if (PyList_Check(o)) {
        // A private snapshot: converting an item may run Python code (a __float__) that
        // mutates the caller's list, which must not free the items still to be read.
        fast = Ref::steal(PyList_AsTuple(o));
        return static_cast<bool>(fast);
    }
    if (!PySequence_Check(o)) {
        set_cannot_convert(o, "Sequence");
        return wrap_argument_error(name);
    }
    // Any other sequence is copied into a new list. An iteration failure that is a TypeError is
    // wrapped; others stay as raised.
    fast = Ref::steal(PySequence_List(o));
    if (!fast) return wrap_argument_error(name);
    return true;
}

// ---------------------------------------------------------------------------------------------

PyObject* raise_calc_error(const CalcError& error) {
    // Every path returns nullptr. An interrupted computation keeps the exception a signal handler
    // already set, and KeyboardInterrupt is set only when nothing is pending.
    if (error.kind == CalcError::Kind::Interrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    // Internal errors become RuntimeError; all other kinds become ValueError.
    if (error.kind == CalcError::Kind::Internal) return raise(PyExc_RuntimeError, error.text());
    return raise(PyExc_ValueError, error.text());
}

namespace {

// Text that came from a str (a lone surrogate as its three bytes) decodes back to that str; other
// invalid bytes (a name cut inside a character) decode with `fallback`.
PyObject* decode_text(std::string_view s, const char* fallback) {
    PyObject* text = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
    // Failures other than a decode error, such as a failed allocation, are returned as nullptr
    // with their error pending. Bytes from a name cut inside a character fail surrogatepass and
    // are decoded again with the caller's handler, for example replacement characters under
    // "replace".
    if (text || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
    PyErr_Clear();
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), fallback);
}

// This runs the pending signal handlers and needs the interpreter lock. It reports true when a
// handler raised, leaving that exception set.
bool python_stop_requested() { return PyErr_CheckSignals() != 0; }

}  // namespace

StopToken python_stop_token() { return StopToken(python_stop_requested); }

bool check_progress(PyObject* o, PyObject*& out) {
    // Both a missing argument and None give out == nullptr. Any non-callable value is rejected
    // with its type name.
    out = o && o != Py_None ? o : nullptr;
    if (out && !PyCallable_Check(out)) {
        raise(PyExc_TypeError, "progress must be None or a callable taking (done, total), got " + type_name(out));
        return false;
    }
    return true;
}

bool ProgressReporter::poll() { return PyErr_CheckSignals() != 0; }

bool ProgressReporter::report(void* self, std::size_t done, std::size_t total) {
    auto* r = static_cast<ProgressReporter*>(self);
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // A report is skipped when it is not the final one, an earlier call has been made (last_
    // starts at -1) and less than 0.1 s has passed. Calls at 10.00, 10.05 and 10.12 s reach the
    // callable at 10.00 and 10.12; done == total always does.
    if (done < total && r->last_ >= 0.0 && now - r->last_ < 0.1) return false;
    r->last_ = now;
    Ref answer = Ref::steal(
        PyObject_CallFunction(r->callback_, "nn", static_cast<Py_ssize_t>(done), static_cast<Py_ssize_t>(total)));
    // The callable's result is discarded. Only an exception counts, and it is returned as a stop
    // request with the exception still set.
    return !answer;
}

namespace {
// The innermost ReleasedLock of this thread, which its stop token's poll (a plain function) finds.
thread_local ReleasedLock* current_released = nullptr;

bool released_stop_requested() {
    // A thread with no active ReleasedLock never asks to stop. Otherwise the lock is retaken just
    // for the signal check.
    ReleasedLock* r = current_released;
    if (!r) return false;
    return r->with_lock([] { return PyErr_CheckSignals() != 0; });
}
}  // namespace

// The previous innermost instance is saved before this one registers, so the chain can be unwound
// in order. The lock is released before the token's poll can find this instance.
ReleasedLock::ReleasedLock(PyObject* progress) : outer_(current_released), reporter_(progress) {
    release();
    current_released = this;
}
ReleasedLock::~ReleasedLock() {
    // The outer instance is restored before the lock is retaken, so a poll on this thread
    // afterwards no longer reaches this instance.
    current_released = outer_;
    acquire();
}
void ReleasedLock::acquire() {
    // std::exchange clears saved_, so a second acquire does nothing. With release's guard this
    // keeps with_lock's acquire/release pair balanced.
    if (saved_) PyEval_RestoreThread(std::exchange(saved_, nullptr));
}
void ReleasedLock::release() {
    // Releasing twice is a no-op, since saved_ already holds the thread state.
    if (!saved_) saved_ = PyEval_SaveThread();
}
StopToken ReleasedLock::stop_token() {
    // Without a callback the token only polls. With one, reports also go through this instance,
    // which retakes the lock for each call.
    if (!reporter_.callback_) return StopToken(released_stop_requested);
    return StopToken(released_stop_requested, report, this);
}
bool ReleasedLock::report(void* self, std::size_t done, std::size_t total) {
    auto* r = static_cast<ReleasedLock*>(self);
    // The embedded reporter's throttling and stop-on-exception rules apply unchanged, only with
    // the lock retaken around them.
    return r->with_lock([&] { return ProgressReporter::report(&r->reporter_, done, total); });
}

namespace {
// It stays null until make_unit_warning succeeds, and until then warn_unit_slip issues nothing.
PyObject* unit_warning = nullptr;  // the class, alive for the life of the process
}  // namespace

PyObject* make_unit_warning() {
    if (!unit_warning) {
        unit_warning = PyErr_NewExceptionWithDoc(
            "corvane_core.UnitWarning",
            "A value that is most likely in the wrong unit: a photon energy below 1 keV or a\n"
            "neutron energy above 1 GeV (energies are in eV), a density above 30 g/cm\u00b3\n"
            "(densities are in g/cm\u00b3). The value is used as given; filter the warning with\n"
            "warnings.filterwarnings(\"ignore\", category=corvane_core.UnitWarning).",
            PyExc_UserWarning, nullptr);
    }
    // The class is created once per process. Every call returns a new reference to that one class,
    // or nullptr with the error set if creating it failed.
    Py_XINCREF(unit_warning);
    return unit_warning;
}

bool warn_unit_slip(const std::string& message) {
    if (!unit_warning) return true;
    // Stack level 1 attributes the warning to the caller of the binding. A filter that turns the
    // warning into an error makes this return false.
    return PyErr_WarnEx(unit_warning, message.c_str(), 1) == 0;
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrowing the exception currently being handled lets the catch clauses dispatch on its
        // type. Called outside a catch block, this would terminate.
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // std::length_error derives from std::exception, so it must be caught before the general
        // clause to become MemoryError.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "internal error");
    }
}

PyObject* raise(PyObject* type, std::string_view message) {
    // The message is decoded with "replace" for bytes that did not come from a str. If decoding
    // itself fails, its error is the one left pending; nullptr is returned either way.
    Ref text = Ref::steal(decode_text(message, "replace"));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

int raise_int(PyObject* type, std::string_view message) {
    raise(type, message);
    return -1;
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    return raise(PyExc_TypeError, "No constructor defined for " + short_type_name(type));
}

int deny_delete_or_readonly(PyObject* self, PyObject* value, void* name) {
    // A null value means deletion. Otherwise the closure carries the property's name for the
    // message.
    if (value == nullptr) return raise_int(PyExc_AttributeError, "can't delete attribute");
    std::string msg = std::string("attribute '") + static_cast<const char*>(name) + "' of '" +
                      full_type_name(Py_TYPE(self)) + "' objects is not writable";
    return raise_int(PyExc_AttributeError, msg);
}

// Bytes that are not valid UTF-8 and did not come from a str are kept as surrogate escapes instead
// of failing.
PyObject* new_str(std::string_view s) { return decode_text(s, "surrogateescape"); }

bool float_pairs(PyObject* o, std::vector<std::pair<double, double>>& out) {
    // A str or non-sequence returns false with no error set. Callers must therefore check
    // PyErr_Occurred before deciding which message to raise.
    if (PyUnicode_Check(o) || !PySequence_Check(o)) return false;
    Ref fast = Ref::steal(PySequence_Tuple(o));
    if (!fast) return false;
    const Py_ssize_t n = tuple_size(fast.get());
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = tuple_item(fast.get(), i);
        // Each item must be a tuple (or a subclass) of exactly two items. A list pair is rejected
        // without an error set.
        if (!PyTuple_Check(item) || tuple_size(item) != 2) return false;
        double a, b;
        if (!to_double(tuple_item(item, 0), a) || !to_double(tuple_item(item, 1), b)) return false;
        out.emplace_back(a, b);
    }
    return true;
}

bool extract_float_list(PyObject* o, const char* name, std::vector<double>& out) {
    return extract_list(o, name, out, [name](PyObject* item, double& v) { return extract_double(item, name, v); });
}

bool parse_strength(const Signature<1>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    double& strength) {
    Signature<1>::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_double(a[0], "strength", strength)) return false;
    // The negated test rejects zero, negative values and NaN, because NaN > 0.0 is false.
    if (!(strength > 0.0)) {
        raise_calc_error(CalcError::invalid_source_strength(strength));
        return false;
    }
    return true;
}

namespace {

// The value operations of each class: by definition until its type is made, then by type.
struct ValueClass {
    ValueOps ops;
    // The definition's address identifies the class before its type exists; set_value_ops and
    // make_type match on it.
    const ClassDef* cls = nullptr;
    // This stays null until make_type has built the type, and remains null if that build fails.
    PyTypeObject* type = nullptr;
    // These names are held here so that their c_str() stays valid for the argument-error messages
    // of each call.
    std::string to_dict_name, from_state_name;  // "Material.to_dict", "Material._from_state"
    // The type's method table points into this vector's data, so the vector must not grow after
    // make_type has stored that pointer.
    std::vector<PyMethodDef> methods;           // the class's own, then the generic ones; kept for the process
};
std::vector<std::unique_ptr<ValueClass>>& value_classes() {
    // unique_ptr keeps each ValueClass at a fixed address while the vector grows, so the pointers
    // held by type slots stay valid.
    static std::vector<std::unique_ptr<ValueClass>> classes;
    return classes;
}
ValueClass* value_class_of(PyTypeObject* type) {
    // Linear search over the registered classes; a type without value operations gives nullptr.
    for (auto& c : value_classes())
        if (c->type == type) return c.get();
    return nullptr;
}

// Equality of two states: floats by value with NaN equal to NaN (a value read back from a pickle
// equals the original), tuples, lists and dicts item by item, anything else by ==.
int same_value(PyObject* a, PyObject* b) {
    // Results are 1 (equal), 0 (unequal) or -1 (error set). Identical objects short-circuit, and
    // different types fall back to Python's ==.
    if (a == b) return 1;
    if (Py_TYPE(a) != Py_TYPE(b)) return PyObject_RichCompareBool(a, b, Py_EQ);
    if (PyFloat_Check(a)) {
        const double x = PyFloat_AsDouble(a), y = PyFloat_AsDouble(b);
        // (1.0, nan) compared with (1.0, nan) gives 1, while 0.0 against -0.0 is also 1 because ==
        // on doubles treats them as equal.
        return x == y || (x != x && y != y) ? 1 : 0;
    }
    if (PyTuple_Check(a) || PyList_Check(a)) {
        const Py_ssize_t n = sequence_size(a);
        if (n != sequence_size(b)) return 0;
        for (Py_ssize_t i = 0; i < n; ++i) {
            const int same = same_value(sequence_item(a, i), sequence_item(b, i));
            // The first unequal pair or error ends the comparison and is returned as is.
            if (same != 1) return same;
        }
        return 1;
    }
    if (PyDict_Check(a)) {
        if (dict_size(a) != dict_size(b)) return 0;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(a, &pos, &key, &value)) {
            // Both values are held because a nested == may run Python code that changes either
            // dict and would otherwise free the items being compared.
            Ref hold = Ref::borrow(value);
            PyObject* other = PyDict_GetItemWithError(b, key);
            // A key missing from b means unequal. A failed lookup, for example an unhashable key,
            // propagates as -1.
            if (!other) return PyErr_Occurred() ? -1 : 0;
            Ref hold_other = Ref::borrow(other);
            const int same = same_value(value, other);
            if (same != 1) return same;
        }
        return 1;
    }
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// A hashable form of a state that same_value's equal states share: NaN as one marker, lists and
// tuples as tuples, dicts as frozensets of (key, value) pairs.
PyObject* frozen(PyObject* o) {
    // The result is a new reference or nullptr with the error set.
    if (PyFloat_Check(o)) {
        const double x = PyFloat_AsDouble(o);
        if (x != x) return PyUnicode_FromString("nan");
        return Py_NewRef(o);
    }
    if (PyTuple_Check(o) || PyList_Check(o)) {
        const Py_ssize_t n = sequence_size(o);
        Ref t = Ref::steal(PyTuple_New(n));
        if (!t) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = frozen(sequence_item(o, i));
            if (!item) return nullptr;
            // PyTuple_SetItem takes over the new reference, so it must not be released here.
            PyTuple_SetItem(t.get(), i, item);
        }
        return t.release();
    }
    if (PyDict_Check(o)) {
        Ref pairs = Ref::steal(PyList_New(0));
        if (!pairs) return nullptr;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(o, &pos, &key, &value)) {
            Ref v = Ref::steal(frozen(value));
            if (!v) return nullptr;
            Ref pair = Ref::steal(PyTuple_Pack(2, key, v.get()));
            if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
        }
        // A frozenset ignores insertion order, matching same_value's key-by-key comparison of
        // dicts.
        return PyFrozenSet_New(pairs.get());
    }
    return Py_NewRef(o);
}

PyObject* value_richcompare(PyObject* a, PyObject* b, int op) {
    // Ordering comparisons and comparisons with another type return NotImplemented, which lets
    // Python try the other operand.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    ValueClass* c = value_class_of(Py_TYPE(a));
    if (!c) Py_RETURN_NOTIMPLEMENTED;
    int same = 1;
    // An object compared with itself skips computing the states.
    if (a != b) {
        Ref sa = Ref::steal(c->ops.state(a));
        if (!sa) return nullptr;
        Ref sb = Ref::steal(c->ops.state(b));
        if (!sb) return nullptr;
        same = same_value(sa.get(), sb.get());
        if (same < 0) return nullptr;
    }
    // With same == 1, == yields True and != yields False; with same == 0, the results are
    // reversed.
    return PyBool_FromLong((same == 1) == (op == Py_EQ) ? 1 : 0);
}

Py_hash_t value_hash(PyObject* self) {
    ValueClass* c = value_class_of(Py_TYPE(self));
    if (!c) return -1;
    Ref state = Ref::steal(c->ops.state(self));
    if (!state) return -1;
    Ref key = Ref::steal(frozen(state.get()));
    if (!key) return -1;
    // Returning -1 with an error set tells the interpreter the hash failed.
    return PyObject_Hash(key.get());
}

PyObject* value_reduce(PyObject* self, PyObject*) {
    ValueClass* c = value_class_of(Py_TYPE(self));
    if (!c) return raise(PyExc_TypeError, "cannot pickle '" + type_name(self) + "' object");
    Ref state = Ref::steal(c->ops.state(self));
    if (!state) return nullptr;
    Ref restore = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_from_state"));
    if (!restore) return nullptr;
    // The result is (cls._from_state, (state,)), so unpickling calls the class method with the
    // state as its only argument.
    return Py_BuildValue("(O(O))", restore.get(), state.get());
}

PyObject* value_from_state(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    ValueClass* c = value_class_of(type);
    if (!c) return raise(PyExc_TypeError, "no state for '" + short_type_name(type) + "'");
    static const char* const params[] = {"state"};
    PyObject* state = nullptr;
    // The signature is built for each call: one parameter "state", required and positional, with
    // no extra keywords.
    if (!parse_args({c->from_state_name.c_str(), params, 1, 1, false, 1}, args, nargs, kwnames, &state, nullptr))
        return nullptr;
    // Only the outer shape is checked here; restore validates the contents and raises for a tuple
    // it cannot use.
    if (!PyTuple_Check(state)) return raise(PyExc_TypeError, "argument 'state': expected a tuple");
    return c->ops.restore(type, state);
}

PyObject* value_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ValueClass* c = value_class_of(Py_TYPE(self));
    if (!c) return raise(PyExc_TypeError, "no properties for '" + type_name(self) + "'");
    // No arguments are accepted, so any argument gives the usual TypeError naming Class.to_dict.
    if (!parse_args({c->to_dict_name.c_str(), nullptr, 0, 0, false, 0}, args, nargs, kwnames, nullptr, nullptr))
        return nullptr;
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    // A class without properties (a model, a quantity) is described by its repr.
    if (!c->cls->getset) {
        Ref text = Ref::steal(PyObject_Repr(self));
        if (!text || PyDict_SetItemString(d.get(), "value", text.get()) < 0) return nullptr;
    }
    // Each getter is called in table order until the null-named end row. The first failure
    // abandons the dict.
    for (const PyGetSetDef* g = c->cls->getset; g && g->name; ++g) {
        Ref value = Ref::steal(g->get(self, g->closure));
        if (!value || PyDict_SetItemString(d.get(), g->name, value.get()) < 0) return nullptr;
    }
    return d.release();
}

}  // namespace

// Registration must happen before make_type for the same ClassDef, and `cls` must stay at this
// address, because only the pointer is compared.
void set_value_ops(const ClassDef& cls, const ValueOps& ops) {
    auto c = std::make_unique<ValueClass>();
    c->ops = ops;
    c->cls = &cls;
    value_classes().push_back(std::move(c));
}

PyTypeObject* make_type(const ClassDef& cls, std::size_t basicsize, destructor dealloc) {
    // Supplying a traverse function opts the type into cycle collection, adding its traverse and
    // clear slots and the GC flag.
    const bool gc = cls.traverse != nullptr;
    std::vector<PyType_Slot> slots{{Py_tp_new, reinterpret_cast<void*>(cls.tp_new)},
                                   {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
                                   {Py_tp_repr, reinterpret_cast<void*>(cls.repr)},
                                   {Py_tp_doc, const_cast<char*>(cls.doc)}};
    if (gc) {
        slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(cls.traverse)});
        slots.push_back({Py_tp_clear, reinterpret_cast<void*>(cls.clear)});
    }
    ValueClass* values = nullptr;
    for (auto& c : value_classes())
        if (c->cls == &cls) values = c.get();
    if (values) {
        // The names use the text after the first dot: "corvane_core.Layer" gives "Layer.to_dict"
        // and "Layer._from_state".
        const std::string short_name = std::strchr(cls.name, '.') ? std::strchr(cls.name, '.') + 1 : cls.name;
        values->to_dict_name = short_name + ".to_dict";
        values->from_state_name = short_name + "._from_state";
        // The class's own methods are copied first, then the generic ones are appended, and a null
        // row ends the table.
        for (const PyMethodDef* m = cls.methods; m && m->ml_name; ++m) values->methods.push_back(*m);
        values->methods.push_back({"__reduce__", reinterpret_cast<PyCFunction>(CORVANE_GUARD(value_reduce)),
                                   METH_NOARGS, "Pickle and copy support: the class and the value's state."});
        values->methods.push_back({"_from_state", CORVANE_FASTCALL(value_from_state),
                                   METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
                                   "_from_state($type, state)\n--\n\n"
                                   "An instance from the state __reduce__ gives (pickle's way back)."});
        // A class with its own to_dict keeps it, and the generic one is not added.
        if (!values->ops.own_to_dict)
            values->methods.push_back({"to_dict", CORVANE_FASTCALL(value_to_dict), METH_FASTCALL | METH_KEYWORDS,
                                       "to_dict($self)\n--\n\nThe properties as a dict, by name ({\"value\": repr} for "
                                       "a class without any)."});
        values->methods.push_back({nullptr, nullptr, 0, nullptr});
        slots.push_back({Py_tp_methods, values->methods.data()});
        slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(CORVANE_GUARD(value_richcompare))});
        // A changeable class gets the interpreter's "unhashable" hash. Otherwise the hash comes
        // from the state, consistent with == on states.
        slots.push_back({Py_tp_hash, values->ops.changeable ? reinterpret_cast<void*>(PyObject_HashNotImplemented)
                                                            : reinterpret_cast<void*>(CORVANE_GUARD(value_hash))});
    } else if (cls.methods) {
        slots.push_back({Py_tp_methods, cls.methods});
    }
    if (cls.getset) slots.push_back({Py_tp_getset, cls.getset});
    // The zero slot ends the list that PyType_FromSpec reads.
    slots.push_back({0, nullptr});
    // Immutable, as CPython's own extension types: no attribute of a class can be replaced from
    // Python (a property swapped for one returning a list would break what the bindings assume).
    const auto flags =
        static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | (gc ? Py_TPFLAGS_HAVE_GC : 0));
    PyType_Spec type_spec{cls.name, static_cast<int>(basicsize), 0, flags, slots.data()};
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    // The type is recorded so the slot functions above can find their operations by type. On
    // failure the type is nullptr with the error set.
    if (values) values->type = type;
    return type;
}

}  // namespace corvane::py
