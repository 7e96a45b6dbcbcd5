// The shield, source and result classes (Layer, Source, BuildupModel, CalcResult,
// SecondaryGammaResult) and the calculation functions.
#include <algorithm>
#include <cmath>
#include <optional>

#include "bindings.hpp"
#include "support/number_format.hpp"

namespace corvane::py {

namespace {

// Stays null until the class built from LAYER_CLASS, which receives this pointer's address, stores
// its type here. new_boxed, extract_instance and the instance checks below all read it, so the
// Layer type must exist before any of them runs.
PyTypeObject* LayerType = nullptr;
PyTypeObject* CalcResultType = nullptr;
PyTypeObject* BuildupModelType = nullptr;
PyTypeObject* SecondaryGammaResultType = nullptr;
PyTypeObject* SourceType = nullptr;

// ---------------------------------------------------------------------------------------------
// Energy arguments: a float, or a sequence of (energy_eV, weight) tuples.

bool parse_energy(PyObject* o, const char* message, EnergySpec& out) {
    // Two input forms are tried in order: a single float for one energy, then a sequence of
    // (energy, weight) pairs for a spectrum. out.value holds whichever form matched.
    double mono;
    if (to_double(o, mono)) {
        out.value = mono;
        return true;
    }
    // Clears the error left by the failed float conversion, so the pair parser starts with no
    // error pending.
    PyErr_Clear();
    Spectrum spectrum;
    if (float_pairs(o, spectrum)) {
        out.value = std::move(spectrum);
        return true;
    }
    // Drops the pair parser's own error so that the caller's message is the only TypeError raised.
    // Each caller passes a message that names its own argument.
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, message);
    return false;
}

// Shared by the module functions whose energy argument is named energy_ev. source_new passes its
// own message, which names `energy`.
const char ENERGY_EV_MESSAGE[] = "energy_ev must be a float or list of (energy_eV, weight) tuples";

// ---------------------------------------------------------------------------------------------
// Layer

PyObject* layer_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // Only thickness is required. An omitted material reaches a[1] as nullptr, and the check at 52
    // treats that the same as None.
    static constexpr Signature sig{"Layer.__new__", {"thickness", "material"}, 1};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, kwargs, a)) return nullptr;
    Layer layer;
    if (!extract_double(a[0], "thickness", layer.thickness)) return nullptr;
    // With no material given, layer.material stays empty and the layer is void.
    if (a[1] && a[1] != Py_None) {
        // Anything other than a Material or None is rejected here, before any value is copied into
        // the layer.
        if (!extract_instance(a[1], MaterialType, "material")) return nullptr;
        // The Material value is copied into the Layer, so later changes to the Python Material
        // object do not reach this layer.
        layer.material = value_of<Material>(a[1]);
    }
    // The thickness is validated only after the material is set. A bad thickness is reported as a
    // calculation error, not as an argument-type error.
    Status valid = validate_thickness(layer.thickness);
    if (!valid) return raise_calc_error(valid.error());
    return new_boxed(LayerType, std::move(layer));
}

PyObject* layer_has_material(PyObject* self, void*) {
    // The Python bool is True exactly when the optional holds a Material, so a void layer gives
    // False.
    return PyBool_FromLong(value_of<Layer>(self).material.has_value());
}

PyObject* layer_repr(PyObject* self) {
    const Layer& layer = value_of<Layer>(self);
    // The material itself is never printed, only whether one is present. For example, a 2 cm void
    // layer shows as "Layer(thickness=2, void)", with the number as format_plain writes it.
    return new_str("Layer(thickness=" + format_plain(layer.thickness) +
                   (layer.material ? ", material=...)" : ", void)"));
}

// The {nullptr} entry ends the table, as CPython requires for getset arrays. The `material` field
// reads back None for a void layer.
PyGetSetDef layer_getset[] = {
    field<&Layer::thickness>("thickness", "Get the layer thickness in cm."),
    readonly<layer_has_material>("has_material", "Check if this layer has a material (False = void)."),
    field<&Layer::material>("material", "Get the material (None for void layers)."),
    {nullptr},
};

}  // namespace

// The "\n--\n\n" after the first docstring line is CPython's text-signature marker, which gives
// Python introspection the argument list. The two trailing handlers are wrapped by CORVANE_GUARD
// before they are installed.
const ClassDef LAYER_CLASS{"corvane_core.Layer",
                           "Layer(thickness, material=None)\n--\n\n"
                           "A spherical shell layer with thickness (cm) and optional material.\n\n"
                           "Layers stack outward from the source. A layer with no material is void.\n\n"
                           "Args:\n"
                           "    thickness: Layer thickness in cm.\n"
                           "    material: Material filling the layer, or None for a void layer.",
                           &LayerType,
                           make_boxed_type<Layer>,
                           CORVANE_GUARD(layer_repr),
                           layer_getset,
                           nullptr,
                           CORVANE_GUARD(layer_new)};

namespace {

// ---------------------------------------------------------------------------------------------
// Source

// Photons below 1 keV (the tables start at 1 keV) or neutrons above 1 GeV are most likely an
// energy written in keV or MeV, or in eV for a neutron; the value stays as given.
bool warn_energy_unit_slip(const Source& source) {
    // The test depends on the particle. A photon is flagged strictly between 0 and 1e3 eV, for
    // example 0.662 typed as if in MeV. A neutron is flagged above 1e9 eV only when the value is
    // finite, so infinity is never reported as a unit slip.
    const bool photon = source.particle == Particle::Photon;
    auto slip = [&](double e) { return photon ? (e > 0.0 && e < 1e3) : (e > 1e9 && std::isfinite(e)); };
    // Only the first offending energy is kept. In a spectrum, the loop stops at the first line
    // that trips the test, and later lines are not examined.
    std::optional<double> first;
    if (source.energy.is_mono()) {
        if (slip(source.energy.mono())) first = source.energy.mono();
    } else {
        for (const auto& [energy, weight] : source.energy.spectrum()) {
            if (slip(energy)) {
                first = energy;
                break;
            }
        }
    }
    // Nothing to report, so the source is accepted silently.
    if (!first) return true;
    const std::string e = format_plain(*first);
    // The photon message also shows what the value would be in eV if it had been meant as MeV. For
    // a first value of 0.662 it pairs 0.662 with 0.662 × 1e6 = 662000, both as format_plain writes
    // them.
    return warn_unit_slip(photon ? "photon energy " + e + " eV is below 1 keV: energies are in eV (" + e + " MeV is " +
                                       format_plain(*first * 1e6) + " eV)"
                                 : "neutron energy " + e + " eV is above 1 GeV: energies are in eV");
}

PyObject* source_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // Both particle and energy are required, so neither slot is checked for nullptr below.
    static constexpr Signature sig{"Source.__new__", {"particle", "energy"}, 2};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, kwargs, a)) return nullptr;
    std::string particle;
    Source source;
    // The text must be exactly "neutron" or "photon". Either the string extraction or
    // parse_particle sets the Python error that is returned.
    if (!extract_str(a[0], "particle", particle) || !parse_particle(particle, "particle", source.particle))
        return nullptr;
    // The message names `energy`, the keyword of this constructor, rather than the energy_ev used
    // by the module functions.
    if (!parse_energy(a[1], "energy must be a float or list of (energy_eV, weight) tuples", source.energy))
        return nullptr;
    // The unit check runs on the parsed source before the object is built. A false return from the
    // warning ends construction with nullptr, and no Source is created.
    if (!warn_energy_unit_slip(source)) return nullptr;
    return new_boxed(SourceType, std::move(source));
}

