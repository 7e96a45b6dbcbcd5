"""The module object: import behaviour, registration order, signatures and the argument layer."""
import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

import corvane_core

# Public order: classes first, then functions; in each, the twelve classes and fifteen functions
# of the original interface come first, and the members added since after them.
CLASS_ORDER = [
    "Material", "Layer", "CalcResult", "BuildupModel", "SecondaryGammaResult", "Source", "BuildupResult",
    "InterpolationResult", "BuildupFit", "Quantity", "WeightWindowPlan", "GridDiagnostics",
]
FUNCTION_ORDER = [
    "calculate_neutron_transmission_fraction", "calculate_photon_transmission_fraction",
    "calculate_neutron_uncollided_flux", "calculate_photon_uncollided_flux", "calculate_neutron_dose_rate",
    "calculate_photon_dose_rate", "calculate_secondary_photon_dose", "calculate_transmission", "calculate_flux",
    "calculate_dose", "build_radial_grid", "importance_at", "auto_energy_bounds", "build_weight_windows_maybe",
    "grid_diagnostics",
]
# Classes and functions added beside those twelve and fifteen, registered after them in this order.
NEW_CLASSES = ["CoupledDoseResult", "Shield", "ExtendedSource", "DetectorDose"]
NEW_FUNCTIONS = ["calculate_coupled_dose", "scan_dose", "calculate_extended_dose", "decay_photon_lines",
                 "dose_response_table", "calculate_dose_map", "build_mesh_weight_windows",
                 "build_cylindrical_mesh_weight_windows"]
# Then the warning category of likely unit slips.
WARNINGS = ["UnitWarning"]


def public_members():
    # Private names (a leading underscore: the class of scan_dose's curves) are not members.
    return [name for name in vars(corvane_core) if not name.startswith("_")]


def test_members_are_registered_in_public_order():
    members = public_members()
    expected = [n for n in CLASS_ORDER + NEW_CLASSES + FUNCTION_ORDER + NEW_FUNCTIONS + WARNINGS if n in members]
    assert members == expected
    assert corvane_core.__doc__ == ""


def test_version_is_the_distributions():
    from importlib import metadata
    try:
        installed = metadata.version("corvane_core")
    except metadata.PackageNotFoundError:
        pytest.skip("corvane_core is imported from a build tree, not installed")
    assert corvane_core.__version__ == installed


def test_module_holds_the_twelve_classes_and_fifteen_functions_first():
    members = [n for n in public_members() if n not in WARNINGS]
    classes = [n for n in members if isinstance(getattr(corvane_core, n), type)]
    functions = [n for n in members if not isinstance(getattr(corvane_core, n), type)]
    assert classes == CLASS_ORDER + NEW_CLASSES
    assert functions == FUNCTION_ORDER + NEW_FUNCTIONS
    assert len(CLASS_ORDER) == 12 and len(FUNCTION_ORDER) == 15


def test_every_callable_has_a_signature():
    for name in public_members():
        if name in WARNINGS:
            continue
        obj = getattr(corvane_core, name)
        inspect.signature(obj)
        if isinstance(obj, type):
            for attr, member in vars(obj).items():
                if callable(member) and not attr.startswith("__"):
                    inspect.signature(getattr(obj, attr))


def test_second_import_returns_the_same_module():
    first = sys.modules.pop("corvane_core")
    try:
        again = importlib.import_module("corvane_core")
        assert again is first
    finally:
        sys.modules["corvane_core"] = first


def test_sub_interpreter_import_is_refused():
    code = textwrap.dedent(
        """
        import corvane_core
        try:
            import _interpreters as interpreters  # 3.13
        except ImportError:
            import _xxsubinterpreters as interpreters  # 3.11, 3.12
        interp = interpreters.create()
        try:
            # 3.13 returns the failure as a snapshot, 3.11 and 3.12 raise it
            failure = interpreters.run_string(interp, "import corvane_core")
        except Exception as e:
            failure = e
        if failure is None:
            print("imported")
        else:
            print("refused:", getattr(failure, "formatted", failure))
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert "refused:" in out.stdout and "ImportError" in out.stdout


def test_argument_layer_messages():
    br = corvane_core.BuildupResult()
    cases = [
        (lambda: br.scale(), "BuildupResult.scale() missing 1 required positional argument: 'strength'"),
        (lambda: br.scale(1, 2), "BuildupResult.scale() takes 1 positional arguments but 2 were given"),
        (lambda: br.scale(strength=1, other=2), "BuildupResult.scale() got an unexpected keyword argument 'other'"),
        (lambda: br.scale(1, strength=2), "BuildupResult.scale() got multiple values for argument 'strength'"),
        (lambda: br.to_dict(1), "BuildupResult.to_dict() takes 0 positional arguments but 1 was given"),
        (lambda: corvane_core.BuildupResult.save(), "BuildupResult.save() missing 2 required positional arguments: "
                                                   "'results' and 'path'"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == message
    assert br.scale(strength=2.0).source_strength == 2.0
