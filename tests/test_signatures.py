"""Every function, method and constructor parses its arguments by the names its docstring shows.

A binding's arguments are written three times: the parser's declaration (names and how many are
required), the text signature at the head of its docstring (`name(a, b=None)\\n--\\n\\n`, what
help(), inspect and IDEs read) and the stub corvane_core.pyi. Here the parser is held to the text
signature: called with arguments of no use, each entry point must refuse them in the terms of its
text signature (the same count, the same required names, the same keywords, under the name it is
registered as), and an argument left out must act as the default its text signature shows.
tests/test_stubs.py holds the stub to the text signatures (mypy's stubtest: names, kinds and
default values)."""
import array
import inspect
import re
import warnings

import pytest

import corvane_core as cc
from conftest import WATER


def fit_results():
    results = []
    for b in (1.5, 2.0):
        r = cc.BuildupResult()
        r.buildup = {"q": b}
        results.append(r)
    return results


def fit():
    return cc.BuildupFit([{"t": 1.0}, {"t": 2.0}], fit_results())


# One instance of each class with methods that take self.
INSTANCES = {
    cc.Material: lambda: WATER,
    cc.BuildupModel: cc.BuildupModel.none,
    cc.CalcResult: lambda: cc.calculate_photon_uncollided_flux([cc.Layer(1.0, WATER)], 1e6),
    cc.SecondaryGammaResult: lambda: cc.calculate_secondary_photon_dose([cc.Layer(5.0, WATER)],
                                                                        cc.Source("neutron", 2e6), "AP"),
    cc.BuildupResult: cc.BuildupResult,
    cc.BuildupFit: fit,
    cc.CoupledDoseResult: lambda: cc.calculate_coupled_dose([cc.Layer(5.0, WATER)], cc.Source("neutron", 2e6), "AP"),
    cc.DetectorDose: lambda: cc.calculate_extended_dose([], cc.ExtendedSource.point((0.0, 0.0, 0.0), 1e6),
                                                         [(10.0, 0.0, 0.0)])[0],
    # Every class with a state has to_dict.
    cc.Layer: lambda: cc.Layer(1.0, WATER),
    cc.Source: lambda: cc.Source("photon", 1e6),
    cc.InterpolationResult: lambda: cc.InterpolationResult(1.0, 0.1),
    cc.Quantity: cc.Quantity.flux,
    cc.WeightWindowPlan: lambda: cc.build_weight_windows_maybe([cc.Layer(50.0, WATER)], cc.Source("neutron", 2e6),
                                                               cc.Quantity.flux(), "neutron"),
    cc.GridDiagnostics: lambda: cc.grid_diagnostics([0.0, 1.0], [cc.Layer(1.0, WATER)]),
    cc.Shield: lambda: cc.Shield.slab(WATER, 0.0, 1.0),
    cc.ExtendedSource: lambda: cc.ExtendedSource.point((0.0, 0.0, 0.0), 1e6),
}


def classes():
    # The warning category (UnitWarning) is an exception class, not an entry point.
    # Private classes (scan_dose's curve, a struct sequence) are not entry points.
    return [v for n, v in vars(cc).items()
            if isinstance(v, type) and not issubclass(v, BaseException) and not n.startswith("_")]


def entry_points():
    """(label, callable, the name its errors carry, its text signature)."""
    found = []
    for name, value in vars(cc).items():
        if callable(value) and not isinstance(value, type):
            found.append((name, value, name))
    for cls in classes():
        try:
            cls()
        except TypeError as e:
            if str(e) != f"No constructor defined for {cls.__name__}":
                found.append((cls.__name__, cls, f"{cls.__name__}.__new__"))
        else:
            found.append((cls.__name__, cls, f"{cls.__name__}.__new__"))
        for name, attr in vars(cls).items():
            if name.startswith("__"):
                continue
            if isinstance(attr, staticmethod) or type(attr).__name__ == "builtin_function_or_method":
                found.append((f"{cls.__name__}.{name}", getattr(cls, name), f"{cls.__name__}.{name}"))
            elif type(attr).__name__ == "method_descriptor":
                found.append((f"{cls.__name__}.{name}", getattr(INSTANCES[cls](), name), f"{cls.__name__}.{name}"))
    return [(label, fn, qualified, inspect.signature(fn)) for label, fn, qualified in found]


ENTRY_POINTS = entry_points()


def test_every_class_with_methods_has_an_instance_here():
    with_methods = {cls for cls in classes()
                    if any(type(a).__name__ == "method_descriptor" for n, a in vars(cls).items()
                           if not n.startswith("__"))}
    assert with_methods <= set(INSTANCES)