PyObject* source_repr(PyObject* self) {
    const Source& s = value_of<Source>(self);
    // A single energy prints with no decimals. A spectrum prints only its count, so three (energy,
    // weight) pairs give "3 lines".
    std::string energy = s.energy.is_mono() ? format_fixed(s.energy.mono(), 0) + " eV"
                                            : std::to_string(s.energy.spectrum().size()) + " lines";
    return new_str(std::string("Source(particle='") + particle_name(s.particle) + "', energy=" + energy + ")");
}

// The energy getter converts through to_python(EnergySpec) at the end of this document. It returns
// a float or a list of pairs, the same two forms the constructor accepts.
PyGetSetDef source_getset[] = {
    field<&Source::particle>("particle", "Get the particle type (\"neutron\" or \"photon\")."),
    field<&Source::energy>("energy",
                           "Get the energy specification (eV).\n\n"
                           "Returns a float (eV) for monoenergetic, or list of (energy_eV, weight) for a spectrum."),
    {nullptr},
};

}  // namespace

// Source has both a constructor and a repr. The energy unit check runs only when a Source is built
// through source_new.
const ClassDef SOURCE_CLASS{"corvane_core.Source",
                            "Source(particle, energy)\n--\n\n"
                            "A radiation source with particle type and energy (eV).\n\n"
                            "Args:\n"
                            "    particle: \"neutron\" or \"photon\".\n"
                            "    energy: Energy in eV (float), or list of (energy_eV, weight) tuples for a spectrum.",
                            &SourceType,
                            make_boxed_type<Source>,
                            CORVANE_GUARD(source_repr),
                            source_getset,
                            nullptr,
                            CORVANE_GUARD(source_new)};

namespace {

// ---------------------------------------------------------------------------------------------
// BuildupModel

PyObject* new_model(BuildupModel m) { return new_boxed(BuildupModelType, std::move(m)); }

// The signature has no parameters, so any argument passed to none() is rejected by parse_args.
PyObject* model_none(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupModel.none"};
    if (!parse_args(sig, args, nargs, kwnames)) return nullptr;
    return new_model(BuildupModel::none());
}

// The models of fixed coefficients: each argument a float, named as its parameter.
template <const auto& Sig, auto Make, std::size_t... I>
PyObject* model_of_floats(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::index_sequence<I...>) {
    // Sig must be an object with static storage, because it is bound to a reference template
    // parameter. That is why the signatures at 198–201 live at namespace scope.
    typename std::remove_cvref_t<decltype(Sig)>::Args a;
    double values[sizeof...(I)];
    // The fold converts the arguments left to right and short-circuits. The first argument that is
    // not a float stops the chain, and its error is the one raised.
    if (!parse_args(Sig, args, nargs, kwnames, a) || !(extract_double(a[I], Sig.params[I], values[I]) && ...))
        return nullptr;
    // Make receives the floats in parameter order. For TAYLOR the call is BuildupModel::taylor(a,
    // alpha1, alpha2).
    return new_model(Make(values[I]...));
}

template <const auto& Sig, auto Make>
PyObject* model_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The index sequence has one index per declared parameter, so GEOMETRIC_PROGRESSION expands to
    // 0..4 and yields five extract_double calls.
    return model_of_floats<Sig, Make>(args, nargs, kwnames, std::make_index_sequence<Sig.params.size()>{});
}

// Adapts five separate floats to the single braced group that geometric_progression takes. The
// order b, c, a, xk, d must match GEOMETRIC_PROGRESSION's parameter list.
BuildupModel gp_model(double b, double c, double a, double xk, double d) {
    return BuildupModel::geometric_progression({b, c, a, xk, d});
}

// All four take every parameter as required; the trailing count equals the number of names.
constexpr Signature LINEAR{"BuildupModel.linear", {"a"}, 1};
constexpr Signature TAYLOR{"BuildupModel.taylor", {"a", "alpha1", "alpha2"}, 3};
constexpr Signature CONSTANT{"BuildupModel.constant", {"value"}, 1};
constexpr Signature GEOMETRIC_PROGRESSION{"BuildupModel.geometric_progression", {"b", "c", "a", "xk", "d"}, 5};

PyObject* model_polynomial(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupModel.polynomial", {"coeffs"}, 1};
    decltype(sig)::Args a;
    std::vector<double> coeffs;
    // The whole list is converted before the model is built. A single non-float element fails the
    // call with an error that names "coeffs".
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_float_list(a[0], "coeffs", coeffs)) return nullptr;
    return new_model(BuildupModel::polynomial(std::move(coeffs)));
}

constexpr const char* MULTILAYER_RULES[3] = {"outermost", "largest", "broder"};  // MultilayerRule order

PyObject* model_ans643(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Both parameters are optional. An omitted argument arrives as nullptr, which is distinct from
    // an explicit None.
    static constexpr Signature sig{"BuildupModel.ans643", {"medium", "rule"}, 0};
    decltype(sig)::Args a;
    if (!parse_args(sig, args, nargs, kwnames, a)) return nullptr;
    std::optional<std::size_t> medium;
    std::optional<Material> material;
    // An omitted medium and None both leave medium and material empty. Such a model takes its
    // medium from the layers of a calculation.
    if (a[0] != nullptr && a[0] != Py_None) {
        // A Material is tested first; it keeps its full value for the interpolation by equivalent
        // atomic number. A string is looked up among the named media. Any other type is a
        // TypeError.
        if (PyObject_TypeCheck(a[0], MaterialType)) {
            material = value_of<Material>(a[0]);
        } else if (PyUnicode_Check(a[0])) {
            std::string name;
            if (!extract_str(a[0], "medium", name)) return nullptr;
            auto found = find_gp_medium(name);
            // An unknown medium name is reported through find_gp_medium's own error, as a
            // calculation error.
            if (!found) return raise_calc_error(found.error());
            medium = *found;
        } else {
            return raise(PyExc_TypeError, "argument 'medium': '" + type_name(a[0]) +
                                              "' object is not a medium name, a Material or None");
        }
    }
    // Outermost is the default. An omitted rule therefore never conflicts with a given medium.
    MultilayerRule rule = MultilayerRule::Outermost;
    if (a[1] != nullptr) {
        std::string name;
        if (!extract_str(a[1], "rule", name)) return nullptr;
        const auto* end = std::end(MULTILAYER_RULES);
        // The comparison is an exact, case-sensitive match against the three names.
        const auto* it = std::find_if(std::begin(MULTILAYER_RULES), end, [&](const char* r) { return name == r; });
        if (it == end)
            return raise(PyExc_ValueError,
                         "unknown multilayer rule: " + name + " (expected outermost, largest, or broder)");
        // The pointer difference is the position in MULTILAYER_RULES, so "largest" becomes
        // MultilayerRule value 1.
        rule = static_cast<MultilayerRule>(it - std::begin(MULTILAYER_RULES));
        // Any rule except the default is refused together with a medium. An explicit "outermost"
        // next to a medium is accepted, because it equals the default.
        if ((medium || material) && rule != MultilayerRule::Outermost)
            return raise(PyExc_ValueError, "a multilayer rule applies only to ans643() without a medium");
    }
    return new_model(BuildupModel::ans643(medium, std::move(material), rule));
}

