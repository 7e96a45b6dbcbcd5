// Material: composition, fraction type and density, with volume and mass mixing.
#include <cmath>

#include "bindings.hpp"
#include "materials/named_material.hpp"
#include "support/number_format.hpp"

namespace corvane::py {

PyObject* new_material(Material m) { return new_boxed(MaterialType, std::move(m)); }

namespace {

PyObject* material_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static constexpr Signature sig{"Material.__new__", {"composition", "density", "fraction"}, 2};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, kwargs, a)) return nullptr;
    if (!extract_dict(a[0], "composition")) return nullptr;
    double density;
    if (!extract_double(a[1], "density", density)) return nullptr;
    std::string fraction = "mass";
    if (a[2] && !extract_str(a[2], "fraction", fraction)) return nullptr;

    Composition composition;
    composition.reserve(static_cast<std::size_t>(dict_size(a[0])));
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(a[0], &pos, &key, &value)) {
        Ref hold_key = Ref::borrow(key), hold_value = Ref::borrow(value);
        if (!PyUnicode_Check(key)) {
            set_cannot_convert(key, "PyString");
            return nullptr;
        }
        std::string text;
        if (!utf8_text(key, text)) return nullptr;
        double f;
        if (!to_double(value, f)) return nullptr;
        composition.emplace_back(std::move(text), f);
    }
    Status valid = validate_material(composition, density);
    if (!valid) return raise_calc_error(valid.error());
    // The densest element, osmium, has 22.6 g/cm3: above 30 the density is most likely in kg/m3.
    if (density > 30.0 && std::isfinite(density) &&
        !warn_unit_slip("density " + format_plain(density) +
                        " g/cm\u00b3 is above 30 g/cm\u00b3: densities are in "
                        "g/cm\u00b3 (no material is denser than 22.6; " +
                        format_plain(density) + " kg/m\u00b3 is " + format_plain(density / 1000.0) + " g/cm\u00b3)"))
        return nullptr;
    return new_material(Material(std::move(composition), std::move(fraction), density));
}

PyObject* material_composition(PyObject* self, void*) { return new_float_dict(value_of<Material>(self).composition()); }

PyObject* material_nuclide_mass_fractions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Material.nuclide_mass_fractions"};
    if (!parse_args(sig, args, nargs, kwnames)) return nullptr;
    const Result<NuclideFractions>& fractions = value_of<Material>(self).resolved();
    if (!fractions) return raise_calc_error(fractions.error());
    return new_float_dict(*fractions);
}

using MixFunction = Result<Material> (*)(const Material&, double, const Material&, double);

PyObject* mix(const Signature<4>& sig, MixFunction fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Signature<4>::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    double frac_a, frac_b;
    if (!extract_instance(a[0], MaterialType, "mat_a")) return nullptr;
    if (!extract_double(a[1], "frac_a", frac_a)) return nullptr;
    if (!extract_instance(a[2], MaterialType, "mat_b")) return nullptr;
    if (!extract_double(a[3], "frac_b", frac_b)) return nullptr;
    Result<Material> mixed = fn(value_of<Material>(a[0]), frac_a, value_of<Material>(a[2]), frac_b);
    if (!mixed) return raise_calc_error(mixed.error());
    return new_material(std::move(*mixed));
}

PyObject* material_volume_mix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Material.volume_mix", {"mat_a", "frac_a", "mat_b", "frac_b"}, 4};
    return mix(sig, volume_mix, args, nargs, kwnames);
}

PyObject* material_mass_mix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Material.mass_mix", {"mat_a", "frac_a", "mat_b", "frac_b"}, 4};
    return mix(sig, mass_mix, args, nargs, kwnames);
}

PyObject* material_named(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Material.named", {"name"}, 1};
    decltype(sig)::Args a;
    std::string name;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_str(a[0], "name", name)) return nullptr;
    std::optional<Material> m = named_material(name);
    if (!m) {
        std::vector<std::string> closest;
        for (std::string_view n : closest_material_names(name, 5)) closest.emplace_back(n);
        return raise(PyExc_ValueError, "unknown material: " + name + " (closest: " + format_string_list(closest) + ")");
    }
    return new_material(std::move(*m));
}

PyObject* material_library(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"Material.library"};
    if (!parse_args(sig, args, nargs, kwnames)) return nullptr;
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < named_material_count(); ++i) names.push_back(named_material_name(i));
    return new_list(names, [](std::string_view n) { return new_str(n); });
}

