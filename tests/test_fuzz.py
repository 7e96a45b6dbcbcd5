"""Every public entry point against hostile arguments (tests/fuzz_entry_points.py), in a child
process: a crash there, or an exception other than the documented ones, fails this test."""
import os
import subprocess
import sys

import pytest

pytest.importorskip("hypothesis")

SESSION = os.path.join(os.path.dirname(__file__), "fuzz_entry_points.py")


def test_every_entry_point_survives_hostile_arguments(tmp_path):
    # The debug allocator poisons freed memory, so that a read after free shows (unless another
    # allocator was chosen, as the sanitizer run does).
    out = subprocess.run([sys.executable, SESSION, "120"], capture_output=True, text=True, timeout=600, cwd=tmp_path,
                         env={"PYTHONMALLOC": "debug", **os.environ})
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-4000:]
    assert out.stdout.splitlines()[-1] == "all entry points survived"