def positional(sig):
    return [p for p in sig.parameters.values()
            if p.kind in (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)]


def keyword_only(sig):
    return [p.name for p in sig.parameters.values() if p.kind is inspect.Parameter.KEYWORD_ONLY]


def type_error(fn, *args, **kwargs):
    with pytest.raises(TypeError) as e:
        fn(*args, **kwargs)
    return str(e.value)


@pytest.mark.parametrize("label, fn, qualified, sig", ENTRY_POINTS, ids=[e[0] for e in ENTRY_POINTS])
def test_arguments_are_parsed_as_the_text_signature_shows(label, fn, qualified, sig):
    params = positional(sig)
    names = [p.name for p in params]
    required = [p.name for p in params if p.default is inspect.Parameter.empty]
    assert names[:len(required)] == required  # the required come first
    prefix = re.escape(f"{qualified}() ")

    # One positional argument too many: the count, and how many of them are required.
    message = type_error(fn, *[object()] * (len(names) + 1))
    counted = (f"from {len(required)} to {len(names)}" if len(required) != len(names) else str(len(names)))
    assert re.fullmatch(prefix + f"takes {counted} positional arguments but {len(names) + 1} (was|were) given",
                        message), message

    # Nothing given: the required names, in order.
    if required:
        message = type_error(fn)
        assert re.match(prefix + f"missing {len(required)} required positional argument", message), message
        assert re.findall(r"'([^']*)'", message) == required, message

    # Each name is a keyword of its place: given again after all the positional arguments.
    for name in names:
        message = type_error(fn, *[object()] * len(names), **{name: None})
        assert message == f"{qualified}() got multiple values for argument '{name}'"

    # A keyword-only name is a keyword all the same: given by position it is one too many (above).
    for name in keyword_only(sig):
        message = type_error(fn, *[object()] * len(names), **{name: object(), "not_a_parameter": None})
        assert message == f"{qualified}() got an unexpected keyword argument 'not_a_parameter'"

    # No other keyword, unless the signature collects them.
    if all(p.kind is not inspect.Parameter.VAR_KEYWORD for p in sig.parameters.values()):
        message = type_error(fn, *[object()] * len(names), not_a_parameter=None)
        assert message == f"{qualified}() got an unexpected keyword argument 'not_a_parameter'"


