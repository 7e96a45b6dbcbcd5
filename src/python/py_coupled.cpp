// The coupled neutron and capture-gamma dose of the removal-diffusion model: the
// CoupledDoseResult class and calculate_coupled_dose.
#include "bindings.hpp"
#include "neutron/removal_diffusion.hpp"
#include "support/number_format.hpp"

namespace corvane::py {

namespace {

PyTypeObject* CoupledDoseResultType = nullptr;

PyObject* new_coupled_result(CoupledDose r) { return new_boxed(CoupledDoseResultType, std::move(r)); }

PyObject* coupled_scale(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{"CoupledDoseResult.scale", {"strength"}, 1};
    return scaled_copy<CoupledDose>(
        sig, self, args, nargs, kwnames, CoupledDoseResultType, [](CoupledDose& r, double factor) {
            for (double* dose :
                 {&r.neutron_dose, &r.photon_dose, &r.capture_photon_dose, &r.inelastic_photon_dose, &r.total_dose})
                *dose *= factor;
        });
}

PyObject* coupled_repr(PyObject* self) {
    const CoupledDose& r = value_of<CoupledDose>(self);
    return sci3_repr("CoupledDoseResult", {{"neutron", r.neutron_dose},
                                           {"photon", r.photon_dose},
                                           {"total", r.total_dose},
                                           {"source_strength", r.source_strength}});
}

PyGetSetDef coupled_getset[] = {
    field<&CoupledDose::neutron_dose>("neutron_dose",
                                      "Neutron dose at the detector (removal and diffusion legs). Per source\n"
                                      "particle when `source_strength == 1.0`."),
    field<&CoupledDose::photon_dose>("photon_dose",
                                     "Photon dose at the detector: capture plus inelastic photons. Per source\n"
                                     "particle when `source_strength == 1.0`."),
    field<&CoupledDose::capture_photon_dose>("capture_photon_dose",
                                             "Dose of the photons of thermal and slowed-down neutron absorption. Per\n"
                                             "source particle when `source_strength == 1.0`."),
    field<&CoupledDose::inelastic_photon_dose>(
        "inelastic_photon_dose",
        "Dose of the prompt photons of fast neutrons (inelastic scattering and\n"
        "the other reactions of the photon-production data), at the source\n"
        "energies and in the slowed-down groups above 100 keV. Per source particle\n"
        "when `source_strength == 1.0`."),
    field<&CoupledDose::total_dose>(
        "total_dose", "Total dose: neutron + photon. Per source particle when\n`source_strength == 1.0`."),
    field<&CoupledDose::total_distance_cm>("total_distance_cm", "Total distance from source to detector (cm)."),
    field<&CoupledDose::source_strength>(
        "source_strength", "Source strength baked into the dose fields. 1.0 means per source\nparticle (unscaled)."),
    field<&CoupledDose::photon_paths_beyond_buildup_range>(
        "photon_paths_beyond_buildup_range",
        "Photon paths (a birth cell and a photon energy) deeper than the GP tables reach\n"
        "(40 mean free paths): they take the build-up factor at 40, a lower bound of the GP\n"
        "factor, on photons attenuated below exp(-40). 0 without GP build-up."),
    field<&CoupledDose::nuclides_without_photons>(
        "nuclides_without_photons",
        "Nuclides of the shield that absorb neutrons but have no capture photon\n"
        "data: their captures add no photons (a new list, sorted)."),
    {nullptr},
};

PyMethodDef coupled_methods[] = {
    method<coupled_scale>("scale",
                          "scale($self, strength)\n--\n\n"
                          "Scale the per-source-particle doses by an absolute source strength.\n"
                          "Returns a new CoupledDoseResult; calling `.scale()` again replaces\n"
                          "the previous strength rather than compounding."),
    {nullptr},
};

}  // namespace

const ClassDef COUPLED_DOSE_RESULT_CLASS{
    "corvane_core.CoupledDoseResult",
    "CoupledDoseResult()\n--\n\nResult of a coupled neutron and capture-gamma dose calculation.",
    &CoupledDoseResultType,
    make_boxed_type<CoupledDose>,
    CORVANE_GUARD(coupled_repr),
    coupled_getset,
    coupled_methods};

bool extract_hydrogen_binding(PyObject* o, HydrogenBinding& out) {
    if (!o) {
        out = HydrogenBinding::Bound;
        return true;
    }
    std::string text;
    if (!extract_str(o, "hydrogen_binding", text)) return false;
    if (text == "bound" || text == "free") {
        out = text == "bound" ? HydrogenBinding::Bound : HydrogenBinding::Free;
        return true;
    }
    raise(PyExc_ValueError, "hydrogen_binding must be 'bound' or 'free', got '" + text + "'");
    return false;
}

PyObject* calculate_coupled_dose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig{
        "calculate_coupled_dose", {"layers", "source", "geometry", "photon_buildup", "hydrogen_binding"}, 3, false, 4};
    decltype(sig)::Args a;
    DoseArguments d;
    HydrogenBinding hydrogen;
    if (!parse_args(sig, args, nargs, kwnames, a) || !extract_dose_arguments(a.data(), d, sig.function) ||
        !extract_hydrogen_binding(a[4], hydrogen))
        return nullptr;
    if (d.layers.empty()) return raise(PyExc_ValueError, "calculate_coupled_dose requires at least one layer");
    BuildupModel model;
    bool standard = false;
    if (!resolve_standard_buildup(a[3], dose_key(d.geometry, COUPLED_PHOTON_PART), Particle::Photon, model, standard))
        return nullptr;
    // Computed on copies of the arguments: other threads of the interpreter run meanwhile.
    Result<CoupledDose> r = without_gil([&](const StopToken& stop) {
        return coupled_dose(d.layers, d.source.energy, d.geometry, model, stop, hydrogen);
    });
    if (!r) return raise_calc_error(r.error());
    return new_coupled_result(std::move(*r));
}

