// BuildupResult (Monte Carlo build-up results with JSON files) and InterpolationResult.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bindings.hpp"
#include "support/number_format.hpp"

namespace corvane::py {

namespace {

// ---------------------------------------------------------------------------------------------
// BuildupResult

struct BuildupResultValue {
    Ref mc, mc_std_dev, pk, buildup;  // live dicts, held by reference
    double optical_thickness = 0.0;
    double source_strength = 1.0;
};

constexpr const char* DICT_FIELDS[4] = {"mc", "mc_std_dev", "pk", "buildup"};

Ref& dict_field(BuildupResultValue& v, int index) {
    switch (index) {
        case 0:
            return v.mc;
        case 1:
            return v.mc_std_dev;
        case 2:
            return v.pk;
        default:
            return v.buildup;
    }
}

// A held dict field, or a new empty dict when a cycle collection has cleared it. The caller keeps
// the reference while it works: Python code it runs (a value's __float__) may replace the field.
Ref field_dict(BuildupResultValue& v, int index) {
    Ref& field = dict_field(v, index);
    if (!field) field = Ref::steal(PyDict_New());
    return field;
}

// The (key, value) pairs of a dict as a new list of 2-tuples. Walking the snapshot cannot be
// disturbed by Python code run meanwhile: a __float__ that clears the dict, or that replaces it
// through a setter, leaves every pair still to be read alive.
Ref items_of(PyObject* dict) { return Ref::steal(PyDict_Items(dict)); }

PyObject* item_key(PyObject* items, Py_ssize_t i) { return tuple_item(list_item(items, i), 0); }
PyObject* item_value(PyObject* items, Py_ssize_t i) { return tuple_item(list_item(items, i), 1); }

// Every value must take the interpreter's float conversion; the first that does not is reported.
bool check_float_values(PyObject* dict, const char* field) {
    Ref items = items_of(dict);
    if (!items) return false;
    for (Py_ssize_t i = 0; i < list_size(items.get()); ++i) {
        PyObject* key = item_key(items.get(), i);
        PyObject* value = item_value(items.get(), i);
        double ignored;
        if (to_double(value, ignored)) continue;
        PyErr_Clear();
        std::string msg = std::string("BuildupResult.") + field + " value at key " + repr_of(key, "<unrepr>") +
                          " must be float, got " + type_short_name(value);
        raise(PyExc_TypeError, msg);
        return false;
    }
    return true;
}

PyObject* new_buildup_result(BuildupResultValue value) { return new_boxed(BuildupResultType, std::move(value)); }

BuildupResultValue empty_result_value() {
    BuildupResultValue v;
    for (int i = 0; i < 4; ++i) dict_field(v, i) = Ref::steal(PyDict_New());
    return v;
}

PyObject* br_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"BuildupResult.__new__"};
    if (!parse_args(sig, args, kwargs)) return nullptr;
    BuildupResultValue v = empty_result_value();
    for (int i = 0; i < 4; ++i)
        if (!dict_field(v, i)) return nullptr;
    return new_buildup_result(std::move(v));
}

int br_traverse(PyObject* self, visitproc visit, void* arg) {
    auto& v = value_of<BuildupResultValue>(self);
    for (int i = 0; i < 4; ++i) Py_VISIT(dict_field(v, i).get());
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int br_clear(PyObject* self) {
    auto& v = value_of<BuildupResultValue>(self);
    for (int i = 0; i < 4; ++i) dict_field(v, i) = Ref();
    return 0;
}

PyObject* br_get_dict(PyObject* self, void* closure) {
    return field_dict(value_of<BuildupResultValue>(self), static_cast<int>(reinterpret_cast<intptr_t>(closure)))
        .release();
}

int br_set_dict(PyObject* self, PyObject* value, void* closure) {
    if (value == nullptr) return raise_int(PyExc_AttributeError, "can't delete attribute");
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(closure));
    if (!extract_dict(value, "value")) return -1;
    if (!check_float_values(value, DICT_FIELDS[index])) return -1;
    dict_field(value_of<BuildupResultValue>(self), index) = Ref::borrow(value);
    return 0;
}