PyObject* model_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"BuildupModel.evaluate", {"mfp", "energy_ev"}, 1};
    decltype(sig)::Args a;
    // energy stays NaN when energy_ev is omitted or None. The analytic models receive that NaN,
    // while the ans643 checks below stop the call before the NaN is used.
    double mfp, energy = std::nan("");
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_double(a[0], "mfp", mfp)) return nullptr;
    if (a[1] != nullptr && a[1] != Py_None && !extract_double(a[1], "energy_ev", energy)) return nullptr;
    const BuildupModel& m = value_of<BuildupModel>(self);
    // An ans643 model needs two things to evaluate on its own: a medium, either a named one or a
    // Material, and an explicit energy. Without a medium it only has meaning inside a layered
    // calculation.
    if (m.kind == BuildupModel::Kind::Ans643) {
        if (!m.medium && !m.material)
            return raise(PyExc_ValueError,
                         "ans643() without a medium takes its medium from the layers of a "
                         "calculation: give a medium to evaluate it");
        if (a[1] == nullptr || a[1] == Py_None) return raise(PyExc_ValueError, "ans643() needs energy_ev to evaluate");
    }
    // Any failure reported by buildup_at_depth, such as a depth or energy it refuses, is raised as
    // a calculation error.
    auto b = buildup_at_depth(m, mfp, energy);
    if (!b) return raise_calc_error(b.error());
    return new_float(*b);
}

PyObject* model_repr(PyObject* self) {
    const BuildupModel& m = value_of<BuildupModel>(self);
    // Each case rebuilds the factory call that would recreate the model. A constant model keeps
    // its value in m.a, which is why the Constant case reads that field.
    switch (m.kind) {
        case BuildupModel::Kind::None:
            return new_str("BuildupModel.none()");
        case BuildupModel::Kind::Linear:
            return new_str("BuildupModel.linear(a=" + format_plain(m.a) + ")");
        case BuildupModel::Kind::Polynomial:
            return new_str("BuildupModel.polynomial(coeffs=" + format_float_list(m.coeffs) + ")");
        case BuildupModel::Kind::Taylor:
            return new_str("BuildupModel.taylor(a=" + format_plain(m.a) + ", alpha1=" + format_plain(m.alpha1) +
                           ", alpha2=" + format_plain(m.alpha2) + ")");
        case BuildupModel::Kind::Constant:
            return new_str("BuildupModel.constant(value=" + format_plain(m.a) + ")");
        case BuildupModel::Kind::GeometricProgression:
            return new_str("BuildupModel.geometric_progression(b=" + format_plain(m.gp.b) +
                           ", c=" + format_plain(m.gp.c) + ", a=" + format_plain(m.gp.a) +
                           ", xk=" + format_plain(m.gp.xk) + ", d=" + format_plain(m.gp.d) + ")");
        case BuildupModel::Kind::Ans643: {
            std::string text = "BuildupModel.ans643(";
            if (m.medium) {
                text += "medium=" + quote_string(gp_medium_name(*m.medium));
            } else if (m.material) {
                // A temporary Python Material is built only to borrow its repr. If that repr can't
                // be produced, repr_of falls back to "Material(...)", and a failure to build the
                // object ends the repr with the pending error.
                Ref material = Ref::steal(new_material(*m.material));
                if (!material) return nullptr;
                text += "medium=" + repr_of(material.get(), "Material(...)");
            } else if (m.rule != MultilayerRule::Outermost) {
                text += "rule=" + quote_string(MULTILAYER_RULES[static_cast<int>(m.rule)]);
            }
            return new_str(text + ")");
        }
    }
    // Every kind listed in the switch returns inside it. This line is reached only by a kind value
    // that matches none of the cases.
    return new_str("BuildupModel.none()");
}

// The five factories are static methods built by the templates above. evaluate is the only method
// that reads an existing model.
PyMethodDef model_methods[] = {
    static_method<model_none>("none", "none()\n--\n\nNo build-up correction (B = 1)."),
    static_method<model_method<LINEAR, BuildupModel::linear>>("linear",
                                                              "linear(a)\n--\n\nLinear build-up: B = 1 + a * mu_t."),
    static_method<model_polynomial>(
        "polynomial", "polynomial(coeffs)\n--\n\nPolynomial build-up: B = 1 + a1*(mu_t) + a2*(mu_t)^2 + ..."),
    static_method<model_method<TAYLOR, BuildupModel::taylor>>(
        "taylor",
        "taylor(a, alpha1, alpha2)\n--\n\nTaylor build-up: B = A*exp(-alpha1*mu_t) + (1-A)*exp(-alpha2*mu_t)."),
    static_method<model_method<CONSTANT, BuildupModel::constant>>(
        "constant",
        "constant(value)\n--\n\nConstant build-up: B = value (fixed scalar, e.g. from MC-computed buildup)."),
    static_method<model_method<GEOMETRIC_PROGRESSION, gp_model>>(
        "geometric_progression",
        "geometric_progression(b, c, a, xk, d)\n--\n\n"
        "Geometric-progression (GP) build-up: B = 1 + (b-1)*(K^mu_t - 1)/(K - 1),\n"
        "K = c*mu_t^a + d*(tanh(mu_t/xk - 2) - tanh(-2))/(1 - tanh(-2)) (B = 1 + (b-1)*mu_t when K = 1).\n"
        "Fixed coefficients at the optical thickness as given; ans643() picks them by energy."),
    static_method<model_ans643>(
        "ans643",
        "ans643(medium=None, rule='outermost')\n--\n\n"
        "GP exposure build-up of ANSI/ANS-6.4.3-1991 for photons, at each source energy.\n\n"
        "At each energy (15 keV to 15 MeV) the GP coefficients of the medium are interpolated\n"
        "linearly in log energy (never across a K edge) and B is evaluated at x, the stack's depth\n"
        "in mean free paths without coherent scattering, as the tables count it (up to 40).\n"
        "The uncollided flux counts coherent scattering as removal, so the factor applied and\n"
        "reported is B(x) * exp(mu_t - x). A spectrum reports the dose-weighted mean factor.\n"
        "Neutron sources and energies outside the range raise ValueError. A path deeper than\n"
        "40 mean free paths takes the factor at 40 (the tables end there; the results'\n"
        "paths_beyond_buildup_range counts such paths); evaluate() beyond 40 raises ValueError.\n\n"
        "Args:\n"
        "    medium: One of the 26 media of the tables (\"air\", \"aluminum\", \"argon\",\n"
        "        \"beryllium\", \"boron\", \"calcium\", \"carbon\", \"concrete\", \"copper\",\n"
        "        \"gadolinium\", \"iron\", \"lanthanum\", \"lead\", \"magnesium\", \"molybdenum\",\n"
        "        \"nitrogen\", \"oxygen\", \"phosphorus\", \"potassium\", \"silicon\", \"sodium\",\n"
        "        \"sulfur\", \"tin\", \"tungsten\", \"uranium\", \"water\"); a Material, whose\n"
        "        coefficients are interpolated between the two elements that bracket its\n"
        "        equivalent atomic number (from the ratio of Compton to total attenuation);\n"
        "        or None: the layers' materials, by `rule`.\n"
        "    rule: Without a medium: \"outermost\" (the outermost material layer's factor at the\n"
        "        whole depth, the usual choice), \"largest\" (the largest layer factor, on the\n"
        "        safe side) or \"broder\" (Broder's sum over the layers)."),
    method<model_evaluate>("evaluate",
                           "evaluate($self, mfp, energy_ev=None)\n--\n\n"
                           "Build-up factor at a depth of `mfp` (the optical thickness mu_t for the\n"
                           "analytic models). For ans643() with a medium: the GP factor of an infinite\n"
                           "medium at `mfp` mean free paths without coherent scattering and at\n"
                           "`energy_ev` (required), as tabulated in ANSI/ANS-6.4.3-1991."),
    {nullptr},
};

}  // namespace

