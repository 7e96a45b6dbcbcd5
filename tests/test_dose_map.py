"""calculate_dose_map: the doses of calculate_extended_dose at many points, shared among threads
that run without the interpreter lock."""
import array
import threading
import time

import numpy as np
import pytest

import corvane_core as cc
from conftest import IRON, ORDINARY_CONCRETE, WATER

AIR = cc.Material({"N": 0.755, "O": 0.232, "Ar": 0.013}, 0.0012)
CO60 = [(1.1732e6, 1.0), (1.3325e6, 1.0)]

# (shields, source, medium, buildup): a volume source in its own water behind two slabs (GP
# build-up by Broder's rule), a line behind an iron sphere without build-up, a disk in air.
CASES = {
    "tank": ([cc.Shield.slab(IRON, 60, 62), cc.Shield.slab(ORDINARY_CONCRETE, 80, 100)],
             cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 50), 40, CO60, material=WATER), AIR,
             cc.BuildupModel.ans643(rule="broder")),
    "line": ([cc.Shield.sphere(IRON, (30, 0, 0), 10, 4)],
             cc.ExtendedSource.line((0, -20, 0), (0, 20, 0), 6.6e5, strength=3e9), None, None),
    "disk": ([], cc.ExtendedSource.disk((0, 0, 0), (1, 0, 0), 15, CO60), AIR, "standard"),
}


def grid(n=7):
    return [(float(x), float(y), 25.0) for x in np.linspace(65, 140, n) for y in np.linspace(-60, 60, n)]


@pytest.mark.parametrize("case", CASES)
def test_each_point_is_the_single_detector_dose_bit_for_bit_on_any_number_of_threads(case):
    shields, source, medium, buildup = CASES[case]
    points = grid()
    expected = [r.dose for r in cc.calculate_extended_dose(shields, source, points, "AP", buildup, 6, medium)]
    # One point alone gives the same value as among many.
    [alone] = cc.calculate_extended_dose(shields, source, [points[5]], "AP", buildup, 6, medium)
    assert alone.dose == expected[5]
    for threads in (1, 2, 3, 5):
        doses = cc.calculate_dose_map(shields, source, points, "AP", buildup, medium, threads=threads, order=6)
        assert isinstance(doses, array.array) and doses.typecode == "d"
        assert list(doses) == expected, threads
    as_array = cc.calculate_dose_map(shields, source, np.array(points), "AP", buildup, medium, order=6)
    assert list(as_array) == expected


def test_points_in_any_form_and_none():
    shields, source, medium, buildup = CASES["line"]
    points = [(float(x), float(y), 5.0) for x in (50, 70, 90) for y in (-30, 0, 30)]
    expected = list(cc.calculate_dose_map(shields, source, points, buildup=buildup))
    c_order = np.array(points)
    # A float64 (N, 3) array is read as a buffer; a Fortran-ordered or an int array as rows.
    for form in (tuple(points), [list(p) for p in points], c_order, np.asfortranarray(c_order), c_order.astype(int)):
        assert list(cc.calculate_dose_map(shields, source, form, buildup=buildup)) == expected
    assert len(cc.calculate_dose_map(shields, source, [], buildup=buildup)) == 0
    assert len(cc.calculate_dose_map(shields, source, np.zeros((0, 3)), buildup=buildup)) == 0


@pytest.mark.parametrize("kwargs, error, message", [
    ({"threads": 0}, ValueError, "threads must be from 1 to 1024, got 0"),
    ({"threads": 2.0}, TypeError, "argument 'threads'"),
    ({"threads": True}, TypeError, "argument 'threads'"),
    ({"points": [(1, 2)]}, ValueError, "argument 'points': expected 3 coordinates (x, y, z) in cm"),
    ({"points": np.zeros((4, 2))}, ValueError, "expected 3 coordinates"),
    ({"points": "xyz"}, TypeError, "argument 'points'"),
    ({"progress": 3}, TypeError, "progress must be None or a callable taking (done, total), got int"),
    ({"geometry": "XX"}, ValueError, "invalid geometry XX"),
    ({"order": 0}, ValueError, "order must be from 1 to 256, got 0"),
])
def test_bad_arguments(kwargs, error, message):
    args = {"shields": [], "source": CASES["line"][1], "points": [(30, 0, 0)], **kwargs}
    with pytest.raises(error) as e:
        cc.calculate_dose_map(**args)
    assert message in str(e.value)