# A valid call of each entry point that has defaults: (positional, keyword) arguments, the
# required ones only.
LINE = [(1e6, 1.0)]
MERGE_PROBE = [cc.Layer(t, WATER) for t in (5.0, 0.499, 5.0, 0.501, 50.0)]
REQUIRED_ARGUMENTS = {
    "calculate_neutron_uncollided_flux": (([cc.Layer(20.0, WATER)], 2e6), {}),
    "calculate_photon_uncollided_flux": (([cc.Layer(20.0, WATER)], 1e6), {}),
    "calculate_neutron_dose_rate": (([cc.Layer(20.0, WATER)], 2e6, "AP"), {}),
    "calculate_photon_dose_rate": (([cc.Layer(20.0, WATER)], 1e6, "AP"), {}),
    "calculate_secondary_photon_dose": (([cc.Layer(20.0, WATER)], cc.Source("neutron", 2e6), "AP"), {}),
    "calculate_flux": (([cc.Layer(20.0, WATER)], cc.Source("photon", 1e6)), {}),
    "calculate_dose": (([cc.Layer(20.0, WATER)], cc.Source("photon", 1e6), "AP"), {}),
    # Layers of 0.499 and 0.501 cm: bins the default merge (0.5 cm) takes away and keeps, so that a
    # merge width off by 0.01 changes the grid.
    "build_radial_grid": ((MERGE_PROBE, cc.Source("neutron", 2e6), cc.Quantity.flux()), {}),
    "build_weight_windows_maybe": ((MERGE_PROBE, cc.Source("photon", 1e6), cc.Quantity.flux(), "photon"), {}),
    "calculate_coupled_dose": (([cc.Layer(20.0, WATER)], cc.Source("neutron", 2e6), "AP"), {}),
    "scan_dose": (([cc.Layer(20.0, WATER), cc.Layer(5.0, WATER)], cc.Source("photon", 1e6), "AP", [1.0, 5.0]), {}),
    "calculate_extended_dose": (([cc.Shield.slab(WATER, 5.0, 15.0)],
                                 cc.ExtendedSource.line((0.0, -10.0, 0.0), (0.0, 10.0, 0.0), LINE),
                                 [(30.0, 0.0, 0.0)]), {}),
    "calculate_dose_map": (([cc.Shield.slab(WATER, 5.0, 15.0)],
                            cc.ExtendedSource.line((0.0, -10.0, 0.0), (0.0, 10.0, 0.0), LINE),
                            [(30.0, 0.0, 0.0), (20.0, 5.0, 0.0)]), {}),
    "build_mesh_weight_windows": (([cc.Shield.slab(WATER, 5.0, 15.0)],
                                   cc.ExtendedSource.line((0.0, -10.0, 0.0), (0.0, 10.0, 0.0), LINE),
                                   [(30.0, 0.0, 0.0)], (-10.0, -10.0, -10.0), (30.0, 10.0, 10.0), (4, 2, 2)), {}),
    "build_cylindrical_mesh_weight_windows": (([cc.Shield.slab(WATER, 5.0, 15.0)],
                                               cc.ExtendedSource.line((0.0, -10.0, 0.0), (0.0, 10.0, 0.0), LINE),
                                               [(30.0, 0.0, 0.0)], [0.0, 10.0, 30.0], [-10.0, 10.0]), {}),
    "decay_photon_lines": (({"Co60": 1e6},), {}),
    "Material": (({"H2O": 1.0}, 1.0), {}),
    "Layer": ((5.0,), {}),
    "CalcResult.dose_rate": ((), {}),
    "BuildupModel.ans643": ((), {}),
    "BuildupModel.evaluate": ((2.0,), {}),
    "InterpolationResult": ((1.0, 0.1), {}),
    "BuildupFit.interpolate": ((), {"t": 1.5}),
    "BuildupFit": (([{"t": 1.0}, {"t": 2.0}], fit_results()), {}),
    "BuildupFit.relative_weighted": (([{"t": 1.0}, {"t": 2.0}], fit_results()), {}),
    "Shield.sphere": ((WATER, (0.0, 0.0, 0.0), 10.0), {}),
    "Shield.cylinder": ((WATER, (0.0, 0.0, 0.0), (0.0, 0.0, 10.0), 5.0), {}),
    "ExtendedSource.point": (((0.0, 0.0, 0.0), LINE), {}),
    "ExtendedSource.line": (((0.0, 0.0, 0.0), (0.0, 0.0, 10.0), LINE), {}),
    "ExtendedSource.disk": (((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), 5.0, LINE), {}),
    "ExtendedSource.rectangle": (((0.0, 0.0, 0.0), (0.0, 4.0, 0.0), (0.0, 0.0, 3.0), LINE), {}),
    "ExtendedSource.cylinder": (((0.0, 0.0, 0.0), (0.0, 0.0, 10.0), 5.0, LINE), {}),
    "ExtendedSource.box": (((0.0, 0.0, 0.0), (1.0, 2.0, 3.0), LINE), {}),
    "ExtendedSource.sphere": (((0.0, 0.0, 0.0), 5.0, LINE), {}),
    "DetectorDose.dose_rate": ((), {}),
    "DetectorDose.line_dose_rates": ((), {}),
}


def defaults(sig):
    return {p.name: p.default for p in sig.parameters.values() if p.default is not inspect.Parameter.empty}


def observed(value):
    """What a result shows: numbers exactly, containers item by item, objects by their properties."""
    if isinstance(value, float):
        return float.hex(value)
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, dict):
        return {k: observed(v) for k, v in value.items()}
    if isinstance(value, (list, tuple, array.array)):
        return [observed(v) for v in value]
    properties = sorted(n for n, a in vars(type(value)).items()
                        if not n.startswith("_") and type(a).__name__ in ("getset_descriptor", "member_descriptor"))
    if properties:
        return type(value).__name__, {n: observed(getattr(value, n)) for n in properties}
    return repr(value)


def call(fn, args, kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return observed(fn(*args, **kwargs))


WITH_DEFAULTS = [(label, fn, name, default)
                 for label, fn, _, sig in ENTRY_POINTS for name, default in defaults(sig).items()]


def test_every_entry_point_with_defaults_has_a_call_here():
    assert {label for label, *_ in WITH_DEFAULTS} == set(REQUIRED_ARGUMENTS)


@pytest.mark.parametrize("label, fn, name, default", WITH_DEFAULTS, ids=[f"{e[0]}-{e[2]}" for e in WITH_DEFAULTS])
def test_an_argument_left_out_acts_as_its_shown_default(label, fn, name, default):
    args, kwargs = REQUIRED_ARGUMENTS[label]
    left_out = call(fn, args, kwargs)
    assert left_out == call(fn, args, {**kwargs, name: default})
    # A number of the text signature could be wrong unseen if the call did not depend on it.
    if type(default) in (int, float):
        other = default * 1.5 + 0.25 if isinstance(default, float) else default - 1
        assert left_out != call(fn, args, {**kwargs, name: other}), f"{label}: {name} changes nothing here"
