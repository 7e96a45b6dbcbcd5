"""corvane.result_rows and results_table make rows of results; corvane.progress_bar draws a bar
from (done, total)."""
import io
import sys

import pytest

import corvane
import corvane_core as cc


def test_result_rows_and_table(monkeypatch):
    doses = cc.calculate_extended_dose([], cc.ExtendedSource.point((0, 0, 0), 1e6), [(10, 0, 0), (20, 0, 0)])
    rows = corvane.result_rows(doses, distance_cm=[10, 20])
    assert [r["distance_cm"] for r in rows] == [10, 20] and list(rows[0])[0] == "distance_cm"
    assert rows[1]["dose"] == doses[1].dose and rows[0]["position"] == (10.0, 0.0, 0.0)
    built = cc.BuildupResult.from_dict({"mc": {"flux-photon": 2.0}, "pk": {"flux-photon": 1.0}})
    [row] = corvane.result_rows([built])
    assert row["mc.flux-photon"] == 2.0 and row["pk.flux-photon"] == 1.0 and "mc" not in row
    with pytest.raises(ValueError, match="'distance_cm' has 1 values for 2 results"):
        corvane.result_rows(doses, distance_cm=[1])
    with pytest.raises(TypeError, match="result 0 .float. has no to_dict"):
        corvane.result_rows([1.0])
    monkeypatch.setitem(sys.modules, "pandas", None)
    assert corvane.results_table(doses) == corvane.result_rows(doses)


def test_results_table_is_a_data_frame_with_pandas():
    pandas = pytest.importorskip("pandas")
    doses = cc.calculate_extended_dose([], cc.ExtendedSource.point((0, 0, 0), 1e6), [(10, 0, 0), (20, 0, 0)])
    table = corvane.results_table(doses)
    assert isinstance(table, pandas.DataFrame) and list(table["dose"]) == [d.dose for d in doses]


def test_plain_progress_bar():
    out = io.StringIO()
    bar = corvane.progress_bar("map", file=out, use_tqdm=False)
    for done in (0, 5, 10, 10):
        bar(done, 10)
    text = out.getvalue()
    assert text.startswith("\rmap: [") and text.endswith("100.0% (10/10)\n") and text.count("\n") == 1
    # With a map: the bar ends at the total.
    out = io.StringIO()
    cc.calculate_dose_map([], cc.ExtendedSource.point((0, 0, 0), 1e6), [(10, 0, 0)] * 3,
                          progress=corvane.progress_bar(file=out, use_tqdm=False))
    assert out.getvalue().endswith("(3/3)\n")
