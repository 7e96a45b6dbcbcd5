// The extension frame: one reference type, one argument-description layer, one place that
// turns core errors into Python exceptions. Every binding goes through these.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "calc_error.hpp"
#include "cancel.hpp"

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
// Argument description: the names of the text signature, how many are required, and whether
// extra keywords are collected (interpolate's axis values).
struct Signature {
    const char* function;  // "calculate_dose" or, for a method, "BuildupResult.scale"
    std::vector<const char*> params;
    std::size_t required;
    bool varkw = false;
};

// Fills out[0..params) with borrowed references (nullptr where an optional argument is absent).
// With varkw, unknown keywords go into *extra (a new dict, or left empty when there are none).
// Returns false with a TypeError set in CPython's phrasing.
bool parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out,
                Ref* extra = nullptr);
bool parse_args(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out, Ref* extra = nullptr);

// Per-argument extraction. Each returns false with the Python error set; TypeErrors are
// wrapped as "argument '{name}': {reason}".
bool extract_double(PyObject* o, const char* name, double& out);
bool extract_str(PyObject* o, const char* name, std::string& out);
bool extract_bool(PyObject* o, const char* name, bool& out);  // bool or numpy.bool_
bool extract_dict(PyObject* o, const char* name);              // a dict or dict subclass
bool extract_instance(PyObject* o, PyTypeObject* type, const char* name);
// A sequence that is not a str; returns a fast sequence (list or tuple) to iterate, which the
// caller's list cannot change under it (a list is copied).
bool extract_sequence(PyObject* o, const char* name, Ref& fast);
// The items of a sequence (extract_sequence's), each converted by `convert(item, T&)`, which
// returns false with the Python error set; `out` holds the whole list only on success.
template <class T, class Convert>
bool extract_list(PyObject* o, const char* name, std::vector<T>& out, Convert&& convert) {
    Ref fast;
    if (!extract_sequence(o, name, fast)) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        T value{};
        if (!convert(PySequence_Fast_GET_ITEM(fast.get(), i), value)) return false;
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
void set_str_to_vec();                                          // "Can't extract `str` to `Vec`"
bool wrap_argument_error(const char* name);                     // rewraps a pending TypeError; returns false

// Errors.
// ValueError with the display text; returns nullptr. An Interrupted error leaves the exception that
// the signal handler raised (KeyboardInterrupt) in place.
PyObject* raise_calc_error(const CalcError& error);
PyObject* raise(PyObject* type, std::string_view message);
int raise_int(PyObject* type, std::string_view message);
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*);  // tp_new of classes without one
int deny_delete_or_readonly(PyObject* self, PyObject* value, void* name);  // setter of read-only properties

// The StopToken handed to long core computations: it runs the interpreter's signal handlers
// (PyErr_CheckSignals) and asks to stop when one of them raised.
StopToken python_stop_token();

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
            if constexpr (std::is_pointer_v<R>) return nullptr;
            else return -1;
        }
    }
};

#define CORVANE_GUARD(fn) (&::corvane::py::Guarded<fn>::call)
#define CORVANE_SLOT(fn) reinterpret_cast<void*>(CORVANE_GUARD(fn))

// Short type name (__qualname__) of an object's type.
std::string type_name(PyObject* o);
std::string repr_of(PyObject* o, const char* fallback);

// New Python values.
inline PyObject* new_float(double v) { return PyFloat_FromDouble(v); }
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
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}
PyObject* new_float_list(const std::vector<double>& values);
PyObject* new_str_list(const std::vector<std::string>& items);

// ---------------------------------------------------------------------------------------------
// Each Python class is a thin box around one core value.
template <class T>
struct Box {
    PyObject_HEAD
    T value;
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

// The getter of a getset row that reads a double member of the boxed value as a float:
// float_field<&Value::member>.
template <auto Field>
PyObject* float_field(PyObject* self, void*) {
    return PyFloat_FromDouble(value_of<typename member_owner<decltype(Field)>::type>(self).*Field);
}

// A new instance of a boxed type, its value moved in.
template <class T>
PyObject* new_boxed(PyTypeObject* type, T value) {
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    new (&reinterpret_cast<Box<T>*>(o)->value) T(std::move(value));
    return o;
}

template <class T>
void dealloc_boxed(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(o);
    reinterpret_cast<Box<T>*>(o)->value.~T();
    type->tp_free(o);
    Py_DECREF(type);
}

// Creates a heap type from slots; the docstring carries the text signature.
PyTypeObject* make_type(const char* name, std::size_t basicsize, unsigned flags, std::vector<PyType_Slot> slots);

// Signature of fast-call functions and methods.
using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
#define CORVANE_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(CORVANE_GUARD(fn)))

}  // namespace corvane::py
