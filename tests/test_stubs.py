"""The type stubs describe the module as it is, and a caller's type checker finds them once the
module is installed."""
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy", reason="mypy is not installed (it comes with pip install '.[test]'): stub checks skipped")

REPO = pathlib.Path(__file__).resolve().parents[1]


def run_mypy_tool(args, cwd, env_extra=None):
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


def installed_stub_package():
    for entry in filter(None, sys.path):
        candidate = pathlib.Path(entry) / "corvane_core-stubs" / "__init__.pyi"
        if candidate.is_file():
            return candidate
    return None


def test_stubs_match_the_built_module(tmp_path):
    # MYPYPATH puts the stub file of this tree first, whatever is installed: it is checked
    # against the module this interpreter imports.
    out = run_mypy_tool(["mypy.stubtest", "corvane_core"],
                        cwd=tmp_path, env_extra={"MYPYPATH": str(REPO)})
    assert out.returncode == 0, out.stdout + out.stderr


CALLER = """\
import corvane_core as cc

water = cc.Material({"H2O": 1.0}, 1.0)
layers = [cc.Layer(10.0, water), cc.Layer(90.0)]
result = cc.calculate_dose(layers, cc.Source("photon", [(1e6, 1.0), (2e6, 0.5)]), "AP", cc.BuildupModel.linear(1.0))
dose: float | None = result.scale(1e9).dose
plan = cc.build_weight_windows_maybe(layers, cc.Source("neutron", 2e6), cc.Quantity.flux(), "neutron")
edges: list[float] = plan.r_grid if plan is not None else []
fit = cc.BuildupFit([{"t": 1.0}, {"t": 2.0}], [cc.BuildupResult(), cc.BuildupResult()])
value: float = fit.interpolate(t=1.5).value
cc.calculate_dose(layers, cc.Source("photon", 1e6), "ap")
cc.Layer("10", water)
bad: float = result.dose
"""
# Lines of CALLER that a type checker must refuse: a geometry name that is not one of the six,
# a thickness given as text, and a dose that may be None.
REFUSED_LINES = {11, 12, 13}


def test_type_checker_finds_the_installed_stubs(tmp_path):
    if installed_stub_package() is None:
        pytest.skip("corvane_core is not installed with its stubs here (imported from a build tree)")
    (tmp_path / "caller.py").write_text(CALLER)
    out = run_mypy_tool(["mypy", "--cache-dir", str(tmp_path / "cache"), "caller.py"], cwd=tmp_path)
    flagged = {int(m.group(1)) for m in re.finditer(r"^caller\.py:(\d+): error:", out.stdout, re.M)}
    assert flagged == REFUSED_LINES, textwrap.indent(out.stdout + out.stderr, "    ")


def test_strict_type_checker_accepts_the_installed_bridge(tmp_path):
    # The bridge is typed (its py.typed marker ships in the wheel): a strict caller imports it and
    # reads both versions without "missing library stubs or py.typed marker".
    if installed_stub_package() is None:
        pytest.skip("corvane_core is not installed with its stubs here (imported from a build tree)")
    (tmp_path / "caller.py").write_text(
        "import corvane\nimport corvane_core\n\n"
        "versions: tuple[str, str] = (corvane.__version__, corvane_core.__version__)\n")
    out = run_mypy_tool(["mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "caller.py"], cwd=tmp_path)
    assert out.returncode == 0, textwrap.indent(out.stdout + out.stderr, "    ")