// Unlike Layer and Source, no __new__ handler is listed. The static factories are the shown ways
// to build a model, and the class has no getset table.
const ClassDef BUILDUP_MODEL_CLASS{"corvane_core.BuildupModel",
                                   "BuildupModel()\n--\n\nBuild-up factor model.",
                                   &BuildupModelType,
                                   make_boxed_type<BuildupModel>,
                                   CORVANE_GUARD(model_repr),
                                   nullptr,
                                   model_methods};

namespace {

// ---------------------------------------------------------------------------------------------
// CalcResult

PyObject* new_calc_result(FluxResult r) { return new_boxed(CalcResultType, std::move(r)); }

PyObject* calc_scale(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"CalcResult.scale", {"strength"}, 1};
    // scaled_copy supplies the factor and the copy. The lambda multiplies flux and, only when a
    // dose exists, the dose. Transmission, optical thickness and the build-up factor are left as
    // they are.
    return scaled_copy<FluxResult>(sig, self, args, nargs, kwnames, CalcResultType, [](FluxResult& r, double factor) {
        r.flux *= factor;
        if (r.dose) *r.dose *= factor;
    });
}

PyObject* calc_dose_rate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"CalcResult.dose_rate", {"unit"}, 0};
    decltype(sig)::Args a;
    const FluxResult& r = value_of<FluxResult>(self);
    double factor;
    // The unit is resolved before the dose is checked for. An unknown unit therefore raises
    // ValueError even on a flux result that would otherwise return None.
    if (!parse_args(sig, args, nargs, kwnames, a) || !dose_rate_unit_factor(a[0], r.dose_unit, factor)) return nullptr;
    if (!r.dose) Py_RETURN_NONE;
    // Suppose the factor for "mSv/h" is 3.6e6 (1000 mSv per Sv times 3600 s per h, with the dose
    // read as Sv/s). A stored dose of 2e-9 then gives 7.2e-3.
    return new_float(*r.dose * factor);
}

PyObject* calc_repr(PyObject* self) {
    const FluxResult& r = value_of<FluxResult>(self);
    std::string text = "CalcResult(flux=" + format_sci3(r.flux);
    // The dose appears only when one was computed. A flux result shows flux, transmission and
    // source strength.
    if (r.dose) text += ", dose=" + format_sci3(*r.dose);
    text += ", transmission=" + format_sci3(r.transmission_fraction) +
            ", source_strength=" + format_sci3(r.source_strength) + ")";
    return new_str(text);
}

// Every entry is a direct field of FluxResult. `dose` reads back None when the optional is empty.
PyGetSetDef calc_getset[] = {
    field<&FluxResult::flux>("flux",
                             "Flux at the outer surface (geometry \u00d7 transmission \u00d7 B). Per source\n"
                             "particle when `source_strength == 1.0`; otherwise scaled by that\n"
                             "strength."),
    field<&FluxResult::dose>("dose",
                             "Dose at the outer surface (None if dose conversion was not applied).\n"
                             "Per source particle when `source_strength == 1.0`; otherwise scaled\n"
                             "by that strength. The unit follows the unit of the strength supplied:\n"
                             "particles/sec gives Sv/s, particles/hr gives Sv/hr, particles/shot\n"
                             "gives Sv/shot."),
    field<&FluxResult::optical_thickness>("optical_thickness",
                                          "Total optical thickness (sum of \u03a3_r,i \u00d7 t_i)."),
    field<&FluxResult::transmission_fraction>("transmission_fraction",
                                              "Transmission fraction exp(-optical_thickness)."),
    field<&FluxResult::buildup_factor>("buildup_factor", "Build-up factor applied."),
    field<&FluxResult::total_distance_cm>("total_distance_cm", "Total distance from source to outer surface (cm)."),
    field<&FluxResult::source_strength>("source_strength",
                                        "Source strength baked into `flux` and `dose`. 1.0 means per source\n"
                                        "particle (unscaled)."),
    // Beyond the specified properties.
    field<&FluxResult::paths_beyond_buildup_range>(
        "paths_beyond_buildup_range",
        "Source lines (1 for one energy) whose GP build-up path (BuildupModel.ans643) is\n"
        "deeper than the tables reach (40 mean free paths): their factor is the one at 40,\n"
        "a lower bound of the GP factor, on an uncollided flux below exp(-40). 0 otherwise."),
    {nullptr},
};

// Both methods leave the result they are called on untouched. scale returns a new object, and
// dose_rate returns a float or None.
PyMethodDef calc_methods[] = {
    method<calc_scale>("scale",
                       "scale($self, strength)\n--\n\n"
                       "Scale the per-source-particle flux and dose by an absolute source\n"
                       "strength. Returns a new CalcResult; the original is unchanged. Calling\n"
                       "`.scale()` again replaces the previous strength rather than compounding."),
    method<calc_dose_rate>(
        "dose_rate",
        "dose_rate($self, unit=None)\n--\n\n"
        "The dose as a rate in unit, taking the source strength as particles per second:\n"
        "\"[prefix]unit/time\" with unit Sv or rem (the geometries and \"H*(10)\"), Gy, rad or R\n"
        "(\"air-kerma\" and \"exposure\"; 1 R = 8.764 mGy of air kerma), prefix p, n, \u00b5 (or u),\n"
        "m or none, time s or h: \"mSv/h\", \"\u00b5Sv/h\", \"mrem/h\", \"mR/h\", \"\u00b5Gy/h\".\n"
        "None: the dose's own unit per hour (Sv/h, Gy/h or R/h). None for a flux result."),
    {nullptr},
};

}  // namespace