// A new dict with the same keys, each value converted to float and multiplied by factor.
Ref scaled_dict(const Ref& dict, double factor) {
    if (!dict) return Ref();
    Ref items = items_of(dict.get());
    Ref out = Ref::steal(PyDict_New());
    if (!items || !out) return Ref();
    for (Py_ssize_t i = 0; i < list_size(items.get()); ++i) {
        double v;
        if (!to_double(item_value(items.get(), i), v)) return Ref();
        Ref f = Ref::steal(PyFloat_FromDouble(v * factor));
        if (!f || PyDict_SetItem(out.get(), item_key(items.get(), i), f.get()) < 0) return Ref();
    }
    return out;
}

PyObject* br_scale(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupResult.scale", {"strength"}, 1};
    double strength;
    if (!parse_strength(sig, args, nargs, kwnames, strength)) return nullptr;
    auto& v = value_of<BuildupResultValue>(self);
    const double factor = strength / v.source_strength;
    // The receiver's dicts as they are now, held: the conversions may run Python code that
    // replaces or clears them.
    const Ref mc = field_dict(v, 0), mc_std_dev = field_dict(v, 1), pk = field_dict(v, 2), buildup = field_dict(v, 3);
    if (!mc || !mc_std_dev || !pk || !buildup) return nullptr;
    BuildupResultValue out;
    out.mc = scaled_dict(mc, factor);
    if (!out.mc) return nullptr;
    out.mc_std_dev = scaled_dict(mc_std_dev, factor);
    if (!out.mc_std_dev) return nullptr;
    out.pk = scaled_dict(pk, factor);
    if (!out.pk) return nullptr;
    out.buildup = Ref::steal(PyDict_Copy(buildup.get()));
    if (!out.buildup) return nullptr;
    out.optical_thickness = v.optical_thickness;
    out.source_strength = strength;
    return new_buildup_result(std::move(out));
}

PyObject* to_dict_of(BuildupResultValue& v) {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (int i = 0; i < 4; ++i) {
        Ref field = field_dict(v, i);
        if (!field || PyDict_SetItemString(d.get(), DICT_FIELDS[i], field.get()) < 0) return nullptr;
    }
    Ref ot = Ref::steal(PyFloat_FromDouble(v.optical_thickness));
    Ref ss = Ref::steal(PyFloat_FromDouble(v.source_strength));
    if (!ot || !ss) return nullptr;
    if (PyDict_SetItemString(d.get(), "optical_thickness", ot.get()) < 0) return nullptr;
    if (PyDict_SetItemString(d.get(), "source_strength", ss.get()) < 0) return nullptr;
    return d.release();
}

PyObject* br_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupResult.to_dict"};
    if (!parse_args(sig, args, nargs, kwnames)) return nullptr;
    return to_dict_of(value_of<BuildupResultValue>(self));
}

// d[key] held, or an empty Ref when absent (false with the error set only on failure).
bool held_item(PyObject* d, const char* key, Ref& out) {
    Ref k = Ref::steal(PyUnicode_FromString(key));
    if (!k) return false;
    out = Ref::borrow(PyDict_GetItemWithError(d, k.get()));
    return out || !PyErr_Occurred();
}

// Rebuilds a result from a plain dict; nullptr with the error set. Every item taken from `d` is
// held: converting one may run Python code that empties `d`.
PyObject* result_from_dict(PyObject* d) {
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        Ref k = Ref::steal(PyUnicode_FromString(DICT_FIELDS[i]));
        if (!k) return nullptr;
        int has = PyDict_Contains(d, k.get());
        if (has < 0) return nullptr;
        any = any || has;
    }
    if (!any) {
        return raise(PyExc_ValueError,
                     "BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', 'buildup' - looks "
                     "like a malformed or wrong-shape payload.");
    }
    BuildupResultValue v;
    Ref item;
    if (!held_item(d, "optical_thickness", item)) return nullptr;
    if (item && !to_double(item.get(), v.optical_thickness)) return nullptr;
    if (!held_item(d, "source_strength", item)) return nullptr;
    if (item && !to_double(item.get(), v.source_strength)) return nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!held_item(d, DICT_FIELDS[i], item)) return nullptr;
        if (item) {
            if (!PyDict_Check(item.get())) {
                set_cannot_convert(item.get(), "PyDict");
                return nullptr;
            }
            dict_field(v, i) = item;
        } else {
            dict_field(v, i) = Ref::steal(PyDict_New());
            if (!dict_field(v, i)) return nullptr;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!check_float_values(dict_field(v, i).get(), DICT_FIELDS[i])) return nullptr;
    }
    return new_buildup_result(std::move(v));
}

