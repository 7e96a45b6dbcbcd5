"""The examples run as scripts from a clean working directory and say what they compute."""
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"


@pytest.mark.parametrize("script, says", [
    ("quickstart.py", ["1 GBq", "at 100 cm", "effective dose rate (ICRP 116, AP geometry)",
                       "uncollided removal estimate", "secondary gamma"]),
    ("openmc_recipe.py", ["openmc.SphericalMesh(r_grid=...)", "energy_bounds [eV]",
                          "lower_ww_bounds, shape ("]),
    ("air_point_source_6mev.py", ["mean free path", "GP build-up of air", "  5000    152400 "]),
    ("water_cylinder_source.py", ["Co-60", "converged", "order 16 / adaptive"]),
    ("design_study.py", ["concurrent.futures, every core", "concrete   10 cm, steel   0 cm:", "too high",
                         "table: 8 rows"]),
])
def test_example_runs_as_a_script(tmp_path, script, says):
    out = subprocess.run([sys.executable, str(EXAMPLES / script)], cwd=tmp_path, capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    missing = [s for s in says if s not in out.stdout]
    assert not missing, out.stdout
    assert list(tmp_path.iterdir()) == []