const ClassDef CALC_RESULT_CLASS{"corvane_core.CalcResult",
                                 "CalcResult()\n--\n\nResult of a flux or dose calculation.",
                                 &CalcResultType,
                                 make_boxed_type<FluxResult>,
                                 CORVANE_GUARD(calc_repr),
                                 calc_getset,
                                 calc_methods};

namespace {

// ---------------------------------------------------------------------------------------------
// SecondaryGammaResult

PyObject* gamma_repr(PyObject* self) {
    const SecondaryGammaDose& r = value_of<SecondaryGammaDose>(self);
    // The labels are shortened forms of the attribute names. Values are printed in the
    // three-significant-figure format of sci3_repr.
    return sci3_repr("SecondaryGammaResult", {{"neutron", r.neutron_dose},
                                              {"gamma", r.secondary_photon_dose},
                                              {"total", r.total_dose},
                                              {"source_strength", r.source_strength}});
}

PyObject* gamma_scale(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"SecondaryGammaResult.scale", {"strength"}, 1};
    return scaled_copy<SecondaryGammaDose>(
        sig, self, args, nargs, kwnames, SecondaryGammaResultType, [](SecondaryGammaDose& r, double factor) {
            // All three doses are multiplied by the same factor, so total_dose stays equal to
            // neutron plus secondary photon dose. total_distance_cm is left unchanged.
            for (double* dose : {&r.neutron_dose, &r.secondary_photon_dose, &r.total_dose}) *dose *= factor;
        });
}

// The three dose fields carry the same per-source-particle convention as CalcResult's flux and
// dose.
PyGetSetDef gamma_getset[] = {
    field<&SecondaryGammaDose::neutron_dose>(
        "neutron_dose",
        "Direct (uncollided) neutron dose at the detector. Per source particle\nwhen `source_strength == 1.0`."),
    field<&SecondaryGammaDose::secondary_photon_dose>(
        "secondary_photon_dose",
        "Secondary gamma dose at the detector. Per source particle when\n`source_strength == 1.0`."),
    field<&SecondaryGammaDose::total_dose>(
        "total_dose", "Total dose: neutron + secondary gamma. Per source particle when\n`source_strength == 1.0`."),
    field<&SecondaryGammaDose::total_distance_cm>("total_distance_cm", "Total distance from source to detector (cm)."),
    field<&SecondaryGammaDose::source_strength>(
        "source_strength", "Source strength baked into the dose fields. 1.0 means per source\nparticle (unscaled)."),
    {nullptr},
};

// SecondaryGammaResult offers only scale, with no dose_rate counterpart.
PyMethodDef gamma_methods[] = {
    method<gamma_scale>("scale",
                        "scale($self, strength)\n--\n\n"
                        "Scale the per-source-particle doses by an absolute source strength.\n"
                        "Returns a new SecondaryGammaResult; calling `.scale()` again replaces\n"
                        "the previous strength rather than compounding."),
    {nullptr},
};

}  // namespace

// The result class exposes its getset fields and a single scale method.
const ClassDef SECONDARY_GAMMA_RESULT_CLASS{
    "corvane_core.SecondaryGammaResult",
    "SecondaryGammaResult()\n--\n\nResult of a coupled neutron \u2192 gamma dose calculation.",
    &SecondaryGammaResultType,
    make_boxed_type<SecondaryGammaDose>,
    CORVANE_GUARD(gamma_repr),
    gamma_getset,
    gamma_methods};

namespace {

// ---------------------------------------------------------------------------------------------
// Calculation helpers

PyObject* transmission_result(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle) {
    // The transmission comes back as a plain float, not a CalcResult, so there is nothing to scale
    // afterwards.
    Result<double> t = stack_transmission(layers, energy, particle);
    if (!t) return raise_calc_error(t.error());
    return new_float(*t);
}

PyObject* flux_result(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle,
                      const BuildupModel& model) {
    // Flux and dose both produce a FluxResult boxed as CalcResult; only the core routine differs.
    Result<FluxResult> r = stack_flux(layers, energy, particle, model);
    if (!r) return raise_calc_error(r.error());
    return new_calc_result(std::move(*r));
}

PyObject* dose_result(const std::vector<Layer>& layers, const EnergySpec& energy, Particle particle,
                      const std::string& geometry, const BuildupModel& model) {
    Result<FluxResult> r = point_kernel_dose(layers, energy, particle, geometry, model);
    if (!r) return raise_calc_error(r.error());
    return new_calc_result(std::move(*r));
}

// `buildup` of the particle-specific functions: None or a BuildupModel only.
bool extract_model(PyObject* o, BuildupModel& out) {
    // An omitted buildup and None both mean no correction. Unlike resolve_buildup, this accepts
    // only a BuildupModel, not a BuildupResult or an InterpolationResult.
    if (!o || o == Py_None) {
        out = BuildupModel::none();
        return true;
    }
    if (!extract_instance(o, BuildupModelType, "buildup")) return false;
    out = value_of<BuildupModel>(o);
    return true;
}

// The neutron and photon entry points share this body. Only the particle and the signature differ.
PyObject* transmission_fraction(Particle particle, const Signature<2>& sig, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    Signature<2>::Args a;
    std::vector<Layer> layers;
    // Layers are checked before the energy, so a call with bad layers and a bad energy reports the
    // layers.
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers(a[0], "layers", layers)) return nullptr;
    EnergySpec energy;
    if (!parse_energy(a[1], ENERGY_EV_MESSAGE, energy)) return nullptr;
    return transmission_result(layers, energy, particle);
}

PyObject* uncollided_flux(Particle particle, const Signature<3>& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    Signature<3>::Args a;
    std::vector<Layer> layers;
    BuildupModel model;
    // The buildup argument is checked before the energy, even though it comes later in the
    // signature.
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers(a[0], "layers", layers) ||
        !extract_model(a[2], model))
        return nullptr;
    EnergySpec energy;
    if (!parse_energy(a[1], ENERGY_EV_MESSAGE, energy)) return nullptr;
    return flux_result(layers, energy, particle, model);
}

PyObject* dose_rate(Particle particle, const Signature<4>& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
    Signature<4>::Args a;
    std::vector<Layer> layers;
    std::string geometry;
    BuildupModel model;
    // The geometry name is validated only after the buildup argument is extracted. A bad model is
    // therefore reported ahead of an unknown geometry.
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers(a[0], "layers", layers) ||
        !extract_str(a[2], "geometry", geometry) || !extract_model(a[3], model) || !check_geometry_name(geometry))
        return nullptr;
    EnergySpec energy;
    if (!parse_energy(a[1], ENERGY_EV_MESSAGE, energy)) return nullptr;
    return dose_result(layers, energy, particle, geometry, model);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared conversions