PyObject* br_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupResult.from_dict", {"d"}, 1};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    if (!extract_dict(a[0], "d")) return nullptr;
    return result_from_dict(a[0]);
}

// Reads d[key] as a float when present; returns 1 (found), 0 (absent) or -1 (error).
int lookup_float(PyObject* dict, PyObject* key, double& out) {
    PyObject* item = PyDict_GetItemWithError(dict, key);
    if (!item) return PyErr_Occurred() ? -1 : 0;
    Ref hold = Ref::borrow(item);
    return to_double(item, out) ? 1 : -1;
}

bool set_float(PyObject* dict, PyObject* key, double v) {
    Ref f = Ref::steal(PyFloat_FromDouble(v));
    return f && PyDict_SetItem(dict, key, f.get()) == 0;
}

PyObject* br_synthesize_dose_totals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupResult.synthesize_dose_totals"};
    if (!parse_args(sig, args, nargs, kwnames)) return nullptr;
    auto& v = value_of<BuildupResultValue>(self);
    // The six geometries, then the responses a neutron dose can have (H*(10)).
    std::vector<const char*> names(std::begin(DOSE_GEOMETRIES), std::end(DOSE_GEOMETRIES));
    for (const DoseResponse& r : DOSE_RESPONSES) {
        if (!r.photon_only) names.push_back(r.name);
    }
    for (const char* geo : names) {
        Ref n = Ref::steal(PyUnicode_FromString(dose_key(geo, Particle::Neutron).c_str()));
        Ref p = Ref::steal(PyUnicode_FromString(dose_key(geo, COUPLED_PHOTON_PART).c_str()));
        Ref t = Ref::steal(PyUnicode_FromString(dose_key(geo, TOTAL_PART).c_str()));
        if (!n || !p || !t) return nullptr;
        // Hold the dicts: a value's __float__ could replace them through the setters.
        Ref mc = field_dict(v, 0), sd = field_dict(v, 1), pk = field_dict(v, 2), bu = field_dict(v, 3);
        if (!mc || !sd || !pk || !bu) return nullptr;
        double mc_n, mc_p;
        int found = lookup_float(mc.get(), n.get(), mc_n);
        if (found < 0) return nullptr;
        if (found == 0) continue;
        found = lookup_float(mc.get(), p.get(), mc_p);
        if (found < 0) return nullptr;
        if (found == 0) continue;
        double sd_n = 0.0, sd_p = 0.0;
        if (lookup_float(sd.get(), n.get(), sd_n) < 0) return nullptr;
        if (lookup_float(sd.get(), p.get(), sd_p) < 0) return nullptr;
        DoseTotal total = synthesize_dose_total(mc_n, sd_n, mc_p, sd_p, std::nullopt);
        if (!set_float(mc.get(), t.get(), total.mc)) return nullptr;
        if (!set_float(sd.get(), t.get(), total.std_dev)) return nullptr;
        double pk_n;
        found = lookup_float(pk.get(), n.get(), pk_n);
        if (found < 0) return nullptr;
        if (found == 0) continue;
        if (!set_float(pk.get(), t.get(), pk_n)) return nullptr;
        total = synthesize_dose_total(mc_n, sd_n, mc_p, sd_p, pk_n);
        if (total.buildup) {
            if (!set_float(bu.get(), t.get(), *total.buildup)) return nullptr;
            if (!set_float(pk.get(), p.get(), pk_n)) return nullptr;
            if (!set_float(bu.get(), p.get(), *total.photon_buildup)) return nullptr;
        }
    }
    Py_RETURN_NONE;
}

// --- files ------------------------------------------------------------------------------------

// The largest file BuildupResult.load reads: 256 MiB of JSON, tens of thousands of results. A
// larger file, or a stream without end such as /dev/zero, is refused with OSError instead of being
// read into memory without bound.
constexpr std::size_t MAX_LOAD_BYTES = std::size_t{256} << 20;