const char calculate_coupled_dose_doc[] =
    "calculate_coupled_dose(layers, source, geometry, photon_buildup=\"standard\", *, "
    "hydrogen_binding=\"bound\")\n--\n\n"
    "Calculate the neutron and photon dose per source neutron at the outer surface\n"
    "by the removal-diffusion method.\n\n"
    "Source neutrons cross the shield with the removal cross section (hydrogen\n"
    "removing at every collision); their removal collisions feed a few-group\n"
    "diffusion calculation down to thermal energy on a radial mesh. Every\n"
    "absorption emits the capturing nuclide's thermal capture photons, and fast\n"
    "neutrons their inelastic photons; the photons reach the detector with\n"
    "photon attenuation and `photon_buildup`. Apply an absolute source strength via\n"
    "`CoupledDoseResult.scale(strength)` post-hoc.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry (at least one).\n"
    "    source: Neutron Source object, monoenergetic or spectrum.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\"), or \"H*(10)\"\n"
    "        (ambient dose equivalent of neutrons and photons, Sv).\n"
    "    photon_buildup: The build-up of the photons born in the shield: \"standard\"\n"
    "        (the default) is BuildupModel.ans643(rule=\"broder\"), the GP factor of\n"
    "        ANSI/ANS-6.4.3 on each photon's path from its birth point to the surface\n"
    "        (depth without coherent scattering, the model's medium or multilayer rule\n"
    "        over the layers crossed; energies outside 0.015-15 MeV take the nearer end\n"
    "        of the tables, depths beyond 40 mean free paths the factor at 40, counted\n"
    "        in photon_paths_beyond_buildup_range); None: no build-up (uncollided\n"
    "        photons only, too low behind thick shields); or a BuildupModel,\n"
    "        BuildupResult, or InterpolationResult.\n"
    "    hydrogen_binding: Keyword only. How thermal neutrons scatter on hydrogen:\n"
    "        \"bound\" (the default) by the thermal scattering law S(alpha,beta) of\n"
    "        the ENDF/B-VIII.1 evaluations, H in CH2 where a material holds at\n"
    "        least as many carbon atoms as oxygen atoms (polyethylene), else H in\n"
    "        H2O (water, concrete); \"free\" as on a free gas of protons at 293.6 K\n"
    "        (like a Monte Carlo run without thermal scattering data). Groups above\n"
    "        the thermal one keep the free atom. Any other value is a ValueError.\n\n"
    "Returns:\n"
    "    CoupledDoseResult with neutron_dose, photon_dose (capture_photon_dose +\n"
    "    inelastic_photon_dose), total_dose (all per source particle),\n"
    "    total_distance_cm and nuclides_without_photons.";

}  // namespace corvane::py
