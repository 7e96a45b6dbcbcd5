// The extension frame: one reference type, one argument-description layer, one place that
// turns core errors into Python exceptions. Every binding goes through these.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/calc_error.hpp"
#include "support/cancel.hpp"

namespace corvane::py {

// An owned (strong) reference. Moves transfer ownership; copies add a reference.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref& other) : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* o) : p_(o) {}
    PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Argument description: the names of the text signature, how many are required, whether
// extra keywords are collected (interpolate's axis values) and how many may be given by position
// (the rest are keyword-only; all of them unless told). N is the number of names:
// `static constexpr Signature sig{"calculate_dose", {"layers", "source", "geometry", "buildup"}, 3};`
// and the arguments land in a `decltype(sig)::Args` of that size.
struct SignatureView {
    const char* function;  // "calculate_dose" or, for a method, "BuildupResult.scale"
    const char* const* params;
    std::size_t count;
    std::size_t required;
    bool varkw;
    std::size_t positional;
};

template <std::size_t N>
struct Signature {
    using Args = std::array<PyObject*, N>;
    const char* function;
    std::array<const char*, N> params{};
    std::size_t required = 0;
    bool varkw = false;
    std::size_t positional = N;
    constexpr SignatureView view() const { return {function, params.data(), N, required, varkw, positional}; }
};
template <std::size_t N>
Signature(const char*, const char* const (&)[N], std::size_t, bool = false, std::size_t = N) -> Signature<N>;
Signature(const char*)->Signature<0>;

// Fills out[0..count) with borrowed references (nullptr where an optional argument is absent).
// With varkw, unknown keywords go into *extra (a new dict, or left empty when there are none).
// Returns false with a TypeError set in CPython's phrasing.
bool parse_args(const SignatureView& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out,
                Ref* extra);
bool parse_args(const SignatureView& sig, PyObject* args, PyObject* kwargs, PyObject** out);

template <std::size_t N>
bool parse_args(const Signature<N>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                typename Signature<N>::Args& out, Ref* extra = nullptr) {
    return parse_args(sig.view(), args, nargs, kwnames, out.data(), extra);
}
template <std::size_t N>
bool parse_args(const Signature<N>& sig, PyObject* args, PyObject* kwargs, typename Signature<N>::Args& out) {
    return parse_args(sig.view(), args, kwargs, out.data());
}
// A function or method without parameters.
inline bool parse_args(const Signature<0>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return parse_args(sig.view(), args, nargs, kwnames, nullptr, nullptr);
}
inline bool parse_args(const Signature<0>& sig, PyObject* args, PyObject* kwargs) {
    return parse_args(sig.view(), args, kwargs, nullptr);
}

// Per-argument extraction. Each returns false with the Python error set; TypeErrors are
// wrapped as "argument '{name}': {reason}".
bool extract_double(PyObject* o, const char* name, double& out);
bool extract_str(PyObject* o, const char* name, std::string& out);
bool extract_bool(PyObject* o, const char* name, bool& out);  // bool or numpy.bool_
bool extract_dict(PyObject* o, const char* name);             // a dict or dict subclass
bool extract_instance(PyObject* o, PyTypeObject* type, const char* name);
// A sequence that is not a str; returns a fast sequence (list or tuple) to iterate, which the
// caller's list cannot change under it (a list is copied).
bool extract_sequence(PyObject* o, const char* name, Ref& fast);

// Access to tuples, lists, bytes and dicts whose type the caller has checked: the interpreter's
// inline macros, or in a stable-ABI build (Py_LIMITED_API) its functions, which cost a call each.
#ifdef Py_LIMITED_API
inline PyObject* tuple_item(PyObject* t, Py_ssize_t i) { return PyTuple_GetItem(t, i); }
inline Py_ssize_t tuple_size(PyObject* t) { return PyTuple_Size(t); }
inline PyObject* list_item(PyObject* l, Py_ssize_t i) { return PyList_GetItem(l, i); }
inline Py_ssize_t list_size(PyObject* l) { return PyList_Size(l); }
inline void list_set_item(PyObject* l, Py_ssize_t i, PyObject* item) { PyList_SetItem(l, i, item); }
inline char* bytes_data(PyObject* b) { return PyBytes_AsString(b); }
inline Py_ssize_t bytes_size(PyObject* b) { return PyBytes_Size(b); }
inline Py_ssize_t dict_size(PyObject* d) { return PyDict_Size(d); }
inline double float_value(PyObject* f) { return PyFloat_AsDouble(f); }
inline PyObject* type_alloc(PyTypeObject* type) {
    return reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc))(type, 0);
}
inline void type_free(PyTypeObject* type, PyObject* o) {
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(o);
}
#else
inline PyObject* tuple_item(PyObject* t, Py_ssize_t i) { return PyTuple_GET_ITEM(t, i); }
inline Py_ssize_t tuple_size(PyObject* t) { return PyTuple_GET_SIZE(t); }
inline PyObject* list_item(PyObject* l, Py_ssize_t i) { return PyList_GET_ITEM(l, i); }
inline Py_ssize_t list_size(PyObject* l) { return PyList_GET_SIZE(l); }
inline void list_set_item(PyObject* l, Py_ssize_t i, PyObject* item) { PyList_SET_ITEM(l, i, item); }
inline char* bytes_data(PyObject* b) { return PyBytes_AS_STRING(b); }
inline Py_ssize_t bytes_size(PyObject* b) { return PyBytes_GET_SIZE(b); }
inline Py_ssize_t dict_size(PyObject* d) { return PyDict_GET_SIZE(d); }
inline double float_value(PyObject* f) { return PyFloat_AS_DOUBLE(f); }
inline PyObject* type_alloc(PyTypeObject* type) { return type->tp_alloc(type, 0); }
inline void type_free(PyTypeObject* type, PyObject* o) { type->tp_free(o); }
#endif