PyObject* raise_os_error(int code) {
    std::string msg = std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
    PyObject* type = PyExc_OSError;
    switch (code) {
        case ENOENT:
            type = PyExc_FileNotFoundError;
            break;
        case EACCES:
        case EPERM:
            type = PyExc_PermissionError;
            break;
        case EEXIST:
            type = PyExc_FileExistsError;
            break;
        case EINTR:
            type = PyExc_InterruptedError;
            break;
        default:
            break;
    }
    return raise(type, msg);
}

// os.fspath(path) as bytes in the file-system encoding; false with the error wrapped for `path`.
bool extract_path(PyObject* o, Ref& bytes) {
    Ref fs = Ref::steal(PyOS_FSPath(o));
    if (!fs) return wrap_argument_error("path");
    if (PyBytes_Check(fs.get())) {
        bytes = fs;
    } else {
        bytes = Ref::steal(PyUnicode_EncodeFSDefault(fs.get()));
        if (!bytes) return wrap_argument_error("path");
    }
    if (std::strlen(bytes_data(bytes.get())) != static_cast<std::size_t>(bytes_size(bytes.get()))) {
        PyErr_SetString(PyExc_ValueError, "path contains an interior nul byte");
        return false;
    }
    return true;
}

Ref json_call(const char* function, PyObject* argument, bool indent) {
    Ref json = Ref::steal(PyImport_ImportModule("json"));
    if (!json) return Ref();
    Ref fn = Ref::steal(PyObject_GetAttrString(json.get(), function));
    if (!fn) return Ref();
    Ref args = Ref::steal(PyTuple_Pack(1, argument));
    if (!args) return Ref();
    Ref kwargs;
    if (indent) {
        kwargs = Ref::steal(Py_BuildValue("{s:i}", "indent", 2));
        if (!kwargs) return Ref();
    }
    return Ref::steal(PyObject_Call(fn.get(), args.get(), kwargs.get()));
}

// A blocking system call run without the interpreter lock, so that other threads go on while it
// waits (opening a FIFO without a peer blocks until one comes). Interrupted by a signal (EINTR),
// it runs the signal handlers and tries again (PEP 475), unless a handler raised: then it returns
// INTERRUPTED with that exception (KeyboardInterrupt) set. Otherwise the call's result, with
// `code` the errno it left.
constexpr long INTERRUPTED = -2;

template <class Call>
long blocking(Call call, int& code) {
    for (;;) {
        long result;
        Py_BEGIN_ALLOW_THREADS result = static_cast<long>(call());
        code = errno;
        Py_END_ALLOW_THREADS if (result >= 0 || code != EINTR) return result;
        if (PyErr_CheckSignals() < 0) return INTERRUPTED;
    }
}

// A failed blocking call: its OSError, or nothing more when a signal handler raised.
PyObject* fail(long result, int code) { return result == INTERRUPTED ? nullptr : raise_os_error(code); }

// Writes all of `data`: 0, or the failed call's result with `code` set.
long write_all(int fd, std::string_view data, int& code) {
    std::size_t written = 0;
    while (written < data.size()) {
        const long k = blocking([&] { return ::write(fd, data.data() + written, data.size() - written); }, code);
        if (k < 0) return k;
        written += static_cast<std::size_t>(k);
    }
    return 0;
}

// Opens `path` for writing, truncated, and writes `text` into it: for what is not a regular file
// (a FIFO, a terminal, /dev/null), and for a file whose directory takes no new files.
PyObject* write_in_place(const char* path, std::string_view text) {
    int code = 0;
    const long fd = blocking([&] { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }, code);
    if (fd < 0) return fail(fd, code);
    const long written = write_all(static_cast<int>(fd), text, code);
    if (written < 0) {
        ::close(static_cast<int>(fd));
        return fail(written, code);
    }
    if (::close(static_cast<int>(fd)) != 0) return raise_os_error(errno);
    Py_RETURN_NONE;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new, empty file next to `target` (in its directory, under a name of its own); -1 with `code`
// set, or INTERRUPTED.
long create_temporary(const std::string& target, std::string& name, int& code) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = directory_of(target) + "/.corvane-save-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        name = stem + std::to_string(counter.fetch_add(1)) + ".tmp";
        const long fd =
            blocking([&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }, code);
        if (fd >= 0 || code != EEXIST || attempt == 100) return fd;
    }
}

