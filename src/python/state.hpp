// The states of values as data (ValueOps in frame.hpp): put(value) makes the plain Python form of a
// core field, get(object, value) reads it back (false with TypeError or ValueError set), and
// state_tuple / read_state do a whole list of fields at once, in order. Floats go through as
// doubles, bit for bit, so that a value read back from its state is the same value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "geometry/extended_source.hpp"
#include "geometry/geometry.hpp"

namespace corvane::py::state {

inline bool bad(const char* what) {
    PyErr_Format(PyExc_TypeError, "invalid state: expected %s", what);
    return false;
}

inline PyObject* put(double v) { return PyFloat_FromDouble(v); }
inline PyObject* put(bool v) { return PyBool_FromLong(v ? 1 : 0); }
inline PyObject* put(int v) { return PyLong_FromLong(v); }
inline PyObject* put(std::size_t v) { return PyLong_FromSize_t(v); }
inline PyObject* put(const std::string& v) { return new_str(v); }
inline PyObject* put(const Vec3& v) { return Py_BuildValue("(ddd)", v.x, v.y, v.z); }
inline PyObject* put(const Material& m) { return new_material(m); }
// Records of several fields, as tuples (py_values.cpp).
PyObject* put(const PhotonLine& line);
PyObject* put(const LineResponse& line);
PyObject* put(const GpCoefficients& gp);
PyObject* put(const EnergySpec& energy);
bool get(PyObject* o, PhotonLine& out);
bool get(PyObject* o, LineResponse& out);
bool get(PyObject* o, GpCoefficients& out);
bool get(PyObject* o, EnergySpec& out);

// The containers, declared first so that each finds the others (a pair of lists, a list of pairs).
template <class T>
PyObject* put(const std::optional<T>& v);
template <class A, class B>
PyObject* put(const std::pair<A, B>& p);
template <class T>
PyObject* put(const std::vector<T>& items);
template <class T>
bool get(PyObject* o, std::optional<T>& out);
template <class A, class B>
bool get(PyObject* o, std::pair<A, B>& out);
template <class T>
bool get(PyObject* o, std::vector<T>& out);

template <class E>
requires std::is_enum_v<E> PyObject* put(E v) { return PyLong_FromLong(static_cast<long>(v)); }
template <class T>
PyObject* put(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return put(*v);
}
template <class A, class B>
PyObject* put(const std::pair<A, B>& p) {
    Ref a = Ref::steal(put(p.first));
    Ref b = Ref::steal(put(p.second));
    if (!a || !b) return nullptr;
    return PyTuple_Pack(2, a.get(), b.get());
}
template <class T>
PyObject* put(const std::vector<T>& items) {
    return new_list(items, [](const T& item) { return put(item); });
}

inline bool get(PyObject* o, double& out) {
    if (!PyFloat_Check(o)) return bad("a float");
    out = float_value(o);
    return true;
}
inline bool get(PyObject* o, bool& out) {
    if (!PyBool_Check(o)) return bad("a bool");
    out = o == Py_True;
    return true;
}
inline bool get(PyObject* o, long& out, long low, long high) {
    if (!PyLong_Check(o) || PyBool_Check(o)) return bad("an int");
    out = PyLong_AsLong(o);
    if (out == -1 && PyErr_Occurred()) return false;
    if (out < low || out > high) {
        PyErr_SetString(PyExc_ValueError, "invalid state: an int out of range");
        return false;
    }
    return true;
}
inline bool get(PyObject* o, int& out) {
    long v;
    if (!get(o, v, -2147483647L, 2147483647L)) return false;
    out = static_cast<int>(v);
    return true;
}
inline bool get(PyObject* o, std::size_t& out) {
    if (!PyLong_Check(o) || PyBool_Check(o)) return bad("an int");
    out = PyLong_AsSize_t(o);
    return !(out == static_cast<std::size_t>(-1) && PyErr_Occurred());
}
inline bool get(PyObject* o, std::string& out) {
    if (!PyUnicode_Check(o)) return bad("a str");
    return utf8_text(o, out);
}
inline bool get(PyObject* o, Vec3& out) {
    if (!PyTuple_Check(o) || tuple_size(o) != 3) return bad("a 3-tuple");
    return get(tuple_item(o, 0), out.x) && get(tuple_item(o, 1), out.y) && get(tuple_item(o, 2), out.z);
}
inline bool get(PyObject* o, std::optional<Material>& out) {
    if (o == Py_None) {
        out.reset();
        return true;
    }
    if (!PyObject_TypeCheck(o, MaterialType)) return bad("a Material or None");
    out = value_of<Material>(o);
    return true;
}
// An enum of `count` values.
template <class E>
requires std::is_enum_v<E>
bool get(PyObject* o, E& out, long count) {
    long v;
    if (!get(o, v, 0, count - 1)) return false;
    out = static_cast<E>(v);
    return true;
}
// An enum field of N values, read as `Enum<N>(field)`.
template <class E, long N>
struct EnumField {
    E& value;
};
template <long N, class E>
EnumField<E, N> Enum(E& value) {
    return {value};
}
template <class E, long N>
bool get(PyObject* o, EnumField<E, N> field) {
    return get(o, field.value, N);
}

template <class T>
bool get(PyObject* o, std::optional<T>& out) {
    if (o == Py_None) {
        out.reset();
        return true;
    }
    T v{};
    if (!get(o, v)) return false;
    out = std::move(v);
    return true;
}
template <class A, class B>
bool get(PyObject* o, std::pair<A, B>& out) {
    if (!PyTuple_Check(o) || tuple_size(o) != 2) return bad("a 2-tuple");
    return get(tuple_item(o, 0), out.first) && get(tuple_item(o, 1), out.second);
}
template <class T>
bool get(PyObject* o, std::vector<T>& out) {
    if (!PyList_Check(o)) return bad("a list");
    out.clear();
    const Py_ssize_t n = list_size(o);
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        T v{};
        if (!get(list_item(o, i), v)) return false;
        out.push_back(std::move(v));
    }
    return true;
}

// A new tuple of put(field) for each field, in order.
template <class... F>
PyObject* state_tuple(const F&... fields) {
    Ref t = Ref::steal(PyTuple_New(sizeof...(F)));
    if (!t) return nullptr;
    Py_ssize_t i = 0;
    bool ok = true;
    auto add = [&](PyObject* item) {
        if (!item)
            ok = false;
        else
            PyTuple_SetItem(t.get(), i, item);
        ++i;
    };
    (add(ok ? put(fields) : nullptr), ...);
    return ok ? t.release() : nullptr;
}

// The fields from a state tuple of exactly that many items, each with get(item, field).
template <class... F>
bool read_state(PyObject* state, F&&... fields) {
    if (!PyTuple_Check(state) || tuple_size(state) != static_cast<Py_ssize_t>(sizeof...(F)))
        return bad("a tuple of the class's fields");
    Py_ssize_t i = 0;
    return (get(tuple_item(state, i++), fields) && ...);
}

}  // namespace corvane::py::state
