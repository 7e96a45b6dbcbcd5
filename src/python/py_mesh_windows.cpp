// Weight windows on a regular or cylindrical mesh over an extended-source problem
// (build_mesh_weight_windows, build_cylindrical_mesh_weight_windows).
#include <cmath>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "planning/mesh_weight_windows.hpp"

namespace corvane::py {

namespace {

// `dimension`: a sequence of three whole numbers (int or anything with __index__, such as a numpy
// integer; bool refused), each from 1 to MAX_MESH_VOXELS.
bool extract_dimension(PyObject* o, std::array<int, 3>& out) {
    Ref fast;
    if (!extract_sequence(o, "dimension", fast)) return false;
    if (sequence_size(fast.get()) != 3) {
        raise(PyExc_ValueError, "argument 'dimension': expected 3 voxel counts (nx, ny, nz)");
        return false;
    }
    for (Py_ssize_t i = 0; i < 3; ++i) {
        PyObject* item = sequence_item(fast.get(), i);
        if (PyBool_Check(item) || !PyIndex_Check(item)) {
            set_cannot_convert(item, "int");
            return wrap_argument_error("dimension");
        }
        Ref index = Ref::steal(PyNumber_Index(item));
        if (!index) return false;
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(index.get(), &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        if (overflow != 0 || v < 1 || v > static_cast<long>(MAX_MESH_VOXELS)) {
            raise(PyExc_ValueError, "mesh dimension must be from 1 to " + std::to_string(MAX_MESH_VOXELS) +
                                        " along each axis, got " + repr_of(item, "?"));
            return false;
        }
        out[static_cast<std::size_t>(i)] = static_cast<int>(v);
    }
    return true;
}

// energy_bounds: None (the default bins) or a sequence of floats.
bool extract_energy_bounds(PyObject* o, std::vector<double>& out) {
    out.clear();
    if (!o || o == Py_None) return true;
    return extract_float_list(o, "energy_bounds", out);
}

bool extract_ratio(PyObject* o, double& out) {
    out = 5.0;
    return !o || extract_double(o, "upper_bound_ratio", out);
}

PyObject* plan_dict(const MeshWeightWindowPlan& plan, const char* mesh) {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    const auto put = [&](const char* key, PyObject* value) {
        Ref v = Ref::steal(value);
        return v && PyDict_SetItemString(d.get(), key, v.get()) == 0;
    };
    const auto [n0, n1, n2] = plan.dimension;
    if (!put("mesh", new_str(mesh)) || !put("dimension", Py_BuildValue("(iii)", n0, n1, n2)) ||
        !put("energy_bounds", new_float_list(plan.energy_bounds)) ||
        !put("lower_bounds", new_double_array(plan.lower_bounds)) ||
        !put("upper_bound_ratio", new_float(plan.upper_bound_ratio)) ||
        !put("detector_doses", new_float_list(plan.detector_doses)) ||
        !put("dose_unit", new_str(dose_unit_symbol(plan.dose_unit))))
        return nullptr;
    return d.release();
}

// Both functions: the problem's seven arguments at a[0..2] and a[first_option..], the mesh's
// arguments between them.
PyObject* plan_for(const ExtendedProblem& problem, Result<MeshVoxels> voxels, PyObject* energy_arg, PyObject* ratio_arg,
                   const char* mesh) {
    if (!voxels) return raise_calc_error(voxels.error());
    std::vector<double> energy_bounds;
    double ratio;
    if (!extract_energy_bounds(energy_arg, energy_bounds) || !extract_ratio(ratio_arg, ratio)) return nullptr;
    auto plan = build_mesh_weight_windows(problem.shields, problem.medium, problem.source, problem.detectors, *voxels,
                                          std::move(energy_bounds), problem.geometry, problem.model, ratio,
                                          problem.order, python_stop_token());
    if (!plan) return raise_standard_buildup_error(plan.error(), problem.standard, "buildup");
    return plan_dict(*plan, mesh);
}

}  // namespace

PyObject* build_mesh_weight_windows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"build_mesh_weight_windows",
                                   {"shields", "source", "detectors", "lower_left", "upper_right", "dimension",
                                    "energy_bounds", "geometry", "buildup", "medium", "order", "upper_bound_ratio"},
                                   6};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    PyObject* problem_args[7] = {a[0], a[1], a[2], a[7], a[8], a[9], a[10]};
    ExtendedProblem problem;
    RegularMeshSpec mesh;
    if (!extract_extended_problem(problem_args, problem) || !extract_point(a[3], "lower_left", mesh.lower_left) ||
        !extract_point(a[4], "upper_right", mesh.upper_right) || !extract_dimension(a[5], mesh.dimension))
        return nullptr;
    return plan_for(problem, regular_mesh_voxels(mesh), a[6], a[11], "regular");
}

PyObject* build_cylindrical_mesh_weight_windows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"build_cylindrical_mesh_weight_windows",
                                   {"shields", "source", "detectors", "r_grid", "z_grid", "phi_grid", "origin",
                                    "energy_bounds", "geometry", "buildup", "medium", "order", "upper_bound_ratio"},
                                   5};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    PyObject* problem_args[7] = {a[0], a[1], a[2], a[8], a[9], a[10], a[11]};
    ExtendedProblem problem;
    CylindricalMeshSpec mesh;
    mesh.phi_grid = {0.0, 2.0 * PI};
    if (!extract_extended_problem(problem_args, problem) || !extract_float_list(a[3], "r_grid", mesh.r_grid) ||
        !extract_float_list(a[4], "z_grid", mesh.z_grid) ||
        (a[5] && a[5] != Py_None && !extract_float_list(a[5], "phi_grid", mesh.phi_grid)) ||
        (a[6] && a[6] != Py_None && !extract_point(a[6], "origin", mesh.origin)))
        return nullptr;
    return plan_for(problem, cylindrical_mesh_voxels(mesh), a[7], a[12], "cylindrical");
}