// Replaces the regular file at `path` (or creates it) without ever leaving it half written: the
// text goes to a temporary file in the same directory, is flushed to the device, and the temporary
// file is renamed over the target, which keeps its permission bits. Any failure removes the
// temporary file and leaves the previous file as it was.
PyObject* replace_file(const char* path, const struct stat* existing, std::string_view text) {
    std::string target = path;
    if (existing) {
        // Through symbolic links: the link stays and the file it points to is replaced.
        if (char* resolved = ::realpath(path, nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    int code = 0;
    std::string temporary;
    const long created = create_temporary(target, temporary, code);
    if (created == INTERRUPTED) return nullptr;
    if (created < 0) {
        // A directory that takes no new files, around a file that may still be written.
        if (existing && (code == EACCES || code == EPERM)) return write_in_place(path, text);
        return raise_os_error(code);
    }
    const int fd = static_cast<int>(created);
    auto abandon = [&](long result, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(result, error);
    };
    if (existing) {
        if (::fchmod(fd, existing->st_mode & 07777) != 0) return abandon(-1, errno);
        // The owner and group stay where the caller may keep them (root, or a group of the
        // caller's); otherwise the new file belongs to the caller.
        if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) errno = 0;
    }
    long result = write_all(fd, text, code);
    if (result < 0) return abandon(result, code);
    result = blocking([&] { return ::fsync(fd); }, code);
    if (result < 0) return abandon(result, code);
    if (::close(fd) != 0) {
        code = errno;
        ::unlink(temporary.c_str());
        return raise_os_error(code);
    }
    result = blocking([&] { return ::rename(temporary.c_str(), target.c_str()); }, code);
    if (result < 0) {
        ::unlink(temporary.c_str());
        return fail(result, code);
    }
    // The rename itself reaches the device with the directory; a failure here loses nothing.
    const int dir = ::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        Py_BEGIN_ALLOW_THREADS ::fsync(dir);
        Py_END_ALLOW_THREADS ::close(dir);
    }
    Py_RETURN_NONE;
}

PyObject* br_save(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupResult.save", {"results", "path"}, 2};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    Ref results;
    if (!extract_sequence(a[0], "results", results)) return nullptr;
    const Py_ssize_t n = sequence_size(results.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!extract_instance(sequence_item(results.get(), i), BuildupResultType, "results")) return nullptr;
    }
    Ref path;
    if (!extract_path(a[1], path)) return nullptr;

    // Serialise completely before the file is touched, so a failure leaves it as it was.
    Ref list = Ref::steal(PyList_New(n));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* d = to_dict_of(value_of<BuildupResultValue>(sequence_item(results.get(), i)));
        if (!d) return nullptr;
        list_set_item(list.get(), i, d);
    }
    Ref text = json_call("dumps", list.get(), true);
    if (!text) return nullptr;
    std::string_view utf8;
    if (!utf8_view(text.get(), utf8)) return nullptr;

    const char* target = bytes_data(path.get());
    struct stat existing;
    int code = 0;
    const long found = blocking([&] { return ::stat(target, &existing); }, code);
    if (found == INTERRUPTED) return nullptr;
    if (found < 0 && code != ENOENT) return raise_os_error(code);
    if (found == 0 && !S_ISREG(existing.st_mode)) return write_in_place(target, utf8);
    return replace_file(target, found == 0 ? &existing : nullptr, utf8);
}

PyObject* raise_too_large() {
    return raise(PyExc_OSError, "BuildupResult.load reads at most " + std::to_string(MAX_LOAD_BYTES) +
                                    " bytes (256 MiB); the file is larger");
}