PyObject* sci3_repr(std::string_view name, std::initializer_list<std::pair<const char*, double>> fields) {
    std::string text(name);
    text += '(';
    for (const auto& [label, value] : fields) {
        // A separator is added before every field except the first, which still follows the '('.
        // Two fields give "Name(a=…, b=…)", and an empty list gives "Name()".
        if (text.back() != '(') text += ", ";
        text += std::string(label) + "=" + format_sci3(value);
    }
    return new_str(text + ")");
}

bool parse_particle(const std::string& text, const char* what, Particle& out) {
    // The match is exact and case-sensitive, so "Photon" is rejected with a message that names
    // `what`.
    if (text == "neutron") {
        out = Particle::Neutron;
    } else if (text == "photon") {
        out = Particle::Photon;
    } else {
        raise(PyExc_ValueError, std::string(what) + " must be 'neutron' or 'photon', got '" + text + "'");
        return false;
    }
    return true;
}

bool extract_layers(PyObject* o, const char* name, std::vector<Layer>& out) {
    // Each list item must be a Layer. Its value is copied into out, and the first non-Layer item
    // fails the whole list with an error that names `name`.
    return extract_list(o, name, out, [name](PyObject* item, Layer& layer) {
        if (!extract_instance(item, LayerType, name)) return false;
        layer = value_of<Layer>(item);
        return true;
    });
}

bool extract_source(PyObject* o, const char* name, Source& out) {
    // The Source value is copied out, so the calculations work on a snapshot rather than on the
    // Python object.
    if (!extract_instance(o, SourceType, name)) return false;
    out = value_of<Source>(o);
    return true;
}

bool extract_layers_and_source(PyObject* const* a, std::vector<Layer>& layers, Source& source) {
    // Layers are read from a[0] and the source from a[1]. Callers must have parsed arguments into
    // that order.
    return extract_layers(a[0], "layers", layers) && extract_source(a[1], "source", source);
}

bool extract_dose_arguments(PyObject* const* a, DoseArguments& out, const char* neutron_only) {
    // Layers, source, geometry string and geometry name are checked in that order. The first
    // failure sets the Python error and stops the rest.
    if (!extract_layers_and_source(a, out.layers, out.source) || !extract_str(a[2], "geometry", out.geometry) ||
        !check_geometry_name(out.geometry))
        return false;
    // When neutron_only is non-null it names the calling function, and photon sources are refused.
    // A null value lets either particle through.
    if (neutron_only && out.source.particle == Particle::Photon) {
        raise(PyExc_ValueError, std::string(neutron_only) + " requires a neutron source");
        return false;
    }
    return true;
}

bool check_geometry_name(const std::string& geometry) {
    // check_dose_name's message becomes the ValueError text, and its ok() result is what the
    // caller sees.
    auto ok = check_dose_name(geometry);
    if (!ok) raise(PyExc_ValueError, ok.message());
    return ok.ok();
}

bool dose_rate_unit_factor(PyObject* unit_arg, DoseUnit dose_unit, double& factor) {
    // The default is the dose's own unit per hour. A dose unit whose symbol is "Sv" defaults to
    // "Sv/h".
    std::string unit = std::string(dose_unit_symbol(dose_unit)) + "/h";
    if (unit_arg && unit_arg != Py_None && !extract_str(unit_arg, "unit", unit)) return false;
    // The requested unit must be compatible with the dose unit. dose_rate_factor's message is
    // raised as ValueError when it refuses.
    auto f = dose_rate_factor(dose_unit, unit);
    if (!f) {
        raise(PyExc_ValueError, f.message());
        return false;
    }
    factor = *f;
    return true;
}

bool resolve_standard_buildup(PyObject* argument, const std::string& key, Particle particle, BuildupModel& out,
                              bool& standard) {
    // Only two cases count as standard: an omitted argument, and the exact string "standard". An
    // explicit None is not standard and falls through to resolve_buildup, which gives no build-up.
    standard = !argument || (PyUnicode_Check(argument) && PyUnicode_CompareWithASCIIString(argument, "standard") == 0);
    if (!standard) return resolve_buildup(argument, key, out);
    // The standard build-up for photons is ANS-6.4.3 GP with no fixed medium, using Broder's rule
    // over the layers. For neutrons it is no build-up.
    out = particle == Particle::Photon ? BuildupModel::ans643(std::nullopt, std::nullopt, MultilayerRule::Broder)
                                       : BuildupModel::none();
    return true;
}

PyObject* raise_standard_buildup_error(const CalcError& error, bool standard, const char* argument) {
    // The hint is added only under the standard build-up, and only for energy-range errors. It
    // names the argument that, set to None, would skip build-up; every other error passes through
    // unchanged.
    if (!standard || error.kind != CalcError::Kind::BuildupEnergyRange) return raise_calc_error(error);
    return raise(PyExc_ValueError, error.text() + "\n(the standard build-up, ANSI/ANS-6.4.3; " + argument +
                                       "=None gives the uncollided dose)");
}

// Four forms are accepted, tested in this order: nothing or None, a BuildupModel, an
// InterpolationResult, and a BuildupResult. Anything else is a TypeError.
bool resolve_buildup(PyObject* argument, const std::string& key, BuildupModel& out) {
    if (!argument || argument == Py_None) {
        out = BuildupModel::none();
        return true;
    }
    if (PyObject_TypeCheck(argument, BuildupModelType)) {
        out = value_of<BuildupModel>(argument);
        return true;
    }
    if (PyObject_TypeCheck(argument, InterpolationResultType)) {
        // An InterpolationResult is read only through its Python `value` attribute and becomes a
        // constant model. If the attribute is missing or not a float, the error raised there is
        // returned.
        Ref value = Ref::steal(PyObject_GetAttrString(argument, "value"));
        double v;
        if (!value || !to_double(value.get(), v)) return false;
        out = BuildupModel::constant(v);
        return true;
    }
    if (PyObject_TypeCheck(argument, BuildupResultType)) {
        // A BuildupResult must expose a `buildup` dict keyed by text. `key` selects the entry for
        // this particle, or this geometry and particle, as computed by the caller.
        Ref dict = Ref::steal(PyObject_GetAttrString(argument, "buildup"));
        if (!dict) return false;
        // A non-dict attribute is reported as a conversion error and then wrapped so that it names
        // the "buildup" argument.
        if (!PyDict_Check(dict.get())) {
            set_cannot_convert(dict.get(), "PyDict");
            return wrap_argument_error("buildup");
        }
        Ref k = Ref::steal(new_str(key));
        if (!k) return false;
        PyObject* item = PyDict_GetItemWithError(dict.get(), k.get());
        if (item) {
            // PyDict_GetItemWithError returns a borrowed reference. Holding it keeps the item
            // alive while to_double runs, even if that call changes the dict.
            Ref hold = Ref::borrow(item);
            double v;
            if (!to_double(item, v)) return false;
            out = BuildupModel::constant(v);
            return true;
        }
        // A null item with an error set means the lookup itself failed. A null item with no error
        // means the key is absent.
        if (PyErr_Occurred()) return false;
        std::vector<std::string> keys;
        PyObject *dk, *dv;
        Py_ssize_t pos = 0;
        // Every key is stringified through str(), so non-string keys still appear in the error's
        // list of available keys.
        while (PyDict_Next(dict.get(), &pos, &dk, &dv)) {
            Ref hold_key = Ref::borrow(dk);  // a key's __str__ may remove it from the dict
            Ref text = Ref::steal(PyObject_Str(dk));
            std::string view;
            if (!text || !utf8_text(text.get(), view)) return false;
            keys.push_back(std::move(view));
        }
        std::sort(keys.begin(), keys.end());  // std::string compares bytes as unsigned char
        // The sorted list makes the message independent of dict order. For a missing "ISO" the
        // error lists every key the result does hold.
        raise(PyExc_ValueError, "BuildupResult doesn't contain '" + key + "'. Available: " + format_string_list(keys));
        return false;
    }
    // The message names the three accepted types; None is accepted as well.
    PyErr_SetString(PyExc_TypeError, "buildup must be BuildupModel, BuildupResult, or InterpolationResult");
    return false;
}