PyObject* material_repr(PyObject* self) {
    const Material& m = value_of<Material>(self);
    std::string text = "Material(composition=[";
    bool first = true;
    for (const auto& [key, fraction] : m.composition()) {
        if (!first) text += ", ";
        first = false;
        text += "(" + quote_string(key) + ", " + format_list_float(fraction) + ")";
    }
    text += "], density=" + format_plain(m.density()) + ", fraction='" + m.fraction() + "')";
    return new_str(text);
}

PyGetSetDef material_getset[] = {
    field<&Material::density>("density", "Get the density in g/cm\u00b3."),
    readonly<material_composition>("composition", "Get the composition as a dict."),
    field<&Material::fraction>("fraction", "Get the fraction type (\"mass\" or \"atom\")."),
    {nullptr},
};

PyMethodDef material_methods[] = {
    method<material_nuclide_mass_fractions>("nuclide_mass_fractions",
                                            "nuclide_mass_fractions($self)\n--\n\n"
                                            "Get the resolved nuclide-level mass fractions as a dict.\n"
                                            "All composition entries (elements, nuclides, formulas) are expanded\n"
                                            "to individual nuclides with normalized mass fractions summing to 1.0."),
    static_method<material_volume_mix>(
        "volume_mix",
        "volume_mix(mat_a, frac_a, mat_b, frac_b)\n--\n\n"
        "Mix two materials by volume fraction.\n\n"
        "Returns a new Material with density and composition computed from the\n"
        "volume-weighted combination. Fractions are normalised if they don't sum to 1.\n\n"
        "Args:\n"
        "    mat_a: First material.\n"
        "    frac_a: Volume fraction of first material.\n"
        "    mat_b: Second material.\n"
        "    frac_b: Volume fraction of second material.\n\n"
        "Returns:\n"
        "    New Material with combined composition and volume-averaged density."),
    static_method<material_mass_mix>("mass_mix",
                                     "mass_mix(mat_a, frac_a, mat_b, frac_b)\n--\n\n"
                                     "Mix two materials by mass fraction.\n\n"
                                     "Density is computed with the volume-additive rule\n"
                                     "(1 / rho_mix = w_a / rho_a + w_b / rho_b), matching how dense additives\n"
                                     "combine with a lower-density matrix when each component retains its\n"
                                     "bulk density. Fractions are normalised if they don't sum to 1.\n\n"
                                     "Args:\n"
                                     "    mat_a: First material.\n"
                                     "    frac_a: Mass fraction of first material.\n"
                                     "    mat_b: Second material.\n"
                                     "    frac_b: Mass fraction of second material.\n\n"
                                     "Returns:\n"
                                     "    New Material with combined composition and volume-additive density."),
    static_method<material_named>(
        "named",
        "named(name)\n--\n\n"
        "A material of the PNNL compendium (PNNL-15870 Rev. 2, 411 materials) by name.\n\n"
        "Names as the compendium writes them (\"Concrete, Ordinary (NIST)\", \"Steel, Stainless 304\";\n"
        "Material.library() lists them) or the usual aliases (\"water\", \"air\", \"lead\",\n"
        "\"ordinary concrete\", \"ss304\", \"polyethylene\", \"graphite\", ...), matched without regard\n"
        "to case, spaces and punctuation. An unknown name raises ValueError naming the closest.\n\n"
        "Returns:\n"
        "    An ordinary Material: the compendium's mass fractions (elements of natural isotopic\n"
        "    composition by symbol, isotopically specified ones by nuclide) and density (g/cm\u00b3)."),
    static_method<material_library>("library",
                                    "library()\n--\n\n"
                                    "The names of the 411 materials Material.named knows (PNNL-15870 Rev. 2), sorted."),
    {nullptr},
};

}  // namespace

const ClassDef MATERIAL_CLASS{"corvane_core.Material",
                              "Material(composition, density, fraction=\"mass\")\n--\n\n"
                              "A material defined by composition and density (g/cm\u00b3).\n\n"
                              "Composition keys can be element symbols (\"Fe\"), nuclide names (\"Fe56\"),\n"
                              "or chemical formulas (\"H2O\"). Fractions can be \"mass\" (default) or \"atom\".\n\n"
                              "Args:\n"
                              "    composition: Dict mapping element/nuclide/formula to fraction.\n"
                              "    density: Material density in g/cm\u00b3.\n"
                              "    fraction: \"mass\" (default) or \"atom\".",
                              &MaterialType,
                              make_boxed_type<Material>,
                              CORVANE_GUARD(material_repr),
                              material_getset,
                              material_methods,
                              CORVANE_GUARD(material_new)};

}  // namespace corvane::py

PyObject* corvane::to_python(const Material& m) { return py::new_material(m); }
