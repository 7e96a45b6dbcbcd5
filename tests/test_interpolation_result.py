"""InterpolationResult: conversions, setters and repr."""
import math

import numpy as np
import pytest

from corvane_core import InterpolationResult


def test_defaults_and_repr():
    r = InterpolationResult(1.5, 0.1)
    assert r.is_extrapolated is False and r.extrapolated_axes == {}
    assert repr(r) == "InterpolationResult(value=1.5, sigma=0.1, is_extrapolated=false)"
    r = InterpolationResult(2.0, float("nan"), True)
    assert repr(r) == "InterpolationResult(value=2, sigma=NaN, is_extrapolated=true)"


def test_numpy_scalars_and_keywords():
    r = InterpolationResult(sigma=np.float32(0.5), value=np.float64(2.5), is_extrapolated=np.bool_(True))
    assert (r.value, r.sigma, r.is_extrapolated) == (2.5, 0.5, True)


@pytest.mark.parametrize(
    "args, message",
    [
        ((1.0, 0.0, 1), "argument 'is_extrapolated': 'int' object cannot be converted to 'PyBool'"),
        ((1.0, 0.0, False, []), "argument 'extrapolated_axes': 'list' object cannot be converted to 'PyDict'"),
        (("x", 0.0), "argument 'value': must be real number, not str"),
        ((1.0, None), "argument 'sigma': must be real number, not NoneType"),
        ((1.0,), "InterpolationResult.__new__() missing 1 required positional argument: 'sigma'"),
        ((), "InterpolationResult.__new__() missing 2 required positional arguments: 'value' and 'sigma'"),
        ((1, 2, False, None, 5),
         "InterpolationResult.__new__() takes from 2 to 4 positional arguments but 5 were given"),
    ],
)
def test_constructor_errors(args, message):
    with pytest.raises(TypeError) as e:
        InterpolationResult(*args)
    assert str(e.value) == message


def test_axes_dict_is_held_by_reference():
    axes = {"t": (12.0, 1.0, 10.0)}
    r = InterpolationResult(1.0, 0.0, True, axes)
    assert r.extrapolated_axes is axes
    assert InterpolationResult(1.0, 0.0, False, None).extrapolated_axes == {}


def test_setters_and_their_argument_names():
    r = InterpolationResult(1.0, 0.0)
    r.value, r.sigma, r.is_extrapolated = 3, 0.25, True
    assert (r.value, r.sigma, r.is_extrapolated) == (3.0, 0.25, True)
    r.sigma = float("nan")
    assert math.isnan(r.sigma)
    for attr, bad, name in [("value", "x", "value"), ("sigma", "x", "sigma"),
                            ("is_extrapolated", 1, "is_extrapolated"), ("extrapolated_axes", None, "value")]:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            setattr(r, attr, bad)
    for attr in ("value", "sigma", "is_extrapolated", "extrapolated_axes"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(r, attr)