#define CORVANE_MESH_PLAN_RETURNS                                                                       \
    "Returns:\n"                                                                                        \
    "    dict: 'mesh' ('regular' or 'cylindrical'), 'dimension' (the voxel counts along the mesh's\n"   \
    "    three axes), 'energy_bounds' (eV), 'lower_bounds' (array.array('d') of n_energy x n_voxels\n"  \
    "    lower bounds: energy bin g's block first at g * n_voxels, each block in OpenMC's bin order,\n" \
    "    the first axis fastest), 'upper_bound_ratio', 'detector_doses' (each detector's dose per\n"    \
    "    source photon, the forward responses that weight the detectors) and 'dose_unit'.\n"            \
    "    corvane.attach_mesh_weight_windows makes openmc.WeightWindows of it.\n\n"                      \
    "Raises:\n"                                                                                         \
    "    ValueError: a bad mesh (counts below 1, edges not finite or not increasing, angles outside\n"  \
    "        [0, 2 pi], more than 10,000,000 voxels), no detector, energy bounds that are not\n"        \
    "        increasing or leave a source line out, upper_bound_ratio not > 1, a detector the source\n" \
    "        gives no dose; the errors of calculate_extended_dose."

#define CORVANE_MESH_PLAN_METHOD                                                                      \
    "For each voxel centre v and energy bin g the importance is the point kernel from v to each\n"    \
    "detector d: the response at d of one photon born at v, I_d = c(E) B exp(-tau) / (4 pi r^2),\n"   \
    "at the source lines inside the bin (weighted by intensity; lines below 1 % of the strongest\n"   \
    "left out) or at the bin's upper edge (the most important energy of the bin), the ray traced\n"   \
    "through the shields, the medium and the source's body as calculate_extended_dose traces it,\n"   \
    "with its build-up model (GP by default); r is floored at half the smallest voxel width.\n"       \
    "The windows are CADIS's (Wagner and Haghighat, Nucl. Sci. Eng.\n"                                \
    "128 (1998) 186): the weight a particle should carry is w = R / phi+, here with\n"                \
    "phi+ = sum_d I_d / R_d and R = the number of detectors, R_d the forward dose at d per source\n"  \
    "photon (FW-CADIS-like: every detector weighted by its own response). Each window is centred\n"   \
    "on w: lower = 2 w / (1 + upper_bound_ratio). A source biased by phi+ would start every\n"        \
    "particle at the centre of its window; unbiased, the source's mean of 1 / w is about 1. Bounds\n" \
    "are kept within [1e-30, 1e30]. Photons only.\n\n"

const char build_mesh_weight_windows_doc[] =
    "build_mesh_weight_windows(shields, source, detectors, lower_left, upper_right, dimension,\n"
    "                          energy_bounds=None, geometry='AP', buildup='standard', medium=None,\n"
    "                          order=None, upper_bound_ratio=5.0)\n"
    "--\n\n"
    "Photon weight windows on a regular mesh from the point-kernel adjoint (CADIS).\n\n" CORVANE_MESH_PLAN_METHOD
    "Args:\n"
    "    shields, source, detectors, geometry, buildup, medium, order: as calculate_extended_dose\n"
    "        (order is that of the forward doses).\n"
    "    lower_left, upper_right: the mesh's corners (x, y, z), cm, as openmc.RegularMesh.\n"
    "    dimension: voxels along x, y and z.\n"
    "    energy_bounds: increasing edges in eV, or None: 1 keV, 15 keV, six bins a decade up to\n"
    "        the highest line, and 1.1 times that line.\n"
    "    upper_bound_ratio: upper / lower bound of every window (> 1).\n\n" CORVANE_MESH_PLAN_RETURNS;

const char build_cylindrical_mesh_weight_windows_doc[] =
    "build_cylindrical_mesh_weight_windows(shields, source, detectors, r_grid, z_grid, phi_grid=None,\n"
    "                                      origin=None, energy_bounds=None, geometry='AP',\n"
    "                                      buildup='standard', medium=None, order=None,\n"
    "                                      upper_bound_ratio=5.0)\n"
    "--\n\n"
    "Photon weight windows on a cylindrical mesh from the point-kernel adjoint (CADIS).\n\n"
    "The mesh is openmc.CylindricalMesh's: about the z axis through `origin`, voxels ordered r\n"
    "fastest, then phi, then z. " CORVANE_MESH_PLAN_METHOD
    "Args:\n"
    "    shields, source, detectors, geometry, buildup, medium, order: as calculate_extended_dose.\n"
    "    r_grid: radial edges from >= 0, cm. z_grid: axial edges, cm (relative to the origin).\n"
    "    phi_grid: azimuthal edges in radians within [0, 2 pi]; None: one bin [0, 2 pi].\n"
    "    origin: (x, y, z) of the axis, cm; None: (0, 0, 0).\n"
    "    energy_bounds, upper_bound_ratio: as build_mesh_weight_windows.\n\n" CORVANE_MESH_PLAN_RETURNS;

}  // namespace corvane::py