PyObject* br_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupResult.load", {"path"}, 1};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    Ref path;
    if (!extract_path(a[0], path)) return nullptr;

    int code = 0;
    const long opened = blocking([&] { return ::open(bytes_data(path.get()), O_RDONLY | O_CLOEXEC); }, code);
    if (opened < 0) return fail(opened, code);
    const int fd = static_cast<int>(opened);
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > MAX_LOAD_BYTES) {
        ::close(fd);
        return raise_too_large();
    }
    // Read in chunks up to one byte past the limit: a stream without end (/dev/zero) stops there.
    std::string content;
    constexpr std::size_t CHUNK = 1 << 20;
    for (;;) {
        const std::size_t used = content.size();
        if (used > MAX_LOAD_BYTES) {
            ::close(fd);
            return raise_too_large();
        }
        content.resize(used + CHUNK);
        const long k = blocking([&] { return ::read(fd, content.data() + used, CHUNK); }, code);
        if (k < 0) {
            ::close(fd);
            return fail(k, code);
        }
        content.resize(used + static_cast<std::size_t>(k));
        if (k == 0) break;
    }
    ::close(fd);

    Ref text = Ref::steal(PyUnicode_DecodeUTF8(content.data(), static_cast<Py_ssize_t>(content.size()), "strict"));
    if (!text) {
        PyErr_Clear();
        return raise(PyExc_OSError, "stream did not contain valid UTF-8");
    }
    Ref data = json_call("loads", text.get(), false);
    if (!data) return nullptr;
    if (!PyList_Check(data.get())) {
        set_cannot_convert(data.get(), "PyList");
        return nullptr;
    }
    const Py_ssize_t n = list_size(data.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = list_item(data.get(), i);
        if (!PyDict_Check(item)) {
            set_cannot_convert(item, "PyDict");
            return nullptr;
        }
    }
    Ref out = Ref::steal(PyList_New(n));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* r = result_from_dict(list_item(data.get(), i));
        if (!r) return nullptr;
        list_set_item(out.get(), i, r);
    }
    return out.release();
}

PyObject* br_repr(PyObject* self) {
    auto& v = value_of<BuildupResultValue>(self);
    std::string text = "BuildupResult(";
    for (int i = 0; i < 4; ++i) {
        Ref field = field_dict(v, i);  // a repr may run Python code
        if (!field) return nullptr;
        text += std::string(DICT_FIELDS[i]) + "=";
        Ref r = Ref::steal(PyObject_Repr(field.get()));
        if (!r) return nullptr;
        std::string_view view;
        if (!utf8_view(r.get(), view)) return nullptr;
        text += std::string(view) + ", ";
    }
    text += "optical_thickness=" + format_plain(v.optical_thickness) +
            ", source_strength=" + format_plain(v.source_strength) + ")";
    return new_str(text);
}

#define FIELD_CLOSURE(i) reinterpret_cast<void*>(static_cast<intptr_t>(i))

PyGetSetDef br_getset[] = {
    property<br_get_dict, br_set_dict>("mc", "Monte Carlo tally per quantity key (a live dict).", FIELD_CLOSURE(0)),
    property<br_get_dict, br_set_dict>("mc_std_dev", "One standard deviation of each Monte Carlo tally (a live dict).",
                                       FIELD_CLOSURE(1)),
    property<br_get_dict, br_set_dict>("pk", "Point-kernel (uncollided) value per quantity key (a live dict).",
                                       FIELD_CLOSURE(2)),
    property<br_get_dict, br_set_dict>("buildup", "Build-up factor mc / pk per quantity key (a live dict).",
                                       FIELD_CLOSURE(3)),
    writable_field<&BuildupResultValue::optical_thickness>("optical_thickness",
                                                           "Optical thickness of the configuration.", "value"),
    field<&BuildupResultValue::source_strength>(
        "source_strength",
        "Source strength baked into `mc`, `mc_std_dev` and `pk`. 1.0 means per\nsource particle (unscaled). Set via "
        "`scale()`."),
    {nullptr},
};

