"""examples/design_study.py: one function of a configuration, spread over processes and over a
Dask cluster, gives the serial answers."""
import importlib
import pathlib
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"


@pytest.fixture(scope="module")
def study():
    # Imported by its name, so that worker processes find dose_at_the_door as pickle names it.
    sys.path.insert(0, str(EXAMPLES))
    try:
        yield importlib.import_module("design_study")
    finally:
        sys.path.remove(str(EXAMPLES))


CONFIGS = [{"concrete_cm": 10.0, "steel_cm": 0.0}, {"concrete_cm": 30.0, "steel_cm": 2.0}]


def test_processes_give_the_serial_results(study):
    serial = [study.dose_at_the_door(c) for c in CONFIGS]
    assert study.with_processes(CONFIGS, workers=2) == serial
    # More concrete and a steel wall: less dose.
    assert serial[1].dose < serial[0].dose


def test_a_dask_cluster_gives_the_serial_results(study, monkeypatch):
    distributed = pytest.importorskip("distributed", reason="Dask is an optional extra: pip install '.[dask]'")
    serial = [study.dose_at_the_door(c) for c in CONFIGS]
    # One worker process: the configurations and the results cross by pickle, as to another machine.
    monkeypatch.setenv("DASK_DISTRIBUTED__WORKER__DAEMON", "False")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None) \
            as cluster, distributed.Client(cluster) as client:
        assert study.with_dask(CONFIGS, client) == serial


def test_results_table_has_a_row_per_configuration(study):
    import corvane
    results = [study.dose_at_the_door(c) for c in CONFIGS]
    rows = corvane.result_rows(results, concrete_cm=[c["concrete_cm"] for c in CONFIGS])
    assert [r["concrete_cm"] for r in rows] == [10.0, 30.0]
    assert [r["dose"] for r in rows] == [r.dose for r in results]