// ---------------------------------------------------------------------------------------------
// Module functions

PyObject* calculate_neutron_transmission_fraction(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                  PyObject* kwnames) {
    // Both arguments are required. The neutron and photon variants differ only in the particle
    // they pin.
    static constexpr Signature sig{"calculate_neutron_transmission_fraction", {"layers", "energy_ev"}, 2};
    return transmission_fraction(Particle::Neutron, sig, args, nargs, kwnames);
}

PyObject* calculate_photon_transmission_fraction(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
    static constexpr Signature sig{"calculate_photon_transmission_fraction", {"layers", "energy_ev"}, 2};
    return transmission_fraction(Particle::Photon, sig, args, nargs, kwnames);
}

PyObject* calculate_neutron_uncollided_flux(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Only layers and energy_ev are required, so buildup may be omitted.
    static constexpr Signature sig{"calculate_neutron_uncollided_flux", {"layers", "energy_ev", "buildup"}, 2};
    return uncollided_flux(Particle::Neutron, sig, args, nargs, kwnames);
}

PyObject* calculate_photon_uncollided_flux(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"calculate_photon_uncollided_flux", {"layers", "energy_ev", "buildup"}, 2};
    return uncollided_flux(Particle::Photon, sig, args, nargs, kwnames);
}

PyObject* calculate_neutron_dose_rate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // buildup is the only optional argument.
    static constexpr Signature sig{"calculate_neutron_dose_rate", {"layers", "energy_ev", "geometry", "buildup"}, 3};
    return dose_rate(Particle::Neutron, sig, args, nargs, kwnames);
}

PyObject* calculate_photon_dose_rate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"calculate_photon_dose_rate", {"layers", "energy_ev", "geometry", "buildup"}, 3};
    return dose_rate(Particle::Photon, sig, args, nargs, kwnames);
}

PyObject* calculate_secondary_photon_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // neutron_buildup is the only optional argument.
    static constexpr Signature sig{
        "calculate_secondary_photon_dose", {"layers", "source", "geometry", "neutron_buildup"}, 3};
    decltype(sig)::Args a;
    DoseArguments d;
    // Passing the function name as neutron_only makes extract_dose_arguments refuse photon
    // sources, with this function named in the error.
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_dose_arguments(a.data(), d, sig.function)) return nullptr;
    // Only a single energy is accepted; a spectrum is refused before any build-up is resolved.
    if (!d.source.energy.is_mono())
        return raise(PyExc_ValueError, "calculate_secondary_photon_dose requires a monoenergetic source");
    BuildupModel model;
    // The BuildupResult key is the neutron dose key for this geometry, because the build-up
    // applies to the neutron component.
    if (!resolve_buildup(a[3], dose_key(d.geometry, Particle::Neutron), model)) return nullptr;
    // Checking the model against the source up front reports a build-up that doesn't apply before
    // the coupled calculation starts.
    if (auto applies = check_buildup_source(model, GP_LOW_EV, Particle::Neutron); !applies)
        return raise_calc_error(applies.error());
    Result<SecondaryGammaDose> r = secondary_gamma_dose(d.layers, d.source.energy.mono(), d.geometry, model);
    if (!r) return raise_calc_error(r.error());
    // The result is boxed as SecondaryGammaResult, not CalcResult.
    return new_boxed(SecondaryGammaResultType, std::move(*r));
}

PyObject* calculate_transmission(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"calculate_transmission", {"layers", "source"}, 2};
    decltype(sig)::Args a;
    std::vector<Layer> layers;
    Source source;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers_and_source(a.data(), layers, source))
        return nullptr;
    // Unlike the per-particle functions, the particle and energy come from the Source, so only the
    // Source's checks apply to the energy.
    return transmission_result(layers, source.energy, source.particle);
}

PyObject* calculate_flux(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"calculate_flux", {"layers", "source", "buildup"}, 2};
    decltype(sig)::Args a;
    std::vector<Layer> layers;
    Source source;
    BuildupModel model;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_layers_and_source(a.data(), layers, source) ||
        !resolve_buildup(a[2], flux_key(source.particle), model))
        return nullptr;
    return flux_result(layers, source.energy, source.particle, model);
}

PyObject* calculate_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"calculate_dose", {"layers", "source", "geometry", "buildup"}, 3};
    decltype(sig)::Args a;
    DoseArguments d;
    BuildupModel model;
    // No neutron_only name is passed, so both particles are accepted here. The build-up key
    // combines geometry and particle.
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_dose_arguments(a.data(), d) ||
        !resolve_buildup(a[3], dose_key(d.geometry, d.source.particle), model))
        return nullptr;
    return dose_result(d.layers, d.source.energy, d.source.particle, d.geometry, model);
}

// ---------------------------------------------------------------------------------------------
// Docstrings of the module functions

const char calculate_neutron_transmission_fraction_doc[] =
    "calculate_neutron_transmission_fraction(layers, energy_ev)\n--\n\n"
    "Calculate neutron transmission fraction through layers.\n\n"
    "Returns a float in [0, 1] representing exp(-\u03a3(\u03a3_r,i \u00d7 t_i)),\n"
    "the pure material attenuation without geometric spreading.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.\n\n"
    "Returns:\n"
    "    Transmission fraction (float).";

const char calculate_photon_transmission_fraction_doc[] =
    "calculate_photon_transmission_fraction(layers, energy_ev)\n--\n\n"
    "Calculate photon transmission fraction through layers.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.\n\n"
    "Returns:\n"
    "    Transmission fraction (float).";