PyMethodDef br_methods[] = {
    method<br_scale>("scale",
                     "scale($self, strength)\n--\n\nScale `mc`, `mc_std_dev` and `pk` by an absolute source "
                     "strength.\nReturns a new "
                     "BuildupResult; the original is unchanged. Calling `.scale()`\nagain replaces the previous "
                     "strength rather than "
                     "compounding.\n`buildup` is a ratio and is not scaled."),
    method<br_to_dict>("to_dict", "to_dict($self)\n--\n\nConvert to a plain dict."),
    static_method<br_from_dict>(
        "from_dict",
        "from_dict(d)\n--\n\nBuild a BuildupResult from a plain dict (the shape of `to_dict()`).\n\nAt least one of "
        "'mc', 'mc_std_dev', 'pk' or 'buildup' must be present; a dict\nmissing all four is rejected so that a "
        "malformed "
        "cache or wrong-shape\npayload fails fast instead of returning an empty result."),
    method<br_synthesize_dose_totals>(
        "synthesize_dose_totals",
        "synthesize_dose_totals($self)\n--\n\n"
        "Add a synthetic `dose-{geo}-total` entry for each geometry where both the neutron\n"
        "and the coupled-photon dose are present. The total dose is the sum of the\n"
        "two; its build-up factor uses the neutron PK as reference. Idempotent.\n"
        "Useful for results loaded from caches written before totals were\n"
        "produced automatically."),
    static_method<br_save>("save", "save(results, path)\n--\n\nSave a list of BuildupResult to a JSON file."),
    static_method<br_load>("load", "load(path)\n--\n\nLoad a list of BuildupResult from a JSON file."),
    {nullptr},
};

}  // namespace

const ClassDef BUILDUP_RESULT_CLASS{
    "corvane_core.BuildupResult",
    "BuildupResult()\n--\n\n"
    "Result of a single Monte Carlo build-up factor computation.\n\n"
    "`mc`, `mc_std_dev`, `pk` and `buildup` are dicts keyed by quantity string\n"
    "(e.g. \"flux-neutron\", \"dose-AP-neutron\"). `mc`, `mc_std_dev` and `pk` are per\n"
    "source particle when `source_strength == 1.0`; multiply them by an absolute\n"
    "strength via `scale(strength)`. `buildup` is a dimensionless ratio (mc / pk)\n"
    "and is unaffected by scaling.",
    &BuildupResultType,
    make_boxed_type<BuildupResultValue>,
    CORVANE_GUARD(br_repr),
    br_getset,
    br_methods,
    CORVANE_GUARD(br_new),
    br_traverse,
    br_clear};

namespace {

// ---------------------------------------------------------------------------------------------
// InterpolationResult

struct InterpolationValue {
    Ref extrapolated_axes;
    double value = 0.0;
    double sigma = 0.0;
    bool is_extrapolated = false;
};

PyObject* ir_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{
        "InterpolationResult.__new__", {"value", "sigma", "is_extrapolated", "extrapolated_axes"}, 2};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, kwargs, a)) return nullptr;
    InterpolationValue v;
    if (!extract_double(a[0], "value", v.value)) return nullptr;
    if (!extract_double(a[1], "sigma", v.sigma)) return nullptr;
    if (a[2] && !extract_bool(a[2], "is_extrapolated", v.is_extrapolated)) return nullptr;
    if (a[3] && a[3] != Py_None) {
        if (!extract_dict(a[3], "extrapolated_axes")) return nullptr;
        v.extrapolated_axes = Ref::borrow(a[3]);
    } else {
        v.extrapolated_axes = Ref::steal(PyDict_New());
        if (!v.extrapolated_axes) return nullptr;
    }
    return new_boxed(InterpolationResultType, std::move(v));
}

int ir_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(value_of<InterpolationValue>(self).extrapolated_axes.get());
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int ir_clear(PyObject* self) {
    value_of<InterpolationValue>(self).extrapolated_axes = Ref();
    return 0;
}

PyObject* ir_get_axes(PyObject* self, void*) {
    auto& axes = value_of<InterpolationValue>(self).extrapolated_axes;
    if (!axes) axes = Ref::steal(PyDict_New());
    return Ref(axes).release();
}

int ir_set_axes(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) return raise_int(PyExc_AttributeError, "can't delete attribute");
    if (!extract_dict(value, "value")) return -1;
    value_of<InterpolationValue>(self).extrapolated_axes = Ref::borrow(value);
    return 0;
}

PyObject* ir_repr(PyObject* self) {
    auto& v = value_of<InterpolationValue>(self);
    std::string text = "InterpolationResult(value=" + format_plain(v.value) + ", sigma=" + format_plain(v.sigma) +
                       ", is_extrapolated=" + (v.is_extrapolated ? "true" : "false") + ")";
    return new_str(text);
}