// The length and the items (borrowed) of such a fast sequence, which nothing else holds or
// changes, so every index below its length has an item.
inline Py_ssize_t sequence_size(PyObject* fast) { return PyList_Check(fast) ? list_size(fast) : tuple_size(fast); }
inline PyObject* sequence_item(PyObject* fast, Py_ssize_t i) {
    return PyList_Check(fast) ? list_item(fast, i) : tuple_item(fast, i);
}
// The items of a sequence (extract_sequence's), each converted by `convert(item, T&)`, which
// returns false with the Python error set; `out` holds the whole list only on success.
template <class T, class Convert>
bool extract_list(PyObject* o, const char* name, std::vector<T>& out, Convert&& convert) {
    Ref fast;
    if (!extract_sequence(o, name, fast)) return false;
    const Py_ssize_t n = sequence_size(fast.get());
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        T value{};
        if (!convert(sequence_item(fast.get(), i), value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

// The interpreter's float conversion without wrapping; false with its error set.
bool to_double(PyObject* o, double& out);
// UTF-8 view of a str; false with the interpreter's error set.
bool utf8_view(PyObject* str, std::string_view& out);
// UTF-8 bytes of any str, a lone surrogate ("\udc80") included (encoded as its three bytes, which
// new_str and the error messages decode back to the same str); false only on a failed allocation.
bool utf8_text(PyObject* str, std::string& out);

// Reasons and wrapping, for bindings that extract nested values themselves.
void set_cannot_convert(PyObject* o, const char* class_name);  // "'int' object cannot be converted to 'X'"
void set_str_to_vec();                                         // "Can't extract `str` to `Vec`"
bool wrap_argument_error(const char* name);                    // rewraps a pending TypeError; returns false

// Errors.
// ValueError with the display text; returns nullptr. An Interrupted error leaves the exception that
// the signal handler raised (KeyboardInterrupt) in place.
PyObject* raise_calc_error(const CalcError& error);
PyObject* raise(PyObject* type, std::string_view message);
int raise_int(PyObject* type, std::string_view message);
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*);        // tp_new of classes without one
int deny_delete_or_readonly(PyObject* self, PyObject* value, void* name);  // setter of read-only properties

// Unit slips: corvane_core.UnitWarning (a UserWarning), made once when the module is created,
// and warnings.warn(message, UnitWarning) from the calling frame. False with the warning machinery's
// exception set (a warning filter that turns it into an error).
PyObject* make_unit_warning();
bool warn_unit_slip(const std::string& message);

// The StopToken handed to long core computations: it runs the interpreter's signal handlers
// (PyErr_CheckSignals) and asks to stop when one of them raised.
StopToken python_stop_token();

// A `progress` argument: None, or a callable progress(done, total). check_progress gives false with
// TypeError "progress must be None or a callable taking (done, total), got {type}" for anything
// else; `out` is nullptr for None. A ProgressReporter's stop token runs the signal handlers as
// python_stop_token does and hands the core's reports to the callable (at most every 0.1 s, and
// always the last one, done == total), on the calling thread with the interpreter lock held; an
// exception of the callable stops the computation and is the one raised.
bool check_progress(PyObject* o, PyObject*& out);
class ProgressReporter {
public:
    explicit ProgressReporter(PyObject* callback) : callback_(callback) {}
    StopToken stop_token() { return callback_ ? StopToken(poll, report, this) : python_stop_token(); }

private:
    friend class ReleasedLock;
    static bool poll();
    static bool report(void* self, std::size_t done, std::size_t total);
    PyObject* callback_;
    double last_ = -1.0;  // monotonic seconds of the last call
};

// The interpreter lock released for the length of a core computation on the calling thread:
// `without_gil([&](const StopToken& stop) { return core_call(..., stop); })`. The token it hands
// the computation takes the lock back for each poll to run the signal handlers, as
// python_stop_token does, and releases it again. The computation must not touch Python objects
// (it works on copies of the arguments); the lock is taken back before without_gil returns or
// an exception leaves it. With a `progress` callable (check_progress's `out`), the token also hands
// the core's reports to it as a ProgressReporter's does, taking the lock back for each call:
// `without_gil(f, progress)`.
class ReleasedLock {
public:
    explicit ReleasedLock(PyObject* progress = nullptr);
    ~ReleasedLock();
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;
    // Runs f with the lock held again (f must not throw), then releases it.
    template <class F>
    auto with_lock(F&& f) {
        struct Relock {
            ReleasedLock& r;
            explicit Relock(ReleasedLock& r_) : r(r_) { r.acquire(); }
            ~Relock() { r.release(); }
        } relock(*this);
        return f();
    }
    StopToken stop_token();

private:
    static bool report(void* self, std::size_t done, std::size_t total);
    void acquire();
    void release();
    PyThreadState* saved_ = nullptr;
    ReleasedLock* outer_ = nullptr;
    ProgressReporter reporter_;
};
template <class F>
auto without_gil(F&& f, PyObject* progress = nullptr) {
    ReleasedLock released(progress);
    return f(released.stop_token());
}

// Sets the Python exception for the C++ exception being handled (call inside a catch block):
// MemoryError for a failed allocation (std::bad_alloc, or std::length_error from a container asked
// for more than it can hold), RuntimeError "internal error: ..." for anything else.
void set_error_from_current_exception() noexcept;

// The one call boundary of every function, method, constructor, property and repr of the module:
// no C++ exception crosses into the interpreter. CORVANE_GUARD(fn) is fn wrapped; the wrapper
// returns nullptr (or -1 for int slots) with the exception above set.
template <auto F>
struct Guarded;

template <class R, class... A, R (*F)(A...)>
struct Guarded<F> {
    static R call(A... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            set_error_from_current_exception();
            if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else
                return -1;
        }
    }
};

#define CORVANE_GUARD(fn) (&::corvane::py::Guarded<fn>::call)

// Type names: of an object's type its __qualname__ (its full name when it has none that reads as
// text) and its __name__ ("<unknown>" likewise); of a type, its __name__ ("corvane_core.Layer"
// gives "Layer"), and its full name as the interpreter's messages give it: "module.qualname"
// ("numpy.bool_"), the qualname alone for builtins.
std::string type_name(PyObject* o);
std::string type_short_name(PyObject* o);
std::string short_type_name(PyTypeObject* type);
std::string full_type_name(PyTypeObject* type);
std::string repr_of(PyObject* o, const char* fallback);

// New Python values.
PyObject* new_str(std::string_view s);
// A new list of make(item) for each item (make returns a new reference, or nullptr with the error
// set, which fails the whole list).
template <class T, class Make>
PyObject* new_list(const std::vector<T>& items, Make&& make) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = make(items[i]);
        if (!item) return nullptr;
        list_set_item(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// The Python value of a core value, a new reference: float, bool, int (std::size_t), str, a
// 2-tuple of floats, None for an empty optional, a list for a vector. Classes add their own
// overloads (a Material, a point) beside their bindings.
inline PyObject* to_python(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_python(bool v) { return PyBool_FromLong(v); }
inline PyObject* to_python(std::size_t v) { return PyLong_FromSize_t(v); }
inline PyObject* to_python(std::string_view s) { return new_str(s); }
inline PyObject* to_python(const std::string& s) { return new_str(s); }
inline PyObject* to_python(const char* s) { return new_str(s); }
inline PyObject* to_python(const std::pair<double, double>& p) { return Py_BuildValue("(dd)", p.first, p.second); }
template <class T>
PyObject* to_python(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return to_python(*v);
}
template <class T>
PyObject* to_python(const std::vector<T>& items) {
    return new_list(items, [](const T& item) { return to_python(item); });
}
inline PyObject* new_float(double v) { return PyFloat_FromDouble(v); }
inline PyObject* new_float_list(const std::vector<double>& values) { return to_python(values); }
inline PyObject* new_str_list(const std::vector<std::string>& items) { return to_python(items); }
// A new dict of str keys and float values, in the order given (a composition, nuclide fractions).
template <class Pairs>
PyObject* new_float_dict(const Pairs& pairs) {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [key, value] : pairs) {
        Ref k = Ref::steal(new_str(key));
        Ref v = Ref::steal(PyFloat_FromDouble(value));
        if (!k || !v || PyDict_SetItem(d.get(), k.get(), v.get()) < 0) return nullptr;
    }
    return d.release();
}

// Pairs of floats: a sequence but a str of 2-tuples, read from a tuple snapshot (a __float__ run
// meanwhile cannot free the pairs by changing a list). False for anything else, an error possibly set.
bool float_pairs(PyObject* o, std::vector<std::pair<double, double>>& out);
// A sequence of floats (each through extract_double, errors naming `name`).
bool extract_float_list(PyObject* o, const char* name, std::vector<double>& out);
// The strength argument of the scale methods: a float > 0 (InvalidSourceStrength otherwise).
bool parse_strength(const Signature<1>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    double& strength);

// ---------------------------------------------------------------------------------------------
// Each Python class is a thin box around one core value.
template <class T>
struct Box {
    PyObject_HEAD T value;
};

template <class T>
T& value_of(PyObject* o) {
    return reinterpret_cast<Box<T>*>(o)->value;
}

template <class Member>
struct member_owner;
template <class T, class M>
struct member_owner<M T::*> {
    using type = T;
};

// The getter of a getset row that reads a member (or calls a const member function) of the boxed
// value and returns it through to_python: get_field<&Value::member>.
template <auto Field>
PyObject* get_field(PyObject* self, void*) {
    return to_python(std::invoke(Field, value_of<typename member_owner<decltype(Field)>::type>(self)));
}

// Rows of the getset and method tables; every function goes through the call boundary.
// A read-only property computed by `Get` (a getter function).
template <auto Get>
PyGetSetDef readonly(const char* name, const char* doc = nullptr) {
    return {name, CORVANE_GUARD(Get), CORVANE_GUARD(deny_delete_or_readonly), doc, const_cast<char*>(name)};
}
// A read-only property of one member: field<&Value::member>("name", "doc").
template <auto Field>
PyGetSetDef field(const char* name, const char* doc = nullptr) {
    return readonly<get_field<Field>>(name, doc);
}
// A property of one member that Python may also set: the value converts as an argument named
// `argument` would (a float or a bool); deleting it is an AttributeError.
inline bool from_python(PyObject* o, const char* name, double& out) { return extract_double(o, name, out); }
inline bool from_python(PyObject* o, const char* name, bool& out) { return extract_bool(o, name, out); }
template <auto Field>
int set_field(PyObject* self, PyObject* value, void* argument) {
    if (value == nullptr) return raise_int(PyExc_AttributeError, "can't delete attribute");
    auto& target = value_of<typename member_owner<decltype(Field)>::type>(self).*Field;
    return from_python(value, static_cast<const char*>(argument), target) ? 0 : -1;
}
template <auto Field>
PyGetSetDef writable_field(const char* name, const char* doc, const char* argument) {
    return {name, CORVANE_GUARD(get_field<Field>), CORVANE_GUARD(set_field<Field>), doc, const_cast<char*>(argument)};
}
// A property with a setter (the closure passed to both).
template <auto Get, auto Set>
PyGetSetDef property(const char* name, const char* doc, void* closure = nullptr) {
    return {name, CORVANE_GUARD(Get), CORVANE_GUARD(Set), doc, closure};
}

// The type of fast-call functions and methods (`FastFunction name;` declares one).
using FastFunction = PyObject*(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
#define CORVANE_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(CORVANE_GUARD(fn)))

template <FastFunction* F>
PyMethodDef method(const char* name, const char* doc) {
    return {name, CORVANE_FASTCALL(F), METH_FASTCALL | METH_KEYWORDS, doc};
}
// A row of a module's function table: the function and its docstring, fn and fn_doc.
#define CORVANE_FUNCTION(fn) ::corvane::py::method<fn>(#fn, fn##_doc)
template <FastFunction* F>
PyMethodDef static_method(const char* name, const char* doc) {
    return {name, CORVANE_FASTCALL(F), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}

// A new instance of a boxed type, its value moved in.
template <class T>
PyObject* new_boxed(PyTypeObject* type, T value) {
    PyObject* o = type_alloc(type);
    if (!o) return nullptr;
    new (&reinterpret_cast<Box<T>*>(o)->value) T(std::move(value));
    return o;
}

template <class T>
void dealloc_boxed(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(o);
    reinterpret_cast<Box<T>*>(o)->value.~T();
    type_free(type, o);
    Py_DECREF(type);
}

// The scale method of a result class, after its arguments (`strength`, as parse_strength takes it):
// a new instance of `type` holding a copy of the receiver's value whose per-source-particle values
// `scale(value, strength / source_strength)` multiplies, and whose source_strength is the new one.
template <class T, class Scale>
PyObject* scaled_copy(const Signature<1>& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyTypeObject* type, Scale&& scale) {
    double strength;
    if (!parse_strength(sig, args, nargs, kwnames, strength)) return nullptr;
    T r = value_of<T>(self);
    scale(r, strength / r.source_strength);
    r.source_strength = strength;
    return new_boxed(type, std::move(r));
}

// One class: its name and docstring (which carries the text signature), where its type object is
// kept once `make` (make_boxed_type<Value>) has built it from this definition at import, its slots and
// tables. Classes without tp_new refuse construction; with tp_traverse (and tp_clear) the class
// takes part in cycle collection. Every function in it passes the call boundary (CORVANE_GUARD).
struct ClassDef {
    const char* name;  // "corvane_core.Layer"
    const char* doc;
    PyTypeObject** type;
    PyTypeObject* (*make)(const ClassDef&);
    reprfunc repr;
    PyGetSetDef* getset = nullptr;
    PyMethodDef* methods = nullptr;
    newfunc tp_new = CORVANE_GUARD(no_constructor);
    traverseproc traverse = nullptr;
    inquiry clear = nullptr;
};

// Values as data: a class whose instances can be pickled, compared and turned into a dict.
//   state(self): the value's whole content as a new tuple of plain Python values (floats, ints,
//     str, None, tuples, lists, dicts and the module's own instances);
//   restore(type, state): a new instance of `type` from such a tuple, nullptr with an error
//     (TypeError or ValueError) for one that is not.
// The class then has __reduce__ (pickle and copy make the instance again through the class method
// _from_state(state)), == and != on the states (floats compared by value, NaN equal to NaN),
// __hash__ on the state, or none (unhashable) for a class whose instances can change
// (`changeable`), and to_dict(): its properties by name, unless the class has its own
// (`own_to_dict`).
struct ValueOps {
    PyObject* (*state)(PyObject* self);
    PyObject* (*restore)(PyTypeObject* type, PyObject* state);
    bool changeable = false;
    bool own_to_dict = false;
};
// Gives the class of `cls` these operations; called before its type is made (module.cpp).
void set_value_ops(const ClassDef& cls, const ValueOps& ops);

// The immutable heap type of a class definition, its instances `basicsize` bytes, freed by `dealloc`.
PyTypeObject* make_type(const ClassDef& cls, std::size_t basicsize, destructor dealloc);
template <class T>
PyTypeObject* make_boxed_type(const ClassDef& cls) {
    return make_type(cls, sizeof(Box<T>), dealloc_boxed<T>);
}

}  // namespace corvane::py