// particle_cap is not a macro parameter. It is expanded where the macro is used, so each
// definition at 848 and 852 must be in force at the line that follows it.
#define UNCOLLIDED_FLUX_DOC(fn, particle)                                                   \
    fn "(layers, energy_ev, buildup=None)\n--\n\n"                                          \
       "Calculate " particle                                                                \
       " uncollided flux per source particle at the outer surface.\n\n"                     \
       "Returns 1 / (4\u03c0R\u00b2) \u00d7 exp(-\u03a3(\u03a3_r,i \u00d7 t_i)) \u00d7 B, " \
       "normalised to a unit source.\n"                                                     \
       "Apply an absolute strength via `CalcResult.scale(strength)` post-hoc.\n\n"          \
       "Args:\n"                                                                            \
       "    layers: List of Layer objects defining the shield geometry.\n"                  \
       "    energy_ev: " particle_cap                                                       \
       " energy in eV, or list of (energy_eV, weight) tuples.\n"                            \
       "    buildup: Optional BuildupModel (default: no buildup, B=1).\n\n"                 \
       "Returns:\n"                                                                         \
       "    CalcResult with uncollided_flux, transmission_fraction, optical_thickness,\n"   \
       "    buildup_factor, and total_distance_cm."

#define particle_cap "Neutron"
const char calculate_neutron_uncollided_flux_doc[] =
    UNCOLLIDED_FLUX_DOC("calculate_neutron_uncollided_flux", "neutron");
#undef particle_cap
#define particle_cap "Photon"
const char calculate_photon_uncollided_flux_doc[] = UNCOLLIDED_FLUX_DOC("calculate_photon_uncollided_flux", "photon");
#undef particle_cap

const char calculate_neutron_dose_rate_doc[] =
    "calculate_neutron_dose_rate(layers, energy_ev, geometry, buildup=None)\n--\n\n"
    "Calculate neutron dose per source particle at the outer surface.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` to land\n"
    "in the unit you want (Sv/hr for particles/sec, Sv/shot for particles/shot,\n"
    "etc.).\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    buildup: Optional BuildupModel (default: no buildup).\n\n"
    "Returns:\n"
    "    CalcResult with dose_rate (per source particle), flux, transmission,\n"
    "    and other details.";

const char calculate_photon_dose_rate_doc[] =
    "calculate_photon_dose_rate(layers, energy_ev, geometry, buildup=None)\n--\n\n"
    "Calculate photon dose per source particle at the outer surface.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    buildup: Optional BuildupModel (default: no buildup).\n\n"
    "Returns:\n"
    "    CalcResult with dose_rate (per source particle), flux, transmission,\n"
    "    and other details.";

const char calculate_secondary_photon_dose_doc[] =
    "calculate_secondary_photon_dose(layers, source, geometry, neutron_buildup=None)\n--\n\n"
    "Calculate coupled neutron \u2192 secondary photon dose per source particle.\n\n"
    "Apply an absolute source strength via\n"
    "`SecondaryGammaResult.scale(strength)` post-hoc.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Monoenergetic neutron Source object.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    neutron_buildup: Optional BuildupModel, BuildupResult, or InterpolationResult\n"
    "        applied to the neutron component.\n\n"
    "Returns:\n"
    "    SecondaryGammaResult with neutron_dose, secondary_photon_dose,\n"
    "    and total_dose (all per source particle), plus total_distance_cm.";

const char calculate_transmission_doc[] =
    "calculate_transmission(layers, source)\n--\n\n"
    "Calculate transmission fraction for a Source.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n\n"
    "Returns:\n"
    "    Transmission fraction (float in [0, 1]).";

const char calculate_flux_doc[] =
    "calculate_flux(layers, source, buildup=None)\n--\n\n"
    "Calculate uncollided flux per source particle for a Source.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.\n\n"
    "Returns:\n"
    "    CalcResult with uncollided_flux (per source particle), transmission_fraction, etc.";

const char calculate_dose_doc[] =
    "calculate_dose(layers, source, geometry, buildup=None)\n--\n\n"
    "Calculate dose per source particle for a Source.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.\n\n"
    "Returns:\n"
    "    CalcResult with dose_rate (per source particle), flux, transmission, etc.";

// ---------------------------------------------------------------------------------------------
// dose_response_table

PyObject* dose_response_table(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"dose_response_table", {"geometry", "particle"}, 2};
    decltype(sig)::Args a;
    std::string geometry, particle_text;
    Particle particle;
    // Geometry and particle are each validated before the table lookup, so an unknown name never
    // reaches find_dose_record.
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_str(a[0], "geometry", geometry) ||
        !check_geometry_name(geometry) || !extract_str(a[1], "particle", particle_text) ||
        !parse_particle(particle_text, "particle", particle))
        return nullptr;
    // A null record means the geometry name is known but has no table for this particle.
    const CrossSectionView* record = find_dose_record(particle, geometry);
    if (record == nullptr) {
        // Only a photon-only response for neutrons gets here: the lookup says which.
        auto refused = dose_coefficient(1e6, particle, geometry);
        // If the probe succeeds despite the missing record, the geometry is reported as unknown.
        // Otherwise the probe's own refusal, which says why, is raised.
        return raise_calc_error(refused ? CalcError::unknown_dose_geometry(geometry) : refused.error());
    }
    std::vector<double> energies(record->energy.begin(), record->energy.end());
    // Exactly one coefficient is taken per energy, so the two lists always have equal length.
    std::vector<double> values(record->values.begin(), record->values.begin() + energies.size());
    Ref e = Ref::steal(new_float_list(energies));
    // The second list is built only when the first succeeded. An empty Ref stands for failure, so
    // one null check covers both.
    Ref v = e ? Ref::steal(new_float_list(values)) : Ref();
    if (!v) return nullptr;
    // PyTuple_Pack takes its own references. The two Refs then release theirs, and the tuple stays
    // the lists' only owner.
    return PyTuple_Pack(2, e.get(), v.get());
}

const char dose_response_table_doc[] =
    "dose_response_table(geometry, particle)\n--\n\n"
    "The fluence-to-dose table the calculations interpolate (log-log) for a geometry or a\n"
    "response and a particle, as compiled into the module: (energies_eV, coefficients).\n\n"
    "Coefficients per unit fluence: pSv cm\u00b2 for the ICRP 116 geometries (\"AP\", \"PA\",\n"
    "\"RLAT\", \"LLAT\", \"ROT\", \"ISO\") and \"H*(10)\" (ICRP 74 ambient dose equivalent,\n"
    "photons and neutrons), pGy cm\u00b2 for \"air-kerma\" (E \u00d7 \u03bc_en/\u03c1 of dry air,\n"
    "NIST) and pR cm\u00b2 for \"exposure\" (air kerma / (W/e), W/e = 33.97 J/C); the last two\n"
    "are for photons only. A dose is the coefficient \u00d7 flux \u00d7 1e-12 in Sv, Gy or R.\n"
    "A step (an absorption edge) is two entries at one energy.";

// ---------------------------------------------------------------------------------------------
// Type objects

}  // namespace corvane::py

namespace corvane {

// Gives the same "neutron" or "photon" text that parse_particle accepts.
PyObject* to_python(Particle p) { return py::new_str(particle_name(p)); }

// Returns the two forms parse_energy accepts, so an energy read back from a Source can be passed
// in again.
PyObject* to_python(const EnergySpec& energy) {
    if (energy.is_mono()) return py::new_float(energy.mono());
    return py::to_python(energy.spectrum());
}

}  // namespace corvane