PyGetSetDef ir_getset[] = {
    writable_field<&InterpolationValue::value>("value", "Predicted build-up factor.", "value"),
    writable_field<&InterpolationValue::sigma>(
        "sigma", "Uncertainty of the predicted build-up factor (NaN when unknown).", "sigma"),
    writable_field<&InterpolationValue::is_extrapolated>(
        "is_extrapolated", "True when at least one axis of the query lay outside the simulated range.",
        "is_extrapolated"),
    property<ir_get_axes, ir_set_axes>(
        "extrapolated_axes",
        "Axis name -> (query value, lowest simulated, highest simulated) for each\naxis outside the simulated range."),
    {nullptr},
};

}  // namespace

namespace {

// States (ValueOps): copies of the dicts, then the floats.
PyObject* dict_copy(const Ref& d) { return d ? PyDict_Copy(d.get()) : PyDict_New(); }

PyObject* br_state(PyObject* self) {
    auto& v = value_of<BuildupResultValue>(self);
    Ref dicts[4];
    for (int i = 0; i < 4; ++i) {
        dicts[i] = Ref::steal(dict_copy(dict_field(v, i)));
        if (!dicts[i]) return nullptr;
    }
    return Py_BuildValue("(OOOOdd)", dicts[0].get(), dicts[1].get(), dicts[2].get(), dicts[3].get(),
                         v.optical_thickness, v.source_strength);
}

PyObject* br_restore(PyTypeObject* type, PyObject* s) {
    if (tuple_size(s) != 6) return raise(PyExc_TypeError, "invalid state: expected a tuple of 6 fields");
    BuildupResultValue v;
    for (int i = 0; i < 4; ++i) {
        PyObject* d = tuple_item(s, i);
        if (!PyDict_Check(d)) return raise(PyExc_TypeError, "invalid state: expected a dict");
        if (!check_float_values(d, DICT_FIELDS[i])) return nullptr;
        dict_field(v, i) = Ref::steal(PyDict_Copy(d));
        if (!dict_field(v, i)) return nullptr;
    }
    if (!to_double(tuple_item(s, 4), v.optical_thickness) || !to_double(tuple_item(s, 5), v.source_strength))
        return nullptr;
    return new_boxed(type, std::move(v));
}

PyObject* ir_state(PyObject* self) {
    auto& v = value_of<InterpolationValue>(self);
    Ref axes = Ref::steal(dict_copy(v.extrapolated_axes));
    if (!axes) return nullptr;
    return Py_BuildValue("(ddOO)", v.value, v.sigma, v.is_extrapolated ? Py_True : Py_False, axes.get());
}

PyObject* ir_restore(PyTypeObject* type, PyObject* s) {
    if (tuple_size(s) != 4 || !PyDict_Check(tuple_item(s, 3)))
        return raise(PyExc_TypeError, "invalid state: expected (value, sigma, is_extrapolated, axes)");
    InterpolationValue v;
    if (!to_double(tuple_item(s, 0), v.value) || !to_double(tuple_item(s, 1), v.sigma)) return nullptr;
    v.is_extrapolated = tuple_item(s, 2) == Py_True;
    v.extrapolated_axes = Ref::steal(PyDict_Copy(tuple_item(s, 3)));
    if (!v.extrapolated_axes) return nullptr;
    return new_boxed(type, std::move(v));
}

}  // namespace

void set_buildup_value_ops() {
    // Both can change (their properties have setters, the dicts are live): no hash.
    set_value_ops(BUILDUP_RESULT_CLASS, {br_state, br_restore, true, true});
    set_value_ops(INTERPOLATION_RESULT_CLASS, {ir_state, ir_restore, true, false});
}

const ClassDef INTERPOLATION_RESULT_CLASS{
    "corvane_core.InterpolationResult",
    "InterpolationResult(value, sigma, is_extrapolated=False, extrapolated_axes=None)\n--\n\n"
    "Result of a BuildupTable interpolation query.",
    &InterpolationResultType,
    make_boxed_type<InterpolationValue>,
    CORVANE_GUARD(ir_repr),
    ir_getset,
    nullptr,
    CORVANE_GUARD(ir_new),
    ir_traverse,
    ir_clear};

}  // namespace corvane::py