def test_the_error_is_the_first_failing_points_whatever_the_threads():
    source = cc.ExtendedSource.point((0, 0, 0), 1e6)
    points = [(10.0 + k, 0, 0) for k in range(50)]
    points[31] = (0, 0, 0)                    # on the source point
    points[40] = (float("nan"), 0, 0)         # not finite: later in point order
    with pytest.raises(ValueError) as single:
        cc.calculate_extended_dose([], source, points)
    for threads in (1, 2, 4):
        with pytest.raises(ValueError) as mapped:
            cc.calculate_dose_map([], source, points, threads=threads)
        assert str(mapped.value) == str(single.value)
    assert "lies on a source point" in str(single.value)


def test_progress_is_reported_on_the_calling_thread_up_to_the_total():
    shields, source, medium, buildup = CASES["tank"]
    calls = []
    caller = threading.get_ident()
    doses = cc.calculate_dose_map(shields, source, grid(6), buildup=buildup, medium=medium, order=8,
                                  progress=lambda done, total: calls.append((done, total, threading.get_ident())))
    assert len(doses) == 36
    assert calls[-1][:2] == (36, 36) and calls[0][1] == 36
    assert all(ident == caller for _, _, ident in calls)
    assert [c[0] for c in calls] == sorted(c[0] for c in calls)


def test_an_exception_of_the_progress_callback_stops_the_map():
    shields, source, medium, buildup = CASES["tank"]

    def fail(done, total):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        cc.calculate_dose_map(shields, source, grid(20), buildup=buildup, medium=medium, order=16, progress=fail)


LONG_WITHOUT_THE_LOCK = {
    "calculate_dose_map": lambda: cc.calculate_dose_map(CASES["tank"][0], CASES["tank"][1], grid(12),
                                                        buildup=CASES["tank"][3], medium=AIR, order=12, threads=1),
    "scan_dose": lambda: cc.scan_dose([cc.Layer(0.5, WATER if k % 2 else IRON) for k in range(60)],
                                      cc.Source("photon", [(float(e), 1.0) for e in np.geomspace(2e4, 1e7, 400)]), "AP",
                                      np.linspace(0.1, 1.0, 200)),
    "calculate_coupled_dose": lambda: cc.calculate_coupled_dose(
        [cc.Layer(0.5, ORDINARY_CONCRETE if k % 2 else IRON) for k in range(100)],
        cc.Source("neutron", [(float(e), 1.0) for e in np.geomspace(1e5, 1.4e7, 400)]), "AP"),
}


@pytest.mark.parametrize("name", LONG_WITHOUT_THE_LOCK)
def test_other_python_threads_run_while_a_long_call_computes(name):
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    start = time.monotonic()
    counter.start()
    try:
        LONG_WITHOUT_THE_LOCK[name]()
    finally:
        elapsed = time.monotonic() - start
        done.set()
        counter.join()
    # Holding the lock, the call would let the counter run only at the lock's 5 ms switches.
    assert elapsed > 0.2, f"{name} took {elapsed:.3f} s: too short to tell"
    assert len(ticks) > elapsed / 0.001 / 4


def test_calculate_extended_dose_reports_progress_in_kernels_or_detectors():
    shields, source, medium, buildup = CASES["tank"]
    detectors = [(70.0, 0.0, 25.0), (90.0, 10.0, 25.0)]
    calls = []
    doses = cc.calculate_extended_dose(shields, source, detectors, "AP", buildup, 52, medium,
                                       progress=lambda done, total: calls.append((done, total)))
    kernels = 52**3 * len(CO60) * len(detectors)  # source points x lines x detectors
    assert len(calls) >= 2 and calls[-1] == (kernels, kernels)
    assert all(total == kernels for _, total in calls) and [d for d, _ in calls] == sorted(d for d, _ in calls)
    assert [d.dose for d in doses] == [d.dose for d in cc.calculate_extended_dose(shields, source, detectors, "AP",
                                                                                   buildup, 52, medium)]
    calls.clear()
    cc.calculate_extended_dose(shields, source, detectors, "AP", buildup, 4, medium, tolerance=0.05,
                               progress=lambda done, total: calls.append((done, total)))
    assert calls[-1] == (2, 2)

    def fail(done, total):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        cc.calculate_extended_dose(shields, source, detectors, "AP", buildup, 52, medium, progress=fail)
    with pytest.raises(TypeError, match="progress must be None or a callable"):
        cc.calculate_extended_dose(shields, source, detectors, progress="bar")
